// Export file format and output options.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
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

// Serialises records under options that ValidateExport accepted. Watched,
// it counts the records; cancelled, it returns what it had.
std::string Encode(const Records& rows, const ExportOptions& options, Progress* progress = nullptr);

// The same bytes in consecutive pieces, never whole in memory: each reader
// is handed every piece in order (the pieces joined are Encode's bytes).
// Pieces are serialised side by side, a few ahead of the readers; the first
// reader runs on the calling thread, each other one on a thread of its own,
// so a digest and a write can take the same piece at once. A reader must
// not keep the view beyond its call. An exception from a reader stops the
// work and is thrown here.
using PieceReader = std::function<void(std::string_view piece)>;
struct PieceSettings {
  std::size_t cellsPerPiece = std::size_t{1} << 14;  // a record is never split
  std::size_t workers = 0;                           // 0: as many as the records are worth
};
// Watched, the records serialised are counted, and once the call is
// cancelled no further piece is serialised or handed on.
void EncodeInPieces(const Records& rows, const ExportOptions& options,
                    std::span<const PieceReader> readers, const PieceSettings& settings = {},
                    Progress* progress = nullptr);

}  // namespace tabulix
