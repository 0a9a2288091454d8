// Cell scan and risk rules (the Document::scan method is declared in
// document.h and defined in scan.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "document.h"

namespace tabulix {

inline constexpr std::size_t kPreviewRecords = 100;
inline constexpr std::size_t kPreviewCellBytes = 2000;

// The bytes a formula-risk cell can begin with: the leading white space the
// rule looks past, its four signs and the lead byte of their fullwidth forms.
// Most cells are ruled out by this test alone, before any call.
constexpr bool mayBeginFormula(unsigned char first) {
  return first == '=' || first == '+' || first == '-' || first == '@' || first == ' ' ||
         first == '\t' || first == '\n' || first == '\r' || first == 0xEF;
}

// A spreadsheet may evaluate the cell as a formula. A plain negative number
// (-86.362829, -3,5) is not a risk: it is read back as that number.
bool FormulaRisk(std::string_view cell);
// A spreadsheet may turn the digit string into a number.
bool IdentifierRisk(std::string_view cell);

// The first 100 records with cells over 2,000 bytes cut to a character
// boundary and "…" appended; cut texts are stored in `arena`.
Records preview(const Records& rows, TextArena& arena);

// A header name with surrounding Unicode white space removed and every
// character simply lower-cased.
std::string headerKey(std::string_view name);

}  // namespace tabulix
