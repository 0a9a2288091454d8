// ReviewExport and Encode on the Documents of arbitrary inputs, with repairs and
// output options drawn from the input: the plan's blockers, changes, tables
// and remaining counts match an independent repair of the records; an
// exportable plan's Data, read back strictly with the output delimiter, gives
// exactly the repaired records; the report's digest is that of Data.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/encode.h"
#include "engine/json.h"
#include "engine/parse.h"
#include "engine/review.h"
#include "fuzz/fuzz_support.h"

namespace {

using ref::Row;

// Runs Analyze and ReviewExport under drawn options, then redoes the repair on the same Document
// and holds the Plan to the result. repair must come first, because expectedBlockers,
// expectedChanges and the table checks all read the tables and tallies it leaves in Repaired.
// Blockers, changes, previews, remaining counts and report fields are checked for blocked plans
// too; only an exportable plan has its bytes compared with ref::encode and parsed back by both
// parsers. The JSON of the document and of the plan is checked last.
struct Repaired {
  std::vector<Row> kept;  // the source records the copy keeps, as they were
  std::vector<Row> rows;
  // padded and paddedBlank split the widened records by whether they held any text. leftOut counts
  // records, while renamed and prefixed count cells.
  int64_t padded = 0, paddedBlank = 0, leftOut = 0, renamed = 0, prefixed = 0;
  // Records removed before widths are measured. If both are zero, the document's own counts still
  // hold.
  int64_t skipped = 0, leftOutMalformed = 0;
  // Field count that makes a record short or long; it stays 0 when no record is kept.
  std::size_t expected = 0;
  int64_t shortRecords = 0, longRecords = 0;
  // Set when the first kept record survived to be treated as the header, even if no cell needed a
  // new name.
  bool headersRan = false;
};

// A record with no cells at all also counts as empty, since all_of is true on an empty range.
bool allEmpty(const Row& row) {
  return std::all_of(row.cells.begin(), row.cells.end(), [](const std::string& c) { return c.empty(); });
}

int64_t countOf(const tabulix::Document& d, const std::string& code) {
  const auto it = d.Counts.find(code);
  return it == d.Counts.end() ? 0 : it->second;
}

// The order of steps matters. Widths are measured after the drops, and padding comes before the
// header step so that added header cells get names: a header of a, b padded to three fields ends
// in Column_3. Formula prefixes come last, so they cover the new names without affecting how names
// are compared.
Repaired repair(const tabulix::Document& d, const tabulix::Repairs& r) {
  Repaired out;
  // Skipped preamble lines and left-out unreadable records are gone from
  // both tables; the rest is measured again when anything went.
  const auto preamble = static_cast<std::size_t>(r.SkipPreamble ? countOf(d, "preamble-line") : 0);
  // With both switches set nothing is dropped here; expectedBlockers reports the contradiction
  // instead.
  const bool dropMalformed = r.LeaveOutMalformed && !r.KeepMalformed;
  for (std::size_t i = 0; i < d.Rows.size(); ++i) {
    const tabulix::Row& row = d.Rows[i];
    const bool malformed = std::find(d.MalformedRows.begin(), d.MalformedRows.end(),
                                     static_cast<int64_t>(i)) != d.MalformedRows.end();
    // The preamble test comes first, so a malformed record inside the preamble counts as skipped
    // and not as left out.
    if (i < preamble) {
      ++out.skipped;
    } else if (dropMalformed && malformed) {
      ++out.leftOutMalformed;
    } else {
      out.kept.push_back(Row{{row.Cells.begin(), row.Cells.end()}, row.Line, row.Blank});
    }
  }
  if (out.skipped + out.leftOutMalformed == 0) {
    out.expected = static_cast<std::size_t>(d.Columns);
    out.shortRecords = countOf(d, "uneven-row");
    out.longRecords = countOf(d, "long-row");
  } else if (!out.kept.empty()) {
    // The first kept record sets the width when there is a header. Without one it is only the
    // fallback for when every kept record is marked blank and the tally stays empty.
    out.expected = out.kept[0].cells.size();
    if (!d.Header) {
      std::map<std::size_t, int64_t> tally;
      for (const Row& row : out.kept) {
        if (!row.blank) ++tally[row.cells.size()];
      }
      int64_t most = 0;
      for (const auto& [width, n] : tally) {
        // Widths come in ascending order and >= lets a later one win, so a tie goes to the wider:
        // three records of 2 fields and three of 4 give 4.
        if (n >= most) {
          most = n;
          out.expected = width;
        }
      }
    }
    for (const Row& row : out.kept) {
      // Wholly empty records are neither short nor long, so they never force a choice about uneven
      // rows.
      if (allEmpty(row)) continue;
      out.shortRecords += row.cells.size() < out.expected;
      out.longRecords += row.cells.size() > out.expected;
    }
  }
  const std::size_t expected = out.expected;
  bool firstKept = false;
  for (std::size_t i = 0; i < out.kept.size(); ++i) {
    Row copy = out.kept[i];
    // With expected at 3, a record of 4 fields goes unless all four are empty.
    if (r.LeaveOutLongRows && !allEmpty(copy) && copy.cells.size() > expected) {
      ++out.leftOut;
      continue;
    }
    // Reached for i == 0 only if that record was not left out. Otherwise rows[0] would be a data
    // record, and the header step must not rename its cells.
    if (i == 0) firstKept = true;
    out.rows.push_back(std::move(copy));
  }
  if (r.PadRows) {
    for (Row& row : out.rows) {
      const bool blank = allEmpty(row);
      // An empty record is widened only when PadBlankRows is set as well, and PadBlankRows does
      // nothing without PadRows.
      if (row.cells.size() < expected && (!blank || r.PadBlankRows)) {
        row.cells.resize(expected);
        ++(blank ? out.paddedBlank : out.padded);
      }
    }
  }
  // d.Header is not asked here. Header repair without a header is a blocker, yet the plan's tables
  // are still compared, so the renaming has to be modelled for that case too.
  if (r.Headers && firstKept) {
    out.headersRan = true;
    std::vector<std::string>& cells = out.rows[0].cells;
    // existing holds the keys of all the original cells, used those already settled. Checking both
    // keeps a new name from taking one that a later cell owns: with a, a, a_2 the second cell
    // skips a_2 and becomes a_3, and the third stays as it is.
    std::set<std::string> existing, used;
    for (const std::string& c : cells) existing.insert(ref::headerKey(c));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string key = ref::headerKey(cells[i]);
      if (!key.empty() && !used.count(key)) {
        used.insert(key);
        continue;
      }
      // A cell with an empty key is named after its one-based position, so the third becomes
      // Column_3 if that is free and Column_3_2 if not. A repeated name always moves on to a
      // suffix, because its own key is already in used.
      const std::string base = key.empty() ? "Column_" + std::to_string(i + 1) : cells[i];
      std::string candidate = base;
      for (int n = 2; used.count(ref::headerKey(candidate)) || existing.count(ref::headerKey(candidate)); ++n) {
        candidate = base + "_" + std::to_string(n);
      }
      cells[i] = candidate;
      used.insert(ref::headerKey(candidate));
      ++out.renamed;
    }
  }
  // Covers every remaining record, the header included.
  if (r.FormulaProtection) {
    for (Row& row : out.rows) {
      for (std::string& c : row.cells) {
        if (ref::formulaRisk(c)) {
          c = "'" + c;
          ++out.prefixed;
        }
      }
    }
  }
  return out;
}

