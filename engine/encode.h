// Export file format and output options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "result.h"

namespace tabulix {

struct ExportOptions {
  std::string Encoding;    // "utf8" or "utf8bom"
  std::string Delimiter;   // one of , ; TAB |
  std::string LineEnding;  // "\r\n" or "\n"
  // "csv" (or empty: delimited text) or "xlsx" (a workbook, workbook.h), for
  // which the three above do not apply.
  std::string Format{};
};

inline constexpr std::string_view kFormatCsv = "csv";
inline constexpr std::string_view kFormatXlsx = "xlsx";
// The format's name as the report writes it: empty is "csv".
inline std::string_view formatOf(const ExportOptions& options) {
  return options.Format.empty() ? kFormatCsv : std::string_view(options.Format);
}
inline bool writesWorkbook(const ExportOptions& options) { return options.Format == kFormatXlsx; }

// ValidateExport's sentences, one for each output option it refuses.
inline constexpr std::string_view kChooseOutputEncoding = "Choose UTF-8 or UTF-8 BOM";
inline constexpr std::string_view kUnsupportedOutputDelimiter = "Unsupported output delimiter";
inline constexpr std::string_view kChooseLineEnding = "Choose CRLF or LF";
inline constexpr std::string_view kChooseOutputFormat = "Choose the csv or xlsx output format";

// The delimiter a copy takes unless the user chooses another: the source's
// own, so a semicolon file stays a semicolon file and a TSV a TSV; a file
// without one of the four (one that could not be decoded) gets the comma.
// tabulix-cli starts from it, as the page's followSourceDelimiter does.
std::string defaultOutputDelimiter(const Document& document);

// The format first; a workbook has no further options to refuse.
Status ValidateExport(const ExportOptions& options);

// Serialises records under options that ValidateExport accepted.
std::string Encode(const Records& rows, const ExportOptions& options, Progress* progress = nullptr);

}  // namespace tabulix
