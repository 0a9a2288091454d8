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
};

// ValidateExport's sentences, one for each output option it refuses.
inline constexpr std::string_view kChooseOutputEncoding = "Choose UTF-8 or UTF-8 BOM";
inline constexpr std::string_view kUnsupportedOutputDelimiter = "Unsupported output delimiter";
inline constexpr std::string_view kChooseLineEnding = "Choose CRLF or LF";

Status ValidateExport(const ExportOptions& options);

// Serialises records under options that ValidateExport accepted.
std::string Encode(const std::vector<Row>& rows, const ExportOptions& options);

}  // namespace tabulix
