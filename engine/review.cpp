#include "review.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "parallel.h"
#include "scan.h"
#include "digest.h"
#include "text.h"
#include "workbook.h"

namespace tabulix {

namespace {
// Below this many records a second thread costs more than the scan it hides.
constexpr std::size_t kScanBesideRecords = 20'000;
}  // namespace

namespace {

constexpr std::string_view kDescribePad =
    "Adds empty fields to short records up to the expected field count. No existing cell, record "
    "or extra column is removed.";
constexpr std::string_view kDescribePadBlank =
    "Writes blank records as records of empty fields, one for each expected field.";
constexpr std::string_view kDescribeLeaveOut =
    "Leaves out the records with more fields than expected. Every other record is written.";
constexpr std::string_view kDescribeHeaders =
    "Fills empty headers and renames duplicates without changing non-duplicate names. Generated "
    "names avoid existing headers.";
constexpr std::string_view kDescribePrefix =
    "Prefixes formula-risk cells with an apostrophe. This changes the text; behavior varies by "
    "spreadsheet and may not survive resaving. It is not a universal security guarantee.";
constexpr std::string_view kDescribeEncoding =
    "Writes the selected Unicode UTF-8 encoding; cell text is not converted to numbers or dates.";
constexpr std::string_view kDescribeDelimiter =
    "Changes field separators with appropriate CSV quoting; separators inside cells remain text.";
constexpr std::string_view kDescribeSerialization =
    "Writes valid escaped CSV quoting and terminated records with the selected line endings. Blank "
    "records and line breaks inside cells are preserved.";
constexpr std::string_view kDescribeWorkbook =
    "Writes a workbook of one sheet: one row per record and one cell per field, empty fields as "
    "empty cells. Every cell holds its text exactly, line breaks and spaces included, so nothing "
    "turns into a number or a date.";
constexpr std::string_view kDescribeNumberColumns =
    "Columns whose every value is a plain decimal are written as numbers, so sums work; every other "
    "column is text in the Text format, which stays text when a cell is edited.";
constexpr std::string_view kDescribeFormulaText =
    "Formula-risk cells are written as text cells, which a spreadsheet shows as they are and never "
    "evaluates; no apostrophe is needed or added.";
constexpr std::string_view kDescribeKeepMalformed =
    "Keeps the records strict quoting cannot read as the literal text of their lines: their "
    "quotes stay in the cells and every delimiter on the line splits a field.";
constexpr std::string_view kDescribeLeaveOutMalformed =
    "Leaves out the records strict quoting cannot read. The source keeps them; every other record "
    "is written as read.";
constexpr std::string_view kDescribeSkipPreamble =
    "Leaves out the lines above the header that do not fit the table. The source keeps them.";
constexpr std::string_view kDescribeLiteral =
    "Uses your explicit literal-quote interpretation. This may differ from the intended structure "
    "of malformed source data.";

const char* const kNotes[] = {
    "Reports contain counts and file basenames, not cell contents or full source paths.",
    "Export is a copy, not a claim that every spreadsheet-import problem or security risk has been "
    "resolved.",
    "CSV has no cell types. Import identifier columns as Text to prevent Excel number/date "
    "conversion.",
    "UTF-8 BOM helps encoding compatibility, not formula safety or identifier preservation in "
    "Excel.",
};
const char* const kWorkbookNotes[] = {
    kNotes[0],
    kNotes[1],
    "The workbook's cells are typed: outputColumns says which columns were written as numbers; "
    "every other cell is text in the Text format, as the source holds it.",
};

// The findings about how a spreadsheet reads a cell's text, which a
// workbook's typed cells leave no room for.
bool settledByWorkbook(std::string_view code) {
  return code == findingKind(Finding::FormulaRisk).code ||
         code == findingKind(Finding::IdentifierRisk).code ||
         code == findingKind(Finding::DateRisk).code || code == findingKind(Finding::NumberRisk).code;
}

// 32767 as "32,767".
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (i - lead) % 3 == 0 && i >= lead) out += ',';
    out += digits[i];
  }
  return out;
}

