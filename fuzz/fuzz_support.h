// What the fuzz targets share: a check that stops the run with a readable
// reason, the source choices drawn from the input, and the comparison of an
// engine Document with the plain model of fuzz/reference.h.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document.h"
#include "fuzz/reference.h"

namespace fuzz {

// Every check in the fuzz targets ends here. The reason goes to stderr and the process aborts,
// which libFuzzer takes as a crash, so it keeps the input that caused it. [[noreturn]] holds
// because std::abort does not come back.
[[noreturn]] inline void failed(const char* file, int line, const char* condition,
                                const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
  // std::abort is not bound to flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// The detail expression stands inside the if, so its strings are built only when the check fails.
// The do/while makes the macro one statement, usable before an else. The qualified ::fuzz::failed
// still finds the function where a local variable is called failed, as in checkInvariants. A
// condition with a comma outside parentheses would be split into two macro arguments.
#define FUZZ_CHECK(condition, detail)                                        \
  do {                                                                       \
    if (!(condition)) ::fuzz::failed(__FILE__, __LINE__, #condition, detail); \
  } while (0)

// Printable form of bytes for failure messages.
inline std::string show(std::string_view s) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps those from 0x80 up positive: 0xE9 fails the range test and
  // prints as \xe9, with no sign extension.
  for (unsigned char c : s) {
    // The quote and the backslash are escaped as well (\x22 and \x5c), so a backslash in the
    // output always starts an escape and two different texts never print alike.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// SHA-256 through OpenSSL directly, not through the engine's helper.
inline std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest writes the digest's length into size, 32 bytes for SHA-256, and the loop below
  // turns each byte into two lowercase hex digits, the high half first: 0xA7 gives "a7".
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// A choice from a table whose last entry means "a short text from the input".
inline std::string pick(FuzzedDataProvider& in, const std::vector<std::string>& table) {
  // Both ends of the range are included, so the index can equal the table's size. A table of 3
  // entries draws 0 to 3, and 3 stands for free text of at most 4 bytes.
  const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, table.size());
  if (i < table.size()) return table[i];
  return in.ConsumeRandomLengthString(4);
}

// Source choices: every encoding name and delimiter the page offers, plus
// names and delimiters it never would (capitals, two bytes, a space, NUL).
inline tabulix::ParseOptions drawParseOptions(FuzzedDataProvider& in) {
  // A saved input keeps its meaning only as long as the draws keep their order and the tables
  // their sizes. Reordering these lines or adding an entry makes old corpus files choose other
  // options.
  tabulix::ParseOptions o;
  o.Encoding = pick(in, {"", "auto", "utf8", "utf8bom", "utf16le", "utf16be", "windows1252", "UTF8",
                         "latin1", "windows1251", "shiftjis"});
  // Comma and semicolon stand twice to be drawn more often: with 13 entries and the free text,
  // comma has 2 of 14 outcomes. The NUL delimiter needs the length constructor, because a literal
  // "\0" would convert to an empty string.
  o.Delimiter = pick(in, {"", "auto", ",", ";", "\t", "|", ",", ";", "::", "AUTO", " ,", "\"",
                          std::string(1, '\0')});
  o.QuoteMode = pick(in, {"", "strict", "literal", "strict", "literal", "Literal"});
  o.Header = in.ConsumeBool();
  return o;
}

// The names exercise the rules of ref::baseName: backslashes, slashes, and a drive prefix without
// any slash, where "D:notes.txt" must become "notes.txt".
inline std::string drawName(FuzzedDataProvider& in) {
  static const std::vector<std::string> names = {"fuzz.csv", "C:\\Users\\ana\\Data\\export.CSV",
                                                 "/home/ana/list.tsv", "D:notes.txt"};
  return names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
}

// The overloads for model rows and engine rows print the same layout, so the "got" and "want"
// lines of a failure can be compared by eye.
inline std::string describe(const ref::Row& r) {
  std::string out = "line " + std::to_string(r.line) + (r.blank ? " blank" : "") + ":";
  for (const std::string& c : r.cells) out += " " + show(c);
  return out;
}

inline std::string describe(const tabulix::Row& r) {
  std::string out = "line " + std::to_string(r.Line) + (r.Blank ? " blank" : "") + ":";
  for (std::string_view c : r.Cells) out += " " + show(c);
  return out;
}

inline void compareRows(const tabulix::Records& got, const std::vector<ref::Row>& want,
                        const char* what) {
  // The sizes are checked first because the loop below indexes want with got's positions.
  FUZZ_CHECK(got.size() == want.size(), std::string(what) + ": " + std::to_string(got.size()) +
                                            " records, expected " + std::to_string(want.size()));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The cell counts are compared before the cells, and the inner loop runs only while same
    // holds, so it never reads past the shorter record.
    bool same = got[i].Line == want[i].line && got[i].Blank == want[i].blank &&
                got[i].Cells.size() == want[i].cells.size();
    for (std::size_t c = 0; same && c < got[i].Cells.size(); ++c) {
      same = got[i].Cells[c] == want[i].cells[c];
    }
    FUZZ_CHECK(same, std::string(what) + " record " + std::to_string(i + 1) + "\n got  " +
                         describe(got[i]) + "\n want " + describe(want[i]));
  }
}

inline std::string describe(const ref::Finding& f) {
  return f.code + " (" + f.severity + ") row " + std::to_string(f.row) + " column " +
         std::to_string(f.column) + ": " + f.message;
}

inline std::string describe(const tabulix::Issue& f) {
  return f.Code + " (" + f.Severity + ") row " + std::to_string(f.Row) + " column " +
         std::to_string(f.Column) + ": " + f.Message;
}

// The invariants every returned Document keeps, whatever the input.
inline void checkInvariants(const tabulix::Document& d, std::string_view bytes) {
  // Counts covers every finding while Issues is capped at 200, so the stored number must be the
  // smaller of the two: 3 findings store 3 issues, 250 store 200.
  int64_t sum = 0;
  for (const auto& [code, count] : d.Counts) {
    FUZZ_CHECK(count > 0, "count of " + code + " is " + std::to_string(count));
    sum += count;
  }
  const auto stored = static_cast<int64_t>(d.Issues.size());
  FUZZ_CHECK(stored == std::min<int64_t>(200, sum),
             std::to_string(stored) + " issues stored for " + std::to_string(sum) + " findings");
  FUZZ_CHECK(d.RowCount == static_cast<int64_t>(d.Rows.size()), "rowCount differs from the records");
  FUZZ_CHECK(d.Preview.size() == std::min<std::size_t>(100, d.Rows.size()), "preview length");
  // The limit is 4000 bytes of text plus the three UTF-8 bytes of the ellipsis that ref::excerpt
  // appends to a text it cuts.
  FUZZ_CHECK(d.RawPreview.size() <= 4003, "rawPreview of " + std::to_string(d.RawPreview.size()) + " bytes");
  FUZZ_CHECK(ref::validUtf8(d.RawPreview), "rawPreview is not UTF-8: " + show(d.RawPreview));
  for (const auto* rows : {&d.Rows, &d.Preview}) {
    for (const tabulix::Row& r : *rows) {
      FUZZ_CHECK(!r.Cells.empty(), "a record without cells");
      for (std::string_view c : r.Cells) {
        FUZZ_CHECK(ref::validUtf8(c), "cell is not UTF-8: " + show(c));
        FUZZ_CHECK(c.find('\0') == std::string_view::npos, "cell holds NUL");
      }
    }
  }
  const bool failed = d.Counts.count("parse-error") > 0 || d.Counts.count("encoding-error") > 0;
  FUZZ_CHECK(!(d.Parsed && failed), "parsed despite a parse or encoding error");
  FUZZ_CHECK(d.Bytes == static_cast<int64_t>(bytes.size()), "bytes");
  FUZZ_CHECK(d.SHA256 == sha256(bytes), "sha256 " + d.SHA256);
  for (const tabulix::Candidate& c : d.Candidates) {
    // Written as a positive range test, this also fails for NaN, since both comparisons with NaN
    // are false.
    FUZZ_CHECK(c.Consistency >= 0 && c.Consistency <= 1, "consistency out of range");
  }
}

// The engine's Document against the plain model, member by member.
inline void compareDocument(const tabulix::Document& d, const ref::Document& want) {
  FUZZ_CHECK(d.Name == want.name, "name " + show(d.Name) + ", expected " + show(want.name));
  FUZZ_CHECK(d.Encoding == want.encoding && d.EncodingConfirmed == want.encodingConfirmed,
             "encoding " + show(d.Encoding) + (d.EncodingConfirmed ? " confirmed" : "") +
                 ", expected " + show(want.encoding) + (want.encodingConfirmed ? " confirmed" : ""));
  FUZZ_CHECK(d.Delimiter == want.delimiter && d.DelimiterConfirmed == want.delimiterConfirmed,
             "delimiter " + show(d.Delimiter) + (d.DelimiterConfirmed ? " confirmed" : "") +
                 ", expected " + show(want.delimiter) + (want.delimiterConfirmed ? " confirmed" : ""));
  FUZZ_CHECK(d.Candidates.size() == want.candidates.size(), "number of candidates");
  for (std::size_t i = 0; i < d.Candidates.size(); ++i) {
    const auto& g = d.Candidates[i];
    const auto& w = want.candidates[i];
    // The consistencies are compared with == and no tolerance. The model's value is 0 or one
    // division of two whole numbers, so an engine doing the same division gets the same double.
    FUZZ_CHECK(g.Delimiter == w.delimiter && g.Columns == w.columns && g.Consistency == w.consistency,
               "candidate " + std::to_string(i + 1) + ": " + show(g.Delimiter) + " " +
                   std::to_string(g.Columns) + " " + std::to_string(g.Consistency) + ", expected " +
                   show(w.delimiter) + " " + std::to_string(w.columns) + " " +
                   std::to_string(w.consistency));
  }
  FUZZ_CHECK(d.LineEnding == want.lineEnding, "lineEnding " + show(d.LineEnding) + ", expected " + show(want.lineEnding));
  FUZZ_CHECK(d.Parsed == want.parsed, std::string("parsed ") + (d.Parsed ? "true" : "false"));
  FUZZ_CHECK(d.Header == want.header, "header");
  FUZZ_CHECK(d.QuoteMode == want.quoteMode, "quoteMode " + show(d.QuoteMode));
  FUZZ_CHECK(d.Columns == want.columns && d.MaxColumns == want.maxColumns,
             "columns " + std::to_string(d.Columns) + "/" + std::to_string(d.MaxColumns) +
                 ", expected " + std::to_string(want.columns) + "/" + std::to_string(want.maxColumns));
  FUZZ_CHECK(d.RawPreview == want.rawPreview, "rawPreview " + show(d.RawPreview));
  // The model keeps no such count, so it is derived from its rows. any_of yields 0 or 1, so a
  // record counts once however many of its cells hold line breaks.
  int64_t multiline = 0;
  for (const ref::Row& r : want.rows) {
    multiline += std::any_of(r.cells.begin(), r.cells.end(),
                             [](const std::string& c) { return c.find_first_of("\r\n") != std::string::npos; });
  }
  FUZZ_CHECK(d.MultilineRecords == multiline, "multiline records " + std::to_string(d.MultilineRecords) +
                                                  ", expected " + std::to_string(multiline));
  compareRows(d.Rows, want.rows, "rows");
  FUZZ_CHECK(d.MalformedRows == want.malformedRows, "malformed records");
  compareRows(d.Preview, want.preview, "preview");

  // Both sides are flattened to "code=count " strings, so that one check covers missing, extra and
  // differing codes and prints both lists. The engine's codes must therefore come in the model's
  // ascending map order.
  const auto counts = want.findings.counts();
  std::string gotCounts, wantCounts;
  for (const auto& [k, v] : d.Counts) gotCounts += k + "=" + std::to_string(v) + " ";
  for (const auto& [k, v] : counts) wantCounts += k + "=" + std::to_string(v) + " ";
  FUZZ_CHECK(gotCounts == wantCounts, "counts " + gotCounts + "\nexpected " + wantCounts);
  // The model keeps every finding, so only its first 200 are compared. Position matters: the
  // engine must raise its findings in the model's order, not merely the same set.
  const std::size_t stored = std::min<std::size_t>(200, want.findings.all.size());
  FUZZ_CHECK(d.Issues.size() == stored, "number of stored issues");
  for (std::size_t i = 0; i < stored; ++i) {
    const tabulix::Issue& g = d.Issues[i];
    const ref::Finding& w = want.findings.all[i];
    FUZZ_CHECK(g.Code == w.code && g.Severity == w.severity && g.Message == w.message &&
                   g.Row == w.row && g.Column == w.column,
               "issue " + std::to_string(i + 1) + "\n got  " + describe(g) + "\n want " + describe(w));
  }

  // Every field-located finding counted by field, most affected field first.
  std::string gotFields, wantFields;
  for (const auto& [code, fields] : d.FieldCounts) {
    gotFields += code + ":";
    for (const tabulix::FieldCount& f : fields) {
      gotFields += " " + std::to_string(f.Column) + "=" + std::to_string(f.Count);
    }
    gotFields += "\n";
  }
  for (const auto& [code, byColumn] : want.findings.byField()) {
    std::vector<std::pair<int64_t, int64_t>> fields(byColumn.begin(), byColumn.end());
    // The vector starts in ascending field order and the sort is stable, so equal counts keep the
    // lower field first. Fields 1, 3 and 4 with counts 2, 5 and 5 come out as 3, 4, 1.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    wantFields += code + ":";
    for (const auto& [column, count] : fields) {
      wantFields += " " + std::to_string(column) + "=" + std::to_string(count);
    }
    wantFields += "\n";
  }
  FUZZ_CHECK(gotFields == wantFields, "field counts\n" + gotFields + "expected\n" + wantFields);

  // The cell risks of the first 100 records, for the page's table marks.
  std::string gotMarks, wantMarks;
  for (const tabulix::PreviewFinding& m : d.PreviewFindings) {
    gotMarks += std::string(tabulix::findingKind(m.Code).code) + " R" + std::to_string(m.Row) +
                " C" + std::to_string(m.Column) + "\n";
  }
  for (const ref::Finding& f : want.findings.all) {
    const tabulix::FindingKind* kind = tabulix::findingKind(f.code);
    // Rows count from 1, so row 100 is the last one of the preview. The list is not capped at 200
    // findings as Issues is, and it follows the order in which they were raised.
    if (kind != nullptr && kind->locates == tabulix::Locates::Cell && f.row <= 100) {
      wantMarks += f.code + " R" + std::to_string(f.row) + " C" + std::to_string(f.column) + "\n";
    }
  }
  FUZZ_CHECK(gotMarks == wantMarks, "preview findings\n" + gotMarks + "expected\n" + wantMarks);
}

}  // namespace fuzz
