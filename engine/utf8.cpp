#include "utf8.h"

#include "simd.h"

namespace tabulix {

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = detail::skipAscii(p, 0, n);
  while (i < n) {
    // A run of characters that are not all ASCII: walk it sequence by
    // sequence until plain ASCII resumes.
    do {
      const std::size_t len = utf8SequenceLength(p + i, n - i);
      if (len == 0) return false;
      i += len;
    } while (i < n && p[i] >= 0x80);
    i = detail::skipAscii(p, i, n);
  }
  return true;
}

char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t len = utf8SequenceLength(p, text.size() - pos);
  switch (len) {
    case 1:
      pos += 1;
      return p[0];
    case 2:
      pos += 2;
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      pos += 3;
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    case 4:
      pos += 4;
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    default:
      pos += 1;
      return 0xFFFD;
  }
}

void appendUtf8(std::string& out, char32_t cp) {
  char buffer[4];
  out.append(buffer, writeUtf8(buffer, cp));
}

std::string replaceInvalidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = utf8SequenceLength(p + i, text.size() - i);
    if (len == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::size_t cutPoint(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t k = limit;
  while (k > 0 && isUtf8Continuation(static_cast<unsigned char>(text[k]))) --k;
  return k;
}

}  // namespace tabulix