int64_t countOf(const Document& document, std::string_view code) {
  auto it = document.Counts.find(code);
  return it == document.Counts.end() ? 0 : it->second;
}

// The source records the copy leaves out: the preamble lines when they are
// skipped, the malformed records when they are left out; ascending.
// `rows` is the number of source records (a document handed over to the
// review no longer holds them).
std::vector<std::size_t> leftOut(const Document& document, const Repairs& repairs,
                                 std::size_t rows) {
  std::vector<std::size_t> out;
  std::size_t preamble = 0;
  if (repairs.SkipPreamble) {
    preamble = static_cast<std::size_t>(countOf(document, findingKind(Finding::PreambleLine).code));
    for (std::size_t i = 0; i < preamble && i < rows; ++i) out.push_back(i);
  }
  if (repairs.LeaveOutMalformed && !repairs.KeepMalformed) {
    for (int64_t m : document.MalformedRows) {
      if (static_cast<std::size_t>(m) >= preamble) out.push_back(static_cast<std::size_t>(m));
    }
  }
  return out;
}

// The expected field count of the records the copy keeps, and how many of
// them are shorter or longer: the document's own figures, or, when records
// are left out, the scan's rule over the rest (the first record's width
// with a header row, else the most common width of the records that are not
// blank; a blank record is neither short nor long).
struct Shape {
  std::size_t expected = 0;
  int64_t shortRecords = 0;
  int64_t longRecords = 0;
};

Shape keptShape(const Document& document, const Records& rows,
                const std::vector<std::size_t>& omitted) {
  Shape shape;
  if (omitted.empty()) {
    shape.expected = static_cast<std::size_t>(document.Columns < 0 ? 0 : document.Columns);
    shape.shortRecords = countOf(document, findingKind(Finding::UnevenRow).code);
    shape.longRecords = countOf(document, findingKind(Finding::LongRow).code);
    return shape;
  }
  std::vector<Row> kept;
  kept.reserve(rows.size() - omitted.size());
  std::size_t o = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (o < omitted.size() && omitted[o] == i) {
      ++o;
    } else {
      kept.push_back(rows[i]);
    }
  }
  if (kept.empty()) return shape;
  shape.expected = kept[0].Cells.size();
  if (!document.Header) {
    std::unordered_map<std::size_t, std::size_t> tally;
    std::size_t most = 0;
    for (const Row& row : kept) {
      if (row.Blank) continue;
      const std::size_t width = row.Cells.size();
      const std::size_t n = ++tally[width];
      if (n > most || (n == most && width > shape.expected)) {
        most = n;
        shape.expected = width;
      }
    }
  }
  for (const Row& row : kept) {
    if (std::all_of(row.Cells.begin(), row.Cells.end(),
                    [](std::string_view cell) { return cell.empty(); })) {
      continue;
    }
    shape.shortRecords += row.Cells.size() < shape.expected ? 1 : 0;
    shape.longRecords += row.Cells.size() > shape.expected ? 1 : 0;
  }
  return shape;
}

std::vector<std::string> blockersFor(const Document& document, bool noRecords,
                                     const Repairs& repairs, const ExportOptions& options,
                                     const Shape& shape) {
  std::vector<std::string> out;
  if (!document.Parsed || noRecords) out.emplace_back(kBlockParse);
  if (!document.EncodingConfirmed) out.emplace_back(kBlockEncoding);
  if (!document.DelimiterConfirmed) out.emplace_back(kBlockDelimiter);
  if (Status valid = ValidateExport(options); !valid) out.push_back(valid.message());
  if (!document.MalformedRows.empty()) {
    if (repairs.KeepMalformed && repairs.LeaveOutMalformed) {
      out.emplace_back(kBlockMalformedBoth);
    } else if (!repairs.KeepMalformed && !repairs.LeaveOutMalformed) {
      out.emplace_back(kBlockMalformed);
    }
  }
  if (shape.shortRecords > 0 && !repairs.PadRows && !repairs.KeepUneven) {
    out.emplace_back(kBlockUneven);
  }
  if (shape.longRecords > 0 && !repairs.KeepLongRows && !repairs.LeaveOutLongRows) {
    out.emplace_back(kBlockLong);
  }
  if (repairs.Headers && !document.Header) out.emplace_back(kBlockHeader);
  return out;
}

