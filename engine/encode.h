// Export file format and output options.
#pragma once

#include <string>
#include <vector>

#include "document.h"
#include "result.h"

namespace tabulix {

struct ExportOptions {
  std::string Encoding;    // "utf8" or "utf8bom"
  std::string Delimiter;   // one of , ; TAB |
  std::string LineEnding;  // "\r\n" or "\n"
};

Status ValidateExport(const ExportOptions& options);

// Serialises records under options that ValidateExport accepted.
std::string Encode(const std::vector<Row>& rows, const ExportOptions& options);

}  // namespace tabulix