// The order of the tests is part of the expectation, since the caller joins the messages and
// compares one string.
std::vector<std::string> expectedBlockers(const tabulix::Document& d, const tabulix::Repairs& r,
                                          const tabulix::ExportOptions& o, const Repaired& rep) {
  std::vector<std::string> out;
  if (!d.Parsed || rep.kept.empty()) out.push_back("Parsing must succeed with at least one record before export.");
  if (!d.EncodingConfirmed) out.push_back("Confirm the source encoding explicitly.");
  if (!d.DelimiterConfirmed) out.push_back("Choose the source delimiter explicitly.");
  // Only the first bad output option is reported: utf16le together with the delimiter ;; gives the
  // encoding message alone.
  if (o.Encoding != "utf8" && o.Encoding != "utf8bom") {
    out.push_back("Choose UTF-8 or UTF-8 BOM");
  } else if (!ref::supportedDelimiter(o.Delimiter)) {
    out.push_back("Unsupported output delimiter");
  } else if (o.LineEnding != "\r\n" && o.LineEnding != "\n") {
    out.push_back("Choose CRLF or LF");
  }
  // Goes by the document's list, so a choice is required even if skipping the preamble already
  // removes all of these records.
  if (!d.MalformedRows.empty()) {
    if (r.KeepMalformed && r.LeaveOutMalformed) {
      out.push_back("Keep the unreadable records or leave them out, not both.");
    } else if (!r.KeepMalformed && !r.LeaveOutMalformed) {
      out.push_back(
          "Choose to keep the records strict quoting cannot read as literal text, or to leave them "
          "out.");
    }
  }
  // Either switch settles it, and setting both is no contradiction, unlike the pair for malformed
  // records.
  if (rep.shortRecords > 0 && !r.PadRows && !r.KeepUneven) {
    out.push_back("Choose to pad short rows or explicitly keep uneven row lengths.");
  }
  if (rep.longRecords > 0 && !r.KeepLongRows && !r.LeaveOutLongRows) {
    out.push_back("Choose to keep or leave out the records with more fields than expected.");
  }
  if (r.Headers && !d.Header) out.push_back("Header repair requires the first-record-is-header option.");
  return out;
}

