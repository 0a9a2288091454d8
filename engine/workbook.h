// The workbook copy: one sheet whose cells are typed, so that a spreadsheet
// opens it exactly as the source holds it. Columns of plain decimals become
// numbers; every other column is text under the built-in Text format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace tabulix {

enum class ColumnType { Number, Text };
std::string_view columnTypeName(ColumnType type);  // "number" or "text"

// The most a workbook cell holds, in characters as spreadsheets count them
// (UTF-16 code units: a character beyond U+FFFF counts twice).
inline constexpr int64_t kMaxWorkbookCellChars = 32'767;

// A decimal a spreadsheet reads back as exactly the text it was: an optional
// minus, digits without a leading zero (a lone 0 before the point is fine),
// an optional point with digits that do not end in zero, no exponent, no
// grouping, at most 11 digits in all (the General format shows longer
// numbers rounded or in scientific form), and not below 0.0001 (shown in
// scientific form too). "-0" is not one: it reads back 0.
bool plainDecimal(std::string_view cell);

// The type of each column, up to the widest record. A column is a number
// column when all its non-empty cells below the header row (all of them
// without one) are plain decimals and at least one is; otherwise text.
std::vector<ColumnType> workbookColumns(const Records& rows, bool header);

// Characters of `cell` as a spreadsheet counts them.
int64_t workbookChars(std::string_view cell);

// The first cell longer than a workbook cell holds, and how many are.
struct LongCell {
  int64_t record = 0;  // 1-based
  int64_t field = 0;   // 1-based
  int64_t chars = 0;
  int64_t count = 0;   // all such cells
};
std::optional<LongCell> firstLongCell(const Records& rows);

// The .xlsx package of the records, row by row: content types, relations,
// the workbook, its one sheet of inline strings and numbers, its styles.
// The same records and types always give the same bytes. Empty cells are
// written as no cell; the header row, when there is one, is text.
std::string EncodeWorkbook(const Records& rows, bool header,
                           const std::vector<ColumnType>& columns);

}  // namespace tabulix
