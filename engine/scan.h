// Cell scan (the Document::scan method is declared in document.h and
// defined in scan.cpp): the record, cell and header findings. What a
// spreadsheet makes of a cell is asked of the reading model (reading.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"
#include "reading.h"

namespace tabulix {

inline constexpr std::size_t kPreviewRecords = 100;
inline constexpr std::size_t kPreviewCellBytes = 2000;

// The first 100 records with cells over 2,000 bytes cut to a character
// boundary and "…" appended; cut texts are stored in `arena`.
Records preview(const Records& rows, TextArena& arena);

// A header name with surrounding Unicode white space removed and every
// character simply lower-cased.
std::string headerKey(std::string_view name);

}  // namespace tabulix