// Names empty header cells Column_<n> and renames repeated ones <name>_<k>;
// the first holder of a name keeps it, and no generated name collides with
// a header already present. Returns how many cells were renamed.
int64_t repairHeaders(Records& rows, TextArena& arena) {
  const Row header = rows[0];
  std::unordered_set<std::string> existing;
  existing.reserve(header.Cells.size() * 2);
  for (std::string_view cell : header.Cells) existing.insert(headerKey(cell));
  std::unordered_set<std::string> used;
  used.reserve(header.Cells.size() * 2);

  int64_t repaired = 0;
  for (std::size_t i = 0; i < header.Cells.size(); ++i) {
    std::string key = headerKey(header.Cells[i]);
    if (!key.empty() && used.insert(key).second) continue;

    std::string base;
    if (key.empty()) {
      base = "Column_";
      base += std::to_string(i + 1);
    } else {
      base = header.Cells[i];
    }
    std::string candidate = base;
    std::string candidateKey = headerKey(candidate);
    for (int64_t n = 2; used.count(candidateKey) > 0 || existing.count(candidateKey) > 0; ++n) {
      candidate = base;
      candidate += '_';
      candidate += std::to_string(n);
      candidateKey = headerKey(candidate);
    }
    rows.set(0, i, arena.store(candidate));
    used.insert(std::move(candidateKey));
    ++repaired;
  }
  return repaired;
}

// The repairs, record by record: leaving out a long record, padding, then
// (first record only) the header names, then the formula prefix. The repairs
// of one record do not depend on any other record, so one pass does all.
struct RepairCounts {
  int64_t padded = 0;
  int64_t paddedBlank = 0;
  int64_t leftOut = 0;
  int64_t renamed = 0;
  int64_t prefixed = 0;
  bool headersRan = false;  // the first record was kept and its names repaired
};

// A record the scan calls blank: no field holds any text.
bool blankRecord(const std::vector<std::string_view>& cells) {
  for (std::string_view cell : cells) {
    if (!cell.empty()) return false;
  }
  return true;
}

// The source records the copy keeps, ascending: all of them, or those listed.
struct KeptRecords {
  const std::vector<std::size_t>* list;  // null: all
  std::size_t all;
  std::size_t size() const { return list != nullptr ? list->size() : all; }
  bool empty() const { return size() == 0; }
  std::size_t operator[](std::size_t j) const { return list != nullptr ? (*list)[j] : j; }
};

class Repairer {
 public:
  Repairer(std::size_t expected, const Repairs& repairs, TextArena& arena)
      : repairs_(repairs), expected_(expected), arena_(arena) {}

  std::size_t expected() const { return expected_; }

  // Takes record `r` of `source` into `out` repaired; false when the record
  // is left out of the copy. `first`: the first record the copy keeps.
  bool repair(Records& out, const Row& from, std::size_t r, bool first) {
    from.Cells.copyTo(cells_);
    // The scan's rule: a blank record is never long or short.
    const bool blank = blankRecord(cells_);
    if (!blank && repairs_.LeaveOutLongRows && from.Cells.size() > expected_) {
      ++counts.leftOut;
      return false;
    }
    const bool pad = padded(from, blank);
    if (pad) ++(blank ? counts.paddedBlank : counts.padded);
    const std::size_t k = out.keep(r, pad);
    if (first && repairs_.Headers) {
      counts.renamed = repairHeaders(out, arena_);
      counts.headersRan = true;
      out[k].Cells.copyTo(cells_);  // the names as repaired
    }
    if (repairs_.FormulaProtection) {
      // Padding adds only empty cells, so the record's own cells are all
      // that can be at risk.
      std::size_t i = 0;
      for (std::string_view cell : cells_) {
        if (!cell.empty() && mayBeginFormula(static_cast<unsigned char>(cell[0])) &&
            FormulaRisk(cell)) {
          out.set(k, i, arena_.store("'", cell));
          ++counts.prefixed;
        }
        ++i;
      }
    }
    return true;
  }

