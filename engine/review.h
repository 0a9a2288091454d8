// Repair review: the exact plan of an export, built before anything is
// written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"
#include "encode.h"
#include "version.h"

namespace tabulix {

struct Repairs {
  bool Headers = false;
  // Pads records shorter than the expected field count (the header's, or the
  // most common count) with empty fields up to that count.
  bool PadRows = false;
  bool KeepUneven = false;  // lifts the blocker of short records, changes nothing
  bool FormulaProtection = false;
  // With PadRows: blank records become records of empty fields too. Without
  // it a blank record is written as it was read.
  bool PadBlankRows = false;
  // Records with more fields than expected: kept as they are, or left out of
  // the copy. Either lifts their blocker; leaving out wins if both are given.
  bool KeepLongRows = false;
  bool LeaveOutLongRows = false;
  // Records that strict quoting could not read (malformed-record): kept as
  // the literal text of their line, or left out of the copy.
  bool KeepMalformed = false;
  bool LeaveOutMalformed = false;
  // The lines above the header that do not fit the table (preamble-line)
  // are left out of the copy.
  bool SkipPreamble = false;
};

struct Change {
  std::string Kind;
  int64_t Count = 0;
  std::string Description;

  bool operator==(const Change&) const = default;
};

struct RepairReport {
  std::string Application = "Tabulix";
  std::string Version{kVersion};
  std::string CreatedUTC;
  std::string SourceName;
  std::string SourceSHA256;
  std::string SourceEncoding;
  std::string SourceDelimiter;
  std::string SourceLineEnding;
  std::string QuoteMode;
  bool Header = false;
  std::string OutputSHA256;
  std::string OutputFormat = "csv";  // "csv" or "xlsx"
  ExportOptions Output;              // encoding, delimiter, line ending; empty for "xlsx"
  int64_t InputRows = 0;
  int64_t OutputRows = 0;
  // A workbook's columns, each "number" or "text", as written; none for CSV.
  std::vector<std::string> OutputColumns;
  std::map<std::string, int64_t, std::less<>> Findings;
  std::vector<Change> Changes;
  std::map<std::string, int64_t, std::less<>> Remaining;
  std::vector<std::string> Notes;
};

struct Plan {
  bool CanExport = false;
  std::vector<std::string> Blockers;
  std::vector<Change> Changes;
  Records Before;
  Records After;
  RepairReport Report;
  // The output file, never sent to the page. A workbook's plan (and one made
  // by hand) holds its bytes whole in Data. A delimited-text plan holds its
  // repaired records instead (Output, serialised under Report.Output) and
  // the file's size: the bytes are serialised again piece by piece when the
  // copy is written and checked against Report.OutputSHA256, so a large
  // file's copy is never whole in memory (`writeOutput`, `outputBytes`).
  std::string Data;
  bool SerialisedAtExport = false;
  Records Output;
  std::size_t OutputBytes = 0;
  // Beyond the counts of Report.Remaining, what the scan of the repaired
  // records found: its first stored findings (record numbers of the copy)
  // and its findings by field, so the page can name what is left.
  std::vector<Issue> RemainingIssues;
  std::map<std::string, std::vector<FieldCount>, std::less<>> RemainingFieldCounts;
  // The first kSampleRecords records of the copy as they will be written:
  // mark, delimiters, quoting and line endings. Empty while an output option
  // is refused.
  std::string Sample;

  // Keep alive what the cell views of Before and After point into.
  std::shared_ptr<const TextStorage> SourceStorage;
  std::shared_ptr<const TextArena> Arena;
};

// The size of the plan's output file.
inline std::size_t outputSize(const Plan& plan) {
  return plan.SerialisedAtExport ? plan.OutputBytes : plan.Data.size();
}
// Hands the plan's output file to `readers` piece by piece, in order (as
// EncodeInPieces): Data as one piece, or the records serialised again.
void writeOutput(const Plan& plan, std::span<const PieceReader> readers);
// The plan's output file whole (tests, the fuzz targets, small plans).
std::string outputBytes(const Plan& plan);

// The current time in UTC as RFC 3339 with whole seconds and "Z".
std::string nowUTC();

// The plan's blockers, in the order the review checks them. An output option
// that ValidateExport refuses blocks with its sentence, after the delimiter's.
inline constexpr std::string_view kBlockParse =
    "Parsing must succeed with at least one record before export.";
inline constexpr std::string_view kBlockEncoding = "Confirm the source encoding explicitly.";
inline constexpr std::string_view kBlockDelimiter = "Choose the source delimiter explicitly.";
inline constexpr std::string_view kBlockUneven =
    "Choose to pad short rows or explicitly keep uneven row lengths.";
inline constexpr std::string_view kBlockHeader =
    "Header repair requires the first-record-is-header option.";
inline constexpr std::string_view kBlockLong =
    "Choose to keep or leave out the records with more fields than expected.";

// How many of the copy's first records the plan's Sample shows.
inline constexpr std::size_t kSampleRecords = 3;
// A workbook cell longer than a spreadsheet holds (kMaxWorkbookCellChars);
// the CSV copy holds it whole.
std::string workbookCellBlocker(int64_t record, int64_t field, int64_t chars, int64_t more);
// The words every such blocker holds, by which its way out is found.
inline constexpr std::string_view kWorkbookCellLimit = "; a workbook cell holds at most 32,767.";
inline constexpr std::string_view kBlockMalformed =
    "Choose to keep the records strict quoting cannot read as literal text, or to leave them out.";
inline constexpr std::string_view kBlockMalformedBoth =
    "Keep the unreadable records or leave them out, not both.";

// Builds the plan. The first form stamps createdUTC with the current time.
//
// Watched (`progress`), the review counts its records (Step::Review) and
// stops early once cancelled, with a plan that cannot be exported and whose
// one blocker is kCancelled; no further piece is handed to `serialised`
// then, and what was handed on is to be thrown away with the plan.
Plan ReviewExport(const Document& document, const Repairs& repairs, const ExportOptions& options);
Plan ReviewExport(const Document& document, const Repairs& repairs, const ExportOptions& options,
                  const std::string& createdUTC, Progress* progress = nullptr);
// The same review for a document handed over by its owner (the service's
// copy, the command line's only document). The document is left without
// records.
//
// `serialised`, where given, is handed the output file as the review
// serialises it to take its digest: piece by piece and in order (a
// workbook's in one piece), on a thread of its own where one can be had,
// each call over before the next piece's; all have returned before the
// review does, so an export can write its copy there. Never called for a
// plan that cannot be exported.
using Serialised = std::function<void(std::string_view piece)>;
Plan ReviewExport(Document&& document, const Repairs& repairs, const ExportOptions& options);
Plan ReviewExport(Document&& document, const Repairs& repairs, const ExportOptions& options,
                  const std::string& createdUTC, const Serialised& serialised = {},
                  Progress* progress = nullptr);

}  // namespace tabulix
