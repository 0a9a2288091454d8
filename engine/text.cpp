/*
 * Trims, case-maps and digests UTF-8 text and reads file extensions. simpleLower and simpleFold
 * share one walk, mapCodePoints, which takes ASCII runs in bulk and decodes the rest one code
 * point at a time. The two extension tests rest on pathExtension, so they compare against
 * lower-case names that include the dot.
 */
#include "text.h"

#include <cstring>

#include "digest.h"
#include "simd.h"
#include "unicode.h"


namespace tabulix {

bool isWhiteSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return unicode::whiteSpace(cp);
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!isWhiteSpace(nextCodePoint(text, next))) break;
    start = next;
  }
  // Walk back over trailing white space, one character at a time.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && isUtf8Continuation(static_cast<unsigned char>(text[begin]))) --begin;
    // Decoding again from `begin` must end exactly at `end`. For "x" and E3 80 80, `end` is 4,
    // `begin` falls back to 1 and decoding returns to 4, so the space goes. For "x", a space and a
    // stray 80, decoding the space stops at 2, not 3, so trimming ends and the stray byte stays.
    std::size_t pos = begin;
    const char32_t cp = nextCodePoint(text, pos);
    if (pos != end || !isWhiteSpace(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

namespace {

// Maps every code point through `map`. ASCII runs are copied and lowered
// in place: for ASCII, simple lower-casing and default case folding both
// change only A to Z, so a long header or name costs no per-character call.
template <class Map>
std::string mapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = detail::skipAscii(p, pos, text.size());
    if (run > pos) {
      const std::size_t from = out.size();
      out.append(text.substr(pos, run - pos));
      // Taken only after the append, which may move the buffer: mapped characters can be longer
      // than their sources and outgrow the reserve.
      unsigned char* q = reinterpret_cast<unsigned char*>(out.data()) + from;
      const std::size_t len = out.size() - from;
      for (std::size_t k = 0; k < len; ++k) {  // branch-free, so it vectorises
        // The subtraction wraps as an unsigned byte, so one comparison checks both ends of A to Z.
        // 'C' gives 2, below 26, and gains 32 to become 'c'; '[' gives 26 and '@' gives 255, so
        // both stay.
        q[k] = static_cast<unsigned char>(q[k] + ((static_cast<unsigned char>(q[k] - 'A') < 26) << 5));
      }
      pos = run;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = nextCodePoint(text, pos);
    // The length tells an invalid byte from a real U+FFFD in the text, which takes three bytes and
    // goes through `map`.
    if (cp == 0xFFFD && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
      out.push_back(text[start]);  // an invalid byte stays as it is
      continue;
    }
    appendUtf8(out, map(cp));
  }
  return out;
}

}  // namespace

std::string simpleLower(std::string_view text) {
  return mapCodePoints(text, [](char32_t c) { return unicode::simpleLowerCase(c); });
}

std::string simpleFold(std::string_view text) {
  return mapCodePoints(text, [](char32_t c) { return unicode::simpleCaseFold(c); });
}

std::string sha256Hex(std::string_view bytes) { return hexOf(sha256(bytes)); }

std::string hexOf(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

std::string pathExtension(std::string_view path) {
  // `i` is one past the character looked at, so the unsigned index can count down to 0 without
  // wrapping.
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') {
      std::string ext(path.substr(i - 1));
      for (char& ch : ext) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      return ext;
    }
  }
  return {};
}

bool hasDelimitedTextExtension(std::string_view path) {
  const std::string ext = pathExtension(path);
  for (std::string_view allowed : kDelimitedTextExtensions) {
    if (ext == allowed) return true;
  }
  return false;
}

bool hasWorkbookExtension(std::string_view path) { return pathExtension(path) == ".xlsx"; }

std::string delimitedTextPattern() {
  std::string out;
  for (std::string_view ext : kDelimitedTextExtensions) {
    if (!out.empty()) out += ';';
    out += '*';
    out += ext;
  }
  return out;
}

}  // namespace tabulix