  // Every record of `kept` (ascending numbers of `source`) into `out`,
  // repaired. The first one (header names) is repaired here; for the others
  // the records are judged side by side on a large list (left out, padded,
  // which cells take the prefix), and the copy takes them over in order.
  void repairAll(Records& out, const Records& source, const KeptRecords& kept) {
    if (kept.empty()) return;
    repair(out, source[kept[0]], kept[0], true);
    const std::size_t n = kept.size() - 1;
    const std::size_t parts = partsFor(n, kRepairRecordsPerPart);
    enum : uint8_t { kLeftOut = 1, kPadded = 2, kBlank = 4 };
    std::vector<uint8_t> verdicts(n);
    // Per part, in order: (position in `kept`, field) of every cell at risk.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> risky(parts);
    runParts(parts, [&](std::size_t t) {
      std::vector<std::string_view> cells;
      for (std::size_t j = 1 + n * t / parts; j < 1 + n * (t + 1) / parts; ++j) {
        const Row from = source[kept[j]];
        from.Cells.copyTo(cells);
        // The scan's rule: a blank record is never long or short.
        const bool blank = blankRecord(cells);
        if (!blank && repairs_.LeaveOutLongRows && cells.size() > expected_) {
          verdicts[j - 1] = kLeftOut;
          continue;
        }
        verdicts[j - 1] = static_cast<uint8_t>((padded(from, blank) ? kPadded : 0) |
                                               (blank ? kBlank : 0));
        if (!repairs_.FormulaProtection) continue;
        // Padding adds only empty cells, so the record's own cells are all
        // that can be at risk.
        for (std::size_t i = 0; i < cells.size(); ++i) {
          const std::string_view cell = cells[i];
          if (!cell.empty() && mayBeginFormula(static_cast<unsigned char>(cell[0])) &&
              FormulaRisk(cell)) {
            risky[t].emplace_back(j, i);
          }
        }
      }
    });
    std::size_t part = 0, at = 0;
    for (std::size_t j = 1; j <= n; ++j) {
      const uint8_t verdict = verdicts[j - 1];
      if ((verdict & kLeftOut) != 0) {
        ++counts.leftOut;
        continue;
      }
      const bool pad = (verdict & kPadded) != 0;
      if (pad) ++((verdict & kBlank) != 0 ? counts.paddedBlank : counts.padded);
      const std::size_t k = out.keep(kept[j], pad);
      for (;;) {
        while (part < parts && at == risky[part].size()) {
          ++part;
          at = 0;
        }
        if (part == parts || risky[part][at].first != j) break;
        const std::size_t i = risky[part][at++].second;
        out.set(k, i, arena_.store("'", source[kept[j]].Cells[i]));
        ++counts.prefixed;
      }
    }
  }

  RepairCounts counts;

 private:
  // Below this many records a second thread costs more than it saves.
  static constexpr std::size_t kRepairRecordsPerPart = 50'000;

  bool padded(const Row& row, bool blank) const {
    return repairs_.PadRows && row.Cells.size() < expected_ && (!blank || repairs_.PadBlankRows);
  }

  const Repairs& repairs_;
  std::size_t expected_;
  TextArena& arena_;
  std::vector<std::string_view> cells_;  // the record being repaired
};

Plan reviewRecords(const Document& document, const Records& source, const Repairs& repairs,
                   const ExportOptions& options, const std::string& createdUTC,
                   const Serialised& serialised = {}, Progress* progress = nullptr);

void addChange(std::vector<Change>& changes, std::string_view kind, int64_t count,
               std::string_view description) {
  changes.push_back(Change{std::string(kind), count, std::string(description)});
}

}  // namespace

