// Text helpers shared by the engine: Unicode white space, simple case
// mapping and folding, the SHA-256 digest and the file extension. The UTF-8
// rules themselves are in utf8.h, which this header brings along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "digest.h"
#include "utf8.h"

namespace tabulix {

// The Unicode White_Space property.
bool isWhiteSpace(char32_t cp);

// `text` without leading and trailing Unicode white space (a view into it).
std::string_view trimWhiteSpace(std::string_view text);

// Every code point replaced by its simple lower-case mapping.
std::string simpleLower(std::string_view text);

// Every code point replaced by its simple case folding.
std::string simpleFold(std::string_view text);

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// A digest as 64 lowercase hexadecimal digits.
std::string hexOf(const Sha256Digest& digest);

// Lower-cased extension found by scanning `path` from its end and stopping at
// the first '.', '/' or '\'; empty when a separator or the start came first.
std::string pathExtension(std::string_view path);

// The extensions of the delimited text files Tabulix reads and writes.
inline constexpr std::string_view kDelimitedTextExtensions[] = {".csv", ".tsv", ".txt"};

// True when the path's extension is one of them, in any letter case.
bool hasDelimitedTextExtension(std::string_view path);
// ".xlsx" in any letter case: the name a workbook copy is saved under.
bool hasWorkbookExtension(std::string_view path);

// The same as a file dialog's pattern list: "*.csv;*.tsv;*.txt".
std::string delimitedTextPattern();

}  // namespace tabulix
