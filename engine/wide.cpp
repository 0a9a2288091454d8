/*
 * Converts text between UTF-8 and UTF-16 by one forward pass in each direction, and puts Windows
 * paths in long form by their prefix alone. Neither conversion reports failure: malformed bytes
 * turn into U+FFFD, while lone surrogates pass through.
 */
#include "wide.h"

#include "utf8.h"

namespace tabulix {

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t left = text.size() - i;
    // The UTF-8 form of a lone surrogate, which utf8FromUtf16 writes.
    if (left >= 3 && p[i] == 0xED && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF &&
        isUtf8Continuation(p[i + 2])) {
      // For example ED B2 80 gives 0xD000 | 0xC80 | 0 = 0xDC80.
      out.push_back(static_cast<char16_t>(0xD000 | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)));
      i += 3;
      continue;
    }
    // Must come after the surrogate test: utf8SequenceLength rejects that form too, and would
    // leave three U+FFFD in its place.
    if (utf8SequenceLength(p + i, left) == 0) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    const char32_t cp = nextCodePoint(text, i);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    char buf[4];
    out.append(buf, writeUtf8(buf, cp));  // a lone surrogate as its three bytes
  }
  return out;
}

std::u16string longPathForm(std::u16string_view fullPath) {
  // Tested before the share case, since these prefixes also begin with two backslashes.
  if (fullPath.rfind(u"\\\\?\\", 0) == 0 || fullPath.rfind(u"\\\\.\\", 0) == 0) {
    return std::u16string(fullPath);
  }
  if (fullPath.rfind(u"\\\\", 0) == 0) return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
  return u"\\\\?\\" + std::u16string(fullPath);
}

}  // namespace tabulix