std::string workbookCellBlocker(int64_t record, int64_t field, int64_t chars, int64_t more) {
  // Appended piece by piece: GCC 12 warns of a false overlap in a chain of
  // operator+ on these temporaries.
  std::string out = "Record ";
  out += grouped(record);
  out += ", field ";
  out += grouped(field);
  out += " holds ";
  out += grouped(chars);
  out += " characters";
  out += kWorkbookCellLimit;
  if (more == 1) out += " One more cell is too long as well.";
  if (more > 1) {
    out += ' ';
    out += grouped(more);
    out += " more cells are too long as well.";
  }
  return out;
}

void writeOutput(const Plan& plan, std::span<const PieceReader> readers) {
  if (plan.SerialisedAtExport) {
    EncodeInPieces(plan.Output, plan.Report.Output, readers);
    return;
  }
  for (const PieceReader& reader : readers) reader(plan.Data);
}

std::string outputBytes(const Plan& plan) {
  if (!plan.SerialisedAtExport) return plan.Data;
  std::string out;
  out.reserve(plan.OutputBytes);
  const PieceReader append = [&](std::string_view piece) { out.append(piece); };
  writeOutput(plan, std::span(&append, 1));
  return out;
}

std::string nowUTC() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char buf[32] = {};
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr ||
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    return "1970-01-01T00:00:00Z";
  }
  return buf;
}

Plan ReviewExport(const Document& document, const Repairs& repairs, const ExportOptions& options) {
  return ReviewExport(document, repairs, options, nowUTC());
}

Plan ReviewExport(const Document& document, const Repairs& repairs, const ExportOptions& options,
                  const std::string& createdUTC, Progress* progress) {
  return reviewRecords(document, document.Rows, repairs, options, createdUTC, {}, progress);
}

Plan ReviewExport(Document&& document, const Repairs& repairs, const ExportOptions& options,
                  const std::string& createdUTC, const Serialised& serialised,
                  Progress* progress) {
  const Records rows = std::move(document.Rows);
  document.Rows.clear();
  return reviewRecords(document, rows, repairs, options, createdUTC, serialised, progress);
}

Plan ReviewExport(Document&& document, const Repairs& repairs, const ExportOptions& options) {
  return ReviewExport(std::move(document), repairs, options, nowUTC());
}