// Writes each change as kind=count and a space, in the order the plan must list them. Two padded
// records with nothing else changed give "pad-rows=2 serialization=1 ", as serialization is listed
// unconditionally.
std::string expectedChanges(const tabulix::Document& d, const tabulix::Repairs& r,
                            const tabulix::ExportOptions& o, const Repaired& rep) {
  std::string out;
  if (rep.skipped > 0) out += "skip-preamble=" + std::to_string(rep.skipped) + " ";
  if (rep.leftOutMalformed > 0) {
    out += "leave-out-malformed=" + std::to_string(rep.leftOutMalformed) + " ";
  }
  // The count is the whole malformed list, including any records that went with the preamble.
  if (r.KeepMalformed && !r.LeaveOutMalformed && !d.MalformedRows.empty()) {
    out += "keep-malformed=" + std::to_string(d.MalformedRows.size()) + " ";
  }
  if (rep.leftOut > 0) out += "leave-out-rows=" + std::to_string(rep.leftOut) + " ";
  if (rep.padded > 0) out += "pad-rows=" + std::to_string(rep.padded) + " ";
  if (rep.paddedBlank > 0) out += "pad-blank-rows=" + std::to_string(rep.paddedBlank) + " ";
  if (rep.headersRan && rep.renamed > 0) out += "headers=" + std::to_string(rep.renamed) + " ";
  if (r.FormulaProtection && rep.prefixed > 0) out += "formula-prefix=" + std::to_string(rep.prefixed) + " ";
  if (d.Encoding != o.Encoding) out += "encoding=1 ";
  if (d.Delimiter != o.Delimiter) out += "delimiter=1 ";
  out += "serialization=1 ";
  if (d.QuoteMode == "literal") out += "quote-interpretation=1 ";
  return out;
}

