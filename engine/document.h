// The diagnosed file: the records the whole program shares, the finding
// recorder and the analysis pipeline's entry point.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "findings.h"
#include "guess.h"
#include "limits.h"
#include "progress.h"
#include "records.h"

namespace tabulix {

// The user's source-interpretation choices.
struct ParseOptions {
  std::string Encoding;   // "auto"/empty = detect, else an encoding name
  std::string Delimiter;  // "auto"/empty = detect, else the delimiter itself
  bool Header = false;    // the first record is a header row
  std::string QuoteMode;  // "strict" or "literal"; empty means "strict"
};

struct Issue {
  std::string Code;
  std::string Severity;  // "error", "warning" or "info"
  std::string Message;
  int64_t Row = 0;     // 1-based record number, 0 for the whole file
  int64_t Column = 0;  // 1-based field number, 0 for no single field

  bool operator==(const Issue&) const = default;
};

// One measured delimiter candidate.
struct Candidate {
  std::string Delimiter;
  int64_t Columns = 1;
  double Consistency = 0;

  bool operator==(const Candidate&) const = default;
};

// How many findings of one code the cells of one field raised.
struct FieldCount {
  int64_t Column = 0;  // 1-based field number
  int64_t Count = 0;

  bool operator==(const FieldCount&) const = default;
};

// A formula-risk or identifier-risk finding in one of the preview records,
// so the page can mark that cell of its table.
struct PreviewFinding {
  int64_t Row = 0;     // 1-based record number, as in the preview
  int64_t Column = 0;  // 1-based field number
  Finding Code = Finding::FormulaRisk;

  bool operator==(const PreviewFinding&) const = default;
};

// Most findings are stored; after this many only their counts grow.
inline constexpr std::size_t kMaxStoredIssues = 200;

struct Document {
  std::string Name;
  int64_t Bytes = 0;
  std::string SHA256;
  std::string Encoding;
  bool EncodingConfirmed = false;
  // For bytes that are none of the Unicode forms: the code pages that read
  // them, likeliest first, each with its sample (guess.h). Empty otherwise.
  std::vector<EncodingCandidate> EncodingCandidates;
  std::string Delimiter;
  bool DelimiterConfirmed = false;
  std::vector<Candidate> Candidates;
  std::string LineEnding;
  bool Parsed = false;
  bool Header = false;
  std::string QuoteMode;
  int64_t RowCount = 0;
  int64_t Columns = 0;
  int64_t MaxColumns = 0;
  // Records with a line break inside a cell (quoted CR or LF).
  int64_t MultilineRecords = 0;
  std::map<std::string, int64_t, std::less<>> Counts;  // ascending by code
  std::vector<Issue> Issues;
  Records Preview;
  std::string RawPreview;
  // Never sent to the page. Its cells read text that Storage owns.
  Records Rows;
  // The 0-based positions in Rows of the records that strict quoting could
  // not read, each the literal text of its line (parse.h), ascending.
  std::vector<int64_t> MalformedRows;
  // For each code whose findings name a field (the cell risks and the header
  // findings): every finding counted by field, most affected field first,
  // then by field number. Covers all findings, not only the stored issues.
  std::map<std::string, std::vector<FieldCount>, std::less<>> FieldCounts;
  // The cell-risk findings of the preview records, in the order raised.
  std::vector<PreviewFinding> PreviewFindings;

  // Owns what the cell views of Rows and Preview point into.
  std::shared_ptr<const TextStorage> Storage;

  // Records one finding with the catalogue's code and severity, and its
  // fixed message unless `message` is given: its code's count always grows;
  // the Issue is kept only while fewer than kMaxStoredIssues are stored.
  void addIssue(Finding finding, int64_t row, int64_t column, std::string_view message = {});

  // Cell scan: sets Columns and MaxColumns and raises the row, cell and
  // header findings for `rows` (scan.cpp). Watched, it counts the records
  // read (the caller begins the step) and stops early when cancelled.
  void scan(const Records& rows, Progress* progress = nullptr);
};

// Diagnoses one file's raw bytes. `name` may be a full path; only its base
// name is stored. Never fails: problems become findings.
//
// Watched (`progress`, planned with Step::Parse and Step::Scan), it counts its
// work and stops early once cancelled; the document it then returns is
// incomplete, for the caller who cancelled to throw away.
//
// Bytes that are a file's first part (`extent`, from the reader) are
// diagnosed as the records before a parse error: a parse error says the file
// exceeds the size limit (kFileTooLarge), and the document is not parsed.
Document Analyze(std::shared_ptr<const std::string> bytes, std::string_view name,
                 const ParseOptions& options, Progress* progress = nullptr,
                 Extent extent = Extent::Whole);
Document Analyze(std::string bytes, std::string_view name, const ParseOptions& options,
                 Extent extent = Extent::Whole);
// The same for bytes that `owner` keeps alive (read.h's SourceBytes).
Document Analyze(std::string_view bytes, std::shared_ptr<const void> owner, std::string_view name,
                 const ParseOptions& options, Progress* progress = nullptr,
                 Extent extent = Extent::Whole);

// The last element of a path: after the last '\' or '/', and after a leading
// drive letter and colon.
std::string_view baseName(std::string_view path);

}  // namespace tabulix