namespace {

Plan reviewRecords(const Document& document, const Records& source, const Repairs& chosen,
                   const ExportOptions& options, const std::string& createdUTC,
                   const Serialised& serialised, Progress* progress) {
  const bool workbook = writesWorkbook(options);
  // A workbook's text cells need no apostrophe: the prefix is not applied.
  Repairs repairs = chosen;
  if (workbook) repairs.FormulaProtection = false;
  const auto inputRows = static_cast<int64_t>(source.size());

  Plan plan;
  plan.SourceStorage = document.Storage;
  auto arena = std::make_shared<TextArena>();

  // Records left out of the copy (skipped preamble lines, unreadable records
  // left out) are left out of both tables too, so that the before and after
  // records stay aligned by position.
  const std::vector<std::size_t> omitted = leftOut(document, repairs, source.size());
  const Shape shape = keptShape(document, source, omitted);
  // Listed only when some are left out: a list of a million records would
  // cost 8 MiB to say "all of them".
  std::vector<std::size_t> list;
  if (!omitted.empty()) {
    list.reserve(source.size() - omitted.size());
    for (std::size_t i = 0, o = 0; i < source.size(); ++i) {
      if (o < omitted.size() && omitted[o] == i) {
        ++o;
      } else {
        list.push_back(i);
      }
    }
  }
  const KeptRecords keptRecords{omitted.empty() ? nullptr : &list, source.size()};
  const int64_t skipped = std::min<int64_t>(
      repairs.SkipPreamble ? countOf(document, findingKind(Finding::PreambleLine).code) : 0,
      inputRows);
  const auto leftOutMalformed = static_cast<int64_t>(omitted.size()) - skipped;

  if (omitted.empty()) {
    plan.Before = preview(source, *arena);
  } else {
    Records before = source.edited(0);
    for (std::size_t i = 0; i < std::min(keptRecords.size(), kPreviewRecords); ++i) {
      before.keep(keptRecords[i], false);
    }
    plan.Before = preview(before, *arena);
  }
  plan.Blockers = blockersFor(document, keptRecords.empty(), repairs, options, shape);

  // The repaired records share the document's cells: padding only widens how
  // a short record reads, and the copy holds just the cells a repair rewrote,
  // their texts in the plan's arena.
  Repairer repairer(shape.expected, repairs, *arena);
  Records rows = source.edited(repairer.expected());
  repairer.repairAll(rows, source, keptRecords);
  const RepairCounts& counts = repairer.counts;
  const bool headersRan = counts.headersRan;
  const int64_t renamed = counts.renamed;
  const int64_t prefixed = counts.prefixed;

  std::vector<Change>& changes = plan.Changes;
  if (skipped > 0) addChange(changes, "skip-preamble", skipped, kDescribeSkipPreamble);
  if (leftOutMalformed > 0) {
    addChange(changes, "leave-out-malformed", leftOutMalformed, kDescribeLeaveOutMalformed);
  }
  if (repairs.KeepMalformed && !repairs.LeaveOutMalformed && !document.MalformedRows.empty()) {
    addChange(changes, "keep-malformed", static_cast<int64_t>(document.MalformedRows.size()),
              kDescribeKeepMalformed);
  }
  if (counts.leftOut > 0) addChange(changes, "leave-out-rows", counts.leftOut, kDescribeLeaveOut);
  if (counts.padded > 0) addChange(changes, "pad-rows", counts.padded, kDescribePad);
  if (counts.paddedBlank > 0) {
    addChange(changes, "pad-blank-rows", counts.paddedBlank, kDescribePadBlank);
  }
  if (headersRan && renamed > 0) addChange(changes, "headers", renamed, kDescribeHeaders);
  if (repairs.FormulaProtection && prefixed > 0) {
    addChange(changes, "formula-prefix", prefixed, kDescribePrefix);
  }
  // Where the workbook's formula-text entry goes once the scan has counted.
  const std::size_t formulaTextAt = changes.size();
  std::vector<ColumnType> columns;
  if (workbook) {
    if (std::optional<LongCell> long_ = firstLongCell(rows)) {
      plan.Blockers.push_back(
          workbookCellBlocker(long_->record, long_->field, long_->chars, long_->count - 1));
    }
    columns = workbookColumns(rows, document.Header);
    int64_t numbers = 0;
    for (ColumnType type : columns) numbers += type == ColumnType::Number;
    addChange(changes, "serialization", 1, kDescribeWorkbook);
    if (numbers > 0) addChange(changes, "number-columns", numbers, kDescribeNumberColumns);
  } else {
    if (document.Encoding != options.Encoding) {
      addChange(changes, "encoding", 1, kDescribeEncoding);
    }
    if (document.Delimiter != options.Delimiter) {
      addChange(changes, "delimiter", 1, kDescribeDelimiter);
    }
    addChange(changes, "serialization", 1, kDescribeSerialization);
  }
  if (document.QuoteMode == "literal") {
    addChange(changes, "quote-interpretation", 1, kDescribeLiteral);
  }

  plan.After = preview(rows, *arena);
  // A workbook's bytes say nothing to a reader: its sample stays empty.
  if (!workbook && ValidateExport(options)) {
    Records first;
    for (std::size_t i = 0; i < std::min(rows.size(), kSampleRecords); ++i) first.add(rows[i]);
    plan.Sample = Encode(first, options);
  }

  // What remains is what a fresh scan of the repaired records finds. The
  // scan and the serialisation with its digest only read the records, so on
  // a large list that can be exported the serialisation and the digest run on
  // a thread of their own beside the scan. The scan stays on this thread,
  // whose heap holds the records (and is the one tabulix-cli prepares).
  Document remaining;
  remaining.Header = document.Header;
  plan.CanExport = plan.Blockers.empty();
  std::string outputDigest;
  const bool handOver = plan.CanExport && serialised != nullptr;
  // The scan counts each record once, and so does the serialisation.
  if (progress != nullptr) progress->begin(Step::Review, rows.size() * (plan.CanExport ? 2 : 1));
  runBeside(
      plan.CanExport && rows.size() >= kScanBesideRecords,
      [&] {
        if (!plan.CanExport) {
          outputDigest = sha256Hex("");
        } else if (workbook) {
          // A workbook is deflated: its bytes are held, a fraction of the
          // records'. Whoever writes the copy does so while its digest is taken.
          plan.Data = EncodeWorkbook(rows, document.Header, columns);
          if (progress != nullptr) progress->add(rows.size());
          // A cancelled review's plan is thrown away: it is not digested or handed on.
          if (cancelledNow(progress)) return;
          runBeside(
              handOver,
              [&] {
                if (handOver) serialised(plan.Data);
              },
              [&] { outputDigest = sha256Hex(plan.Data); });
        } else {
          // Delimited text is digested (and written, for an export that is
          // under way) as it is serialised, never whole in memory; the
          // export serialises it again.
          Sha256Stream digest;
          std::vector<PieceReader> readers{[&](std::string_view piece) {
            digest.add(piece);
            plan.OutputBytes += piece.size();
          }};
          if (handOver) readers.emplace_back(serialised);
          EncodeInPieces(rows, options, readers, {}, progress);
          outputDigest = hexOf(digest.finish());
          plan.SerialisedAtExport = true;
          plan.Output = rows;
        }
      },
      [&] { remaining.scan(rows, progress); });
  if (cancelledNow(progress)) {
    Plan cancelled;
    cancelled.Blockers.emplace_back(kCancelled);
    return cancelled;
  }
  if (workbook) {
    const int64_t risky = countOf(remaining, findingKind(Finding::FormulaRisk).code);
    if (risky > 0) {
      changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(formulaTextAt),
                     Change{"formula-text", risky, std::string(kDescribeFormulaText)});
    }
    std::erase_if(remaining.Counts, [](const auto& entry) { return settledByWorkbook(entry.first); });
    std::erase_if(remaining.FieldCounts,
                  [](const auto& entry) { return settledByWorkbook(entry.first); });
    std::erase_if(remaining.Issues, [](const Issue& issue) { return settledByWorkbook(issue.Code); });
  }