// Takes different map types, so that the engine's counts and the reference's can be compared as
// text; both must iterate in the same order.
template <class Map>
std::string countsText(const Map& m) {
  std::string out;
  for (const auto& [k, v] : m) out += std::string(k) + "=" + std::to_string(v) + " ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const tabulix::ParseOptions source = fuzz::drawParseOptions(in);
  // One bit per repair makes every combination reachable, contradictory ones included.
  const uint8_t switches = in.ConsumeIntegral<uint8_t>();
  tabulix::Repairs repairs;
  repairs.Headers = switches & 1;
  repairs.PadRows = switches & 2;
  repairs.KeepUneven = switches & 4;
  repairs.FormulaProtection = switches & 8;
  repairs.PadBlankRows = switches & 16;
  repairs.KeepLongRows = switches & 32;
  repairs.LeaveOutLongRows = switches & 64;
  const uint8_t more = in.ConsumeIntegral<uint8_t>();
  repairs.KeepMalformed = more & 1;
  repairs.LeaveOutMalformed = more & 2;
  repairs.SkipPreamble = more & 4;
  // Accepted values are repeated to raise their odds: four of the six encodings and four of the
  // six line endings pass, so the exportable path is reached often while refusals still occur.
  static const std::vector<std::string> encodings = {"utf8", "utf8bom", "utf8", "utf8bom", "utf16le", ""};
  static const std::vector<std::string> delimiters = {",", ";", "\t", "|", ",", "x", ";;", ""};
  static const std::vector<std::string> endings = {"\r\n", "\n", "\r\n", "\n", "\r", "\n\r"};
  tabulix::ExportOptions output;
  output.Encoding = encodings[in.ConsumeIntegralInRange<std::size_t>(0, encodings.size() - 1)];
  output.Delimiter = delimiters[in.ConsumeIntegralInRange<std::size_t>(0, delimiters.size() - 1)];
  output.LineEnding = endings[in.ConsumeIntegralInRange<std::size_t>(0, endings.size() - 1)];
  // Has to be the last draw, as it takes everything that is left.
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const tabulix::Document d = tabulix::Analyze(bytes, "fuzz.csv", source);
  // A copy of the records' cells of its own, to hold the document's to.
  tabulix::Records rowsBefore;
  for (const tabulix::Row& row : d.Rows) rowsBefore.add(row);
  // A fixed timestamp lets createdUTC be checked exactly.
  const tabulix::Plan p = tabulix::ReviewExport(d, repairs, output, "2024-05-06T07:08:09Z");
  FUZZ_CHECK(d.Rows == rowsBefore, "Review changed the document's records");

  const Repaired rep = repair(d, repairs);
  const std::vector<std::string> blockers = expectedBlockers(d, repairs, output, rep);
  std::string gotBlockers, wantBlockers;
  for (const auto& b : p.Blockers) gotBlockers += b + "|";
  for (const auto& b : blockers) wantBlockers += b + "|";
  FUZZ_CHECK(gotBlockers == wantBlockers, "blockers " + gotBlockers + "\nexpected " + wantBlockers);
  FUZZ_CHECK(p.CanExport == p.Blockers.empty(), "canExport disagrees with the blockers");

  std::string gotChanges;
  for (const auto& c : p.Changes) gotChanges += c.Kind + "=" + std::to_string(c.Count) + " ";
  const std::string wantChanges = expectedChanges(d, repairs, output, rep);
  FUZZ_CHECK(gotChanges == wantChanges, "changes " + gotChanges + "\nexpected " + wantChanges);

  // Before shows the kept records, after the preamble and malformed drops but ahead of every other
  // repair.
  fuzz::compareRows(p.Before, ref::preview(rep.kept), "before");
  fuzz::compareRows(p.After, ref::preview(rep.rows), "after");

  ref::Findings remaining;
  ref::scan(rep.rows, d.Header, remaining);
  FUZZ_CHECK(countsText(p.Report.Remaining) == countsText(remaining.counts()),
             "remaining " + countsText(p.Report.Remaining) + "\nexpected " + countsText(remaining.counts()));

  const tabulix::RepairReport& r = p.Report;
  // A delimited copy is serialised again when it is written: what the
  // export writes is what the review took the digest of.
  const std::string written = tabulix::outputBytes(p);
  // Checked for blocked plans as well. Their output must be empty, so their digest is that of zero
  // bytes.
  FUZZ_CHECK(r.OutputSHA256 == fuzz::sha256(written), "outputSHA256 is not the digest of the output");
  FUZZ_CHECK(tabulix::outputSize(p) == written.size(), "the plan's output size is not its bytes'");
  // Input rows count every record of the document, including those skipped or left out.
  FUZZ_CHECK(r.InputRows == static_cast<int64_t>(d.Rows.size()) &&
                 r.OutputRows == static_cast<int64_t>(rep.rows.size()),
             "inputRows " + std::to_string(r.InputRows) + ", outputRows " + std::to_string(r.OutputRows));
  FUZZ_CHECK(r.SourceName == d.Name && r.SourceSHA256 == d.SHA256 && r.SourceEncoding == d.Encoding &&
                 r.SourceDelimiter == d.Delimiter && r.SourceLineEnding == d.LineEnding &&
                 r.QuoteMode == d.QuoteMode && r.Header == d.Header,
             "report does not describe the source");
  FUZZ_CHECK(countsText(r.Findings) == countsText(d.Counts), "findings differ from the document's counts");
  FUZZ_CHECK(r.Changes == p.Changes && r.Notes.size() == 4, "report changes or notes");
  FUZZ_CHECK(r.CreatedUTC == "2024-05-06T07:08:09Z", "createdUTC");
  FUZZ_CHECK(r.Output.Encoding == output.Encoding && r.Output.Delimiter == output.Delimiter &&
                 r.Output.LineEnding == output.LineEnding,
             "report output options");

  // The sample is the first records as written, whenever the options are valid.
  if (tabulix::ValidateExport(output)) {
    // min keeps the end iterator inside a table of fewer than three records. The sample is
    // expected even when other blockers stop the export.
    const std::vector<Row> first(rep.rows.begin(), rep.rows.begin() + std::min<std::size_t>(rep.rows.size(), 3));
    const std::string want = ref::encode(first, output.Encoding, output.Delimiter, output.LineEnding);
    FUZZ_CHECK(p.Sample == want, "sample " + fuzz::show(p.Sample) + "\nexpected " + fuzz::show(want));
  } else {
    FUZZ_CHECK(p.Sample.empty(), "a sample under refused options");
  }

  if (!p.CanExport) {
    FUZZ_CHECK(written.empty(), "a blocked plan carries export bytes");
  } else {
    const std::string want = ref::encode(rep.rows, output.Encoding, output.Delimiter, output.LineEnding);
    FUZZ_CHECK(written == want, "Data " + fuzz::show(written) + "\nexpected " + fuzz::show(want));
    FUZZ_CHECK(ref::validUtf8(written), "Data is not UTF-8");
    // The copy reads back as exactly the repaired records.
    std::string_view body = written;
    // Only the view is shortened; written keeps its mark for the later comparison with the second
    // plan.
    if (output.Encoding == "utf8bom") {
      FUZZ_CHECK(body.substr(0, 3) == "\xEF\xBB\xBF", "utf8bom export without its mark");
      body.remove_prefix(3);
    }
    FUZZ_CHECK(body.size() >= output.LineEnding.size() &&
                   body.substr(body.size() - output.LineEnding.size()) == output.LineEnding,
               "last record not terminated");
    // Counted from the repaired records, since the parse below may stop with an error. A million
    // records padded to 60 fields make 60000000 cells, and reading those back has to fail.
    std::size_t cells = 0;
    for (const Row& row : rep.rows) cells += row.cells.size();
    const ref::Parsed back = ref::parse(body, output.Delimiter, "strict");
    if (cells > 50000000) {
      // Padding can widen a file past the cell limit of reading it back.
      FUZZ_CHECK(back.error.has_value(), "over the cell limit without an error");
    } else {
      FUZZ_CHECK(!back.error, "export does not read back: " + back.error.value_or(""));
      // Equal sizes are established first because the loop uses one index for both tables.
      FUZZ_CHECK(back.rows.size() == rep.rows.size(), "export reads back as " +
                                                          std::to_string(back.rows.size()) + " records, not " +
                                                          std::to_string(rep.rows.size()));
      for (std::size_t i = 0; i < back.rows.size(); ++i) {
        FUZZ_CHECK(back.rows[i].cells == rep.rows[i].cells,
                   "record " + std::to_string(i + 1) + " reads back as " + fuzz::describe(back.rows[i]) +
                       "\nexpected " + fuzz::describe(rep.rows[i]));
      }
      // And the engine's own parser reads its export the same way.
      tabulix::TextArena arena;
      const tabulix::ParseResult again = tabulix::Parse(body, output.Delimiter, "strict", arena);
      FUZZ_CHECK(again.ok(), "the engine cannot read its export: " + again.error->message());
      FUZZ_CHECK(again.rows.size() == rep.rows.size(), "the engine reads the export as " +
                                                           std::to_string(again.rows.size()) + " records");
      for (std::size_t i = 0; i < again.rows.size(); ++i) {
        // The cell types differ, so the ranges are compared element by element; passing both ends
        // makes a difference in length fail too.
        FUZZ_CHECK(std::equal(again.rows[i].Cells.begin(), again.rows[i].Cells.end(),
                              rep.rows[i].cells.begin(), rep.rows[i].cells.end()),
                   "the engine reads record " + std::to_string(i + 1) + " of the export as " +
                       fuzz::describe(again.rows[i]));
      }
    }
  }

  // The page's JSON of the document: it parses, and what it carries reads
  // back unchanged (the consistencies as the same doubles).
  const std::string documentText = tabulix::documentJson(d);
  const nlohmann::json dj = nlohmann::json::parse(documentText, nullptr, false);
  FUZZ_CHECK(!dj.is_discarded(), "document JSON does not parse: " + fuzz::show(documentText));
  // The full records must stay out of this JSON, which carries only their number and a preview.
  // The issue count is settled here before the loop below indexes by it.
  FUZZ_CHECK(!dj.contains("rows") && dj["rowCount"] == d.RowCount && dj["rawPreview"] == d.RawPreview &&
                 dj["preview"].size() == d.Preview.size() && dj["issues"].size() == d.Issues.size(),
             "document JSON members");
  for (std::size_t i = 0; i < d.Issues.size(); ++i) {
    FUZZ_CHECK(dj["issues"][i]["message"] == d.Issues[i].Message, "issue message changed in JSON");
  }
  // Exact equality is intended: the number must be written with enough digits to give the same
  // double again.
  for (std::size_t i = 0; i < d.Candidates.size(); ++i) {
    FUZZ_CHECK(dj["candidates"][i]["consistency"].get<double>() == d.Candidates[i].Consistency,
               "consistency changed in JSON");
  }

  // A plan outlives the document it was reviewed from: the service drops the
  // document when another file is loaded. Its tables and bytes stay intact.
  if (switches & 0x10) {
    // Declared outside the inner block so that it survives gone, which is destroyed at that
    // block's end. The bit tested is the one that sets PadBlankRows, so this runs only with that
    // repair on.
    tabulix::Plan kept;
    {
      const tabulix::Document gone =
          tabulix::Analyze(std::make_shared<const std::string>(bytes), "fuzz.csv", source);
      kept = tabulix::ReviewExport(gone, repairs, output, "2024-05-06T07:08:09Z");
    }
    // Comparing with p also shows that a second review of the same bytes and options gives the
    // same tables and output.
    FUZZ_CHECK(kept.Before == p.Before && kept.After == p.After &&
                   tabulix::outputBytes(kept) == written,
               "a plan changed when its document was dropped");
  }

  const std::string json = tabulix::planJson(p);
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  FUZZ_CHECK(!j.is_discarded(), "plan JSON does not parse: " + fuzz::show(json));
  FUZZ_CHECK(!j.contains("data") && !j.contains("Data"), "plan JSON carries the export bytes");
  // The row count, and then each row's cell count, is compared before indexing, so a lost entry
  // fails its own check.
  FUZZ_CHECK(j["after"].size() == p.After.size(), "after table lost in JSON");
  for (std::size_t i = 0; i < p.After.size(); ++i) {
    const auto& cells = j["after"][i]["cells"];
    FUZZ_CHECK(cells.size() == p.After[i].Cells.size(), "after cells lost in JSON");
    for (std::size_t c = 0; c < cells.size(); ++c) {
      FUZZ_CHECK(cells[c] == std::string(p.After[i].Cells[c]), "after cell changed in JSON");
    }
  }
  return 0;
}
