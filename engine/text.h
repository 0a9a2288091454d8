// Text helpers shared by the engine: UTF-8 validity and walking, Unicode
// white space, simple case mapping and folding, cutting at a character
// boundary, and the SHA-256 digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulix {

// Well-formed UTF-8 as the Unicode standard defines it (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at `p` (1 to 4), or 0 when the
// bytes there are not one; `left` is how many bytes remain.
inline std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return (left >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (b0 == 0xED && p[1] > 0x9F) return 0;  // encoded surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
      return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Decodes the code point starting at `pos` of valid UTF-8 text and advances
// `pos` past it. Returns U+FFFD and advances by one byte on invalid input.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` to `out`.
void appendUtf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t cp);

// `text` without leading and trailing Unicode white space (a view into it).
std::string_view trimWhiteSpace(std::string_view text);

// Every code point replaced by its simple lower-case mapping.
std::string simpleLower(std::string_view text);

// Every code point replaced by its simple case folding.
std::string simpleFold(std::string_view text);

// The largest k <= limit such that byte k is not a UTF-8 continuation byte
// (or k == size); the prefix of that length ends on a character boundary.
std::size_t cutPoint(std::string_view text, std::size_t limit);

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// Lower-cased extension found by scanning `path` from its end and stopping at
// the first '.', '/' or '\'; empty when a separator or the start came first.
std::string pathExtension(std::string_view path);

// The extensions of the delimited text files Tabulix reads and writes.
inline constexpr std::string_view kDelimitedTextExtensions[] = {".csv", ".tsv", ".txt"};

// True when the path's extension is one of them, in any letter case.
bool hasDelimitedTextExtension(std::string_view path);

// The same as a file dialog's pattern list: "*.csv;*.tsv;*.txt".
std::string delimitedTextPattern();

}  // namespace tabulix
