// UTF-8, the one encoding of text inside the program: the rule of a
// well-formed sequence, walking code points, writing them, and cutting at a
// character boundary. Decoding, the JSON writer, the text helpers and the
// start-up message box all use these, so the rule lives here once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tabulix {

// Length of the well-formed UTF-8 sequence at `p` (1 to 4), or 0 when the
// bytes there are not one (no overlong forms, no encoded surrogates, nothing
// above U+10FFFF); `left` is how many bytes remain.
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

// A continuation byte (bit pattern 10xxxxxx) never begins a character.
constexpr bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Well-formed UTF-8 as the Unicode standard defines it.
bool isValidUtf8(std::string_view bytes);

// Decodes the code point starting at `pos` of valid UTF-8 text and advances
// `pos` past it. Returns U+FFFD and advances by one byte on invalid input.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

// Writes the UTF-8 form of `cp` (a scalar value) at `o` and returns the end
// of what it wrote (1 to 4 bytes).
constexpr char* writeUtf8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// writeUtf8 for a code point below U+10000 without a branch on its size,
// for text that mixes scripts (where the branches mispredict): always stores
// three bytes at `o`, of which the first 1 to 3 are the character's, and
// returns the end of the character.
inline char* writeUtf8Bmp(char* o, char32_t cp) {
  const unsigned c = static_cast<unsigned>(cp);
  const bool two = c >= 0x80, three = c >= 0x800;
  const unsigned b0 = three ? (0xE0 | (c >> 12)) : (two ? (0xC0 | (c >> 6)) : c);
  const unsigned b1 = three ? (0x80 | ((c >> 6) & 0x3F)) : (0x80 | (c & 0x3F));
  const unsigned b2 = 0x80 | (c & 0x3F);
  o[0] = static_cast<char>(b0);
  o[1] = static_cast<char>(b1);
  o[2] = static_cast<char>(b2);
  return o + 1 + int(two) + int(three);
}

// Appends the UTF-8 encoding of `cp` to `out`.
void appendUtf8(std::string& out, char32_t cp);

// A copy of `text` in which every byte that does not begin a well-formed
// sequence is replaced by U+FFFD, for showing a message whose bytes are not
// all UTF-8.
std::string replaceInvalidUtf8(std::string_view text);

// The largest k <= limit such that byte k is not a UTF-8 continuation byte
// (or k == size); the prefix of that length ends on a character boundary.
std::size_t cutPoint(std::string_view text, std::size_t limit);

}  // namespace tabulix
