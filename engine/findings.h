// The catalogue of finding codes: every finding the engine raises, with its
// code, severity, fixed message and what its record and field numbers point
// at. The recorder, the scan, the command line's summary, the fuzz targets'
// plain model and the page's list of codes all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulix {

enum class Finding : unsigned char {
  EncodingError,
  EncodingChoice,
  DelimiterChoice,
  ParseError,
  EmptyFile,
  LiteralQuotes,
  LineEndings,
  BlankRow,
  UnevenRow,
  FormulaRisk,
  IdentifierRisk,
  DateRisk,
  NumberRisk,
  EmptyHeader,
  DuplicateHeader,
  LongRow,
  ExtraBom,
  MalformedRecord,
  PreambleLine,
  RepeatedHeader,
};
inline constexpr std::size_t kFindingKinds = 20;

// What a finding's record and field numbers locate.
enum class Locates : unsigned char {
  File,        // record 0, field 0
  Record,      // the record, field 0
  Cell,        // the record and field of one cell
  HeaderCell,  // record 1 and the field of one header name
};

struct FindingKind {
  Finding finding;
  std::string_view code;
  std::string_view severity;  // "error", "warning" or "info"
  // The fixed message. Empty where each finding brings its own sentence (the
  // decoding or parsing error, the date and number risks); the field counts
  // of uneven-row and long-row are filled in by fieldCountMessage,
  // malformed-record's place and reason by malformedRecordMessage.
  std::string_view message;
  Locates locates;
};

inline constexpr FindingKind kFindingCatalogue[kFindingKinds] = {
    {Finding::EncodingError, "encoding-error", "error", "", Locates::File},
    {Finding::EncodingChoice, "encoding-choice", "error",
     "Encoding is a suggestion, not proof. Select the source encoding explicitly and check the "
     "decoded text before export.",
     Locates::File},
    {Finding::DelimiterChoice, "delimiter-choice", "error",
     "No unique delimiter detected. Select the delimiter explicitly before exporting.",
     Locates::File},
    {Finding::ParseError, "parse-error", "error", "", Locates::File},
    {Finding::EmptyFile, "empty-file", "error", "No records found. Nothing will be exported.",
     Locates::File},
    {Finding::LiteralQuotes, "literal-quotes", "warning",
     "Explicit interpretation: quotes are literal characters; embedded line breaks are separate "
     "records. Check the source and table before exporting.",
     Locates::File},
    {Finding::LineEndings, "line-endings", "info",
     "Record separators can be normalized on export. Line breaks inside cells are preserved.",
     Locates::File},
    {Finding::BlankRow, "blank-row", "info",
     "Blank record is preserved; it is never deleted automatically.", Locates::Record},
    {Finding::UnevenRow, "uneven-row", "warning",
     "Expected %d fields, found %d. No extra fields will be removed.", Locates::Record},
    {Finding::FormulaRisk, "formula-risk", "warning",
     "Spreadsheet software may interpret this cell as a formula. Protection is optional and "
     "changes cell text.",
     Locates::Cell},
    {Finding::IdentifierRisk, "identifier-risk", "warning",
     "Excel may reinterpret this identifier. Import its column as Text; CSV quoting or a BOM does "
     "not prevent type conversion.",
     Locates::Cell},
    // Each date-risk and number-risk finding brings the sentence of its
    // outcome, naming what each reader does (engine/reading.cpp).
    {Finding::DateRisk, "date-risk", "warning", "", Locates::Cell},
    {Finding::NumberRisk, "number-risk", "warning", "", Locates::Cell},
    {Finding::EmptyHeader, "empty-header", "warning",
     "Header is empty. Giving it a name is an explicit content change.", Locates::HeaderCell},
    {Finding::DuplicateHeader, "duplicate-header", "warning",
     "Header repeats another name (ignoring case and surrounding spaces). Renaming is optional.",
     Locates::HeaderCell},
    {Finding::LongRow, "long-row", "warning",
     "Expected %d fields, found %d. Keep the record as it is or leave it out of the copy.",
     Locates::Record},
    {Finding::ExtraBom, "extra-bom", "warning",
     "The text begins with a second byte-order mark (U+FEFF), kept as the first character of "
     "this field. A spreadsheet may show it or fail to match this name; remove it in the source.",
     Locates::Cell},
    {Finding::MalformedRecord, "malformed-record", "error",
     "Line %d, column %d: %s. Strict quoting cannot read this record, shown here as the literal "
     "text of its line. Keep it so or leave it out of the copy.",
     Locates::Record},
    {Finding::PreambleLine, "preamble-line", "warning",
     "Line above the header that does not fit the table (a title, a comment or a blank line). "
     "Skipping it is optional.",
     Locates::Record},
    {Finding::RepeatedHeader, "repeated-header", "warning",
     "Record repeats the header row (ignoring case and surrounding spaces); it is exported as "
     "data.",
     Locates::Record},
};

constexpr const FindingKind& findingKind(Finding finding) {
  return kFindingCatalogue[static_cast<std::size_t>(finding)];
}

// The catalogue entry of `code`, or null for a code the engine never raises.
const FindingKind* findingKind(std::string_view code);

// The message of a record-length finding (uneven-row for a record shorter
// than expected, long-row for a longer one) for a record of `found` fields
// where `expected` were expected.
std::string fieldCountMessage(Finding finding, int64_t expected, int64_t found);
inline std::string unevenRowMessage(int64_t expected, int64_t found) {
  return fieldCountMessage(Finding::UnevenRow, expected, found);
}

// The malformed-record message for a record read from `line` whose field
// `column` strict quoting could not read, for `reason`.
std::string malformedRecordMessage(int64_t line, int64_t column, std::string_view reason);

}  // namespace tabulix
