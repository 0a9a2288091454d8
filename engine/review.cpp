#include "review.h"

#include <ctime>
#include <string_view>
#include <unordered_set>

#include "scan.h"
#include "text.h"

namespace tabulix {

namespace {

constexpr std::string_view kBlockParse = "Parsing must succeed with at least one record before export.";
constexpr std::string_view kBlockEncoding = "Confirm the source encoding explicitly.";
constexpr std::string_view kBlockDelimiter = "Choose the source delimiter explicitly.";
constexpr std::string_view kBlockUneven =
    "Choose to pad short rows or explicitly keep uneven row lengths.";
constexpr std::string_view kBlockHeader = "Header repair requires the first-record-is-header option.";

constexpr std::string_view kDescribePad =
    "Adds empty fields to short records up to the widest row. No existing cell, record or extra "
    "column is removed.";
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

int64_t countOf(const Document& document, std::string_view code) {
  auto it = document.Counts.find(code);
  return it == document.Counts.end() ? 0 : it->second;
}

std::vector<std::string> blockersFor(const Document& document, const Repairs& repairs,
                                     const ExportOptions& options) {
  std::vector<std::string> out;
  if (!document.Parsed || document.Rows.empty()) out.emplace_back(kBlockParse);
  if (!document.EncodingConfirmed) out.emplace_back(kBlockEncoding);
  if (!document.DelimiterConfirmed) out.emplace_back(kBlockDelimiter);
  if (Status valid = ValidateExport(options); !valid) out.push_back(valid.message());
  if (countOf(document, "uneven-row") > 0 && !repairs.PadRows && !repairs.KeepUneven) {
    out.emplace_back(kBlockUneven);
  }
  if (repairs.Headers && !document.Header) out.emplace_back(kBlockHeader);
  return out;
}

// Appends empty fields to every record shorter than `width`; returns how
// many records received fields.
int64_t padRows(std::vector<Row>& rows, int64_t width) {
  int64_t padded = 0;
  const auto target = static_cast<std::size_t>(width < 0 ? 0 : width);
  for (Row& row : rows) {
    if (row.Cells.size() < target) {
      row.Cells.resize(target);
      ++padded;
    }
  }
  return padded;
}

// Names empty header cells Column_<n> and renames repeated ones <name>_<k>;
// the first holder of a name keeps it, and no generated name collides with
// a header already present. Returns how many cells were renamed.
int64_t repairHeaders(Row& header, TextArena& arena) {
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
    header.Cells[i] = arena.store(candidate);
    used.insert(std::move(candidateKey));
    ++repaired;
  }
  return repaired;
}

// Prefixes every formula-risk cell with an apostrophe; returns the count.
int64_t protectFormulas(std::vector<Row>& rows, TextArena& arena) {
  int64_t prefixed = 0;
  for (Row& row : rows) {
    for (std::string_view& cell : row.Cells) {
      if (FormulaRisk(cell)) {
        cell = arena.store("'", cell);
        ++prefixed;
      }
    }
  }
  return prefixed;
}

void addChange(std::vector<Change>& changes, std::string_view kind, int64_t count,
               std::string_view description) {
  changes.push_back(Change{std::string(kind), count, std::string(description)});
}

}  // namespace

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

Plan Review(const Document& document, const Repairs& repairs, const ExportOptions& options) {
  return Review(document, repairs, options, nowUTC());
}

Plan Review(const Document& document, const Repairs& repairs, const ExportOptions& options,
            const std::string& createdUTC) {
  Plan plan;
  plan.SourceStorage = document.Storage;
  auto arena = std::make_shared<TextArena>();

  plan.Before = preview(document.Rows, *arena);
  plan.Blockers = blockersFor(document, repairs, options);

  // The repaired copy shares the document's cell texts; only the cells a
  // repair rewrites get new text, in the plan's arena.
  std::vector<Row> rows = document.Rows;

  const int64_t padded = repairs.PadRows ? padRows(rows, document.MaxColumns) : 0;
  const bool headersRan = repairs.Headers && !rows.empty();
  const int64_t renamed = headersRan ? repairHeaders(rows.front(), *arena) : 0;
  const int64_t prefixed = repairs.FormulaProtection ? protectFormulas(rows, *arena) : 0;

  std::vector<Change>& changes = plan.Changes;
  if (repairs.PadRows && padded > 0) addChange(changes, "pad-rows", padded, kDescribePad);
  if (headersRan && renamed > 0) addChange(changes, "headers", renamed, kDescribeHeaders);
  if (repairs.FormulaProtection && prefixed > 0) {
    addChange(changes, "formula-prefix", prefixed, kDescribePrefix);
  }
  if (document.Encoding != options.Encoding) addChange(changes, "encoding", 1, kDescribeEncoding);
  if (document.Delimiter != options.Delimiter) {
    addChange(changes, "delimiter", 1, kDescribeDelimiter);
  }
  addChange(changes, "serialization", 1, kDescribeSerialization);
  if (document.QuoteMode == "literal") {
    addChange(changes, "quote-interpretation", 1, kDescribeLiteral);
  }

  plan.After = preview(rows, *arena);

  // What remains is what a fresh scan of the repaired records finds.
  Document remaining;
  remaining.Header = document.Header;
  remaining.scan(rows);

  plan.CanExport = plan.Blockers.empty();
  if (plan.CanExport) plan.Data = Encode(rows, options);

  Report& report = plan.Report;
  report.Application = "Tabulix";
  report.Version = "1.0.0";
  report.CreatedUTC = createdUTC;
  report.SourceName = document.Name;
  report.SourceSHA256 = document.SHA256;
  report.SourceEncoding = document.Encoding;
  report.SourceDelimiter = document.Delimiter;
  report.SourceLineEnding = document.LineEnding;
  report.QuoteMode = document.QuoteMode;
  report.Header = document.Header;
  report.OutputSHA256 = sha256Hex(plan.Data);
  report.Output = options;
  report.InputRows = static_cast<int64_t>(document.Rows.size());
  report.OutputRows = static_cast<int64_t>(rows.size());
  report.Findings = document.Counts;
  report.Changes = plan.Changes;
  report.Remaining = std::move(remaining.Counts);
  report.Notes.assign(std::begin(kNotes), std::end(kNotes));

  plan.Arena = std::move(arena);
  return plan;
}

}  // namespace tabulix