  RepairReport& report = plan.Report;
  report.Application = "Tabulix";
  report.Version = std::string(kVersion);
  report.CreatedUTC = createdUTC;
  report.SourceName = document.Name;
  report.SourceSHA256 = document.SHA256;
  report.SourceEncoding = document.Encoding;
  report.SourceDelimiter = document.Delimiter;
  report.SourceLineEnding = document.LineEnding;
  report.QuoteMode = document.QuoteMode;
  report.Header = document.Header;
  report.OutputSHA256 = std::move(outputDigest);
  report.OutputFormat = std::string(formatOf(options));
  if (workbook) {
    report.Output = ExportOptions{};
    for (ColumnType type : columns) report.OutputColumns.emplace_back(columnTypeName(type));
  } else {
    report.Output = options;
    report.Output.Format.clear();
  }
  report.InputRows = inputRows;
  report.OutputRows = static_cast<int64_t>(rows.size());
  report.Findings = document.Counts;
  report.Changes = plan.Changes;
  report.Remaining = std::move(remaining.Counts);
  plan.RemainingIssues = std::move(remaining.Issues);
  plan.RemainingFieldCounts = std::move(remaining.FieldCounts);
  if (workbook) {
    report.Notes.assign(std::begin(kWorkbookNotes), std::end(kWorkbookNotes));
  } else {
    report.Notes.assign(std::begin(kNotes), std::end(kNotes));
  }

  plan.Arena = std::move(arena);
  return plan;
}

}  // namespace

}  // namespace tabulix
