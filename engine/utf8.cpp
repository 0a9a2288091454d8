#include "utf8.h"

#include <array>

#include "parallel.h"
#include "simd.h"

namespace tabulix {

namespace {

// Whether the characters that begin in [i, end) are well formed; `n` is the
// size of the whole text, which a character beginning before `end` may not
// reach past `end` when a character begins there.
bool validRange(const unsigned char* p, std::size_t i, std::size_t end, std::size_t n) {
  i = detail::skipAscii(p, i, end);
  while (i < end) {
    // A run of characters that are not all ASCII: walk it sequence by
    // sequence until plain ASCII resumes.
    do {
      const std::size_t len = utf8SequenceLength(p + i, n - i);
      if (len == 0) return false;
      i += len;
    } while (i < end && p[i] >= 0x80);
    i = detail::skipAscii(p, i, end);
  }
  return true;
}

// Below this many bytes a part costs more to start than it saves.
constexpr std::size_t kBytesPerPart = std::size_t{2} << 20;

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t parts = partsFor(n, kBytesPerPart);
  if (parts == 1) return validRange(p, 0, n, n);
  // Parts side by side, each beginning where a character begins: a nominal
  // boundary moves back over at most three continuation bytes (a fourth in
  // a row is never well formed).
  std::array<std::size_t, kMaxParts + 1> start{};
  start[parts] = n;
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = n / parts * k;
    for (int back = 0; back < 3 && isUtf8Continuation(p[at]); ++back) --at;
    if (isUtf8Continuation(p[at])) return false;
    start[k] = at;
  }
  std::array<bool, kMaxParts> valid{};
  runParts(parts, [&](std::size_t k) { valid[k] = validRange(p, start[k], start[k + 1], n); });
  for (std::size_t k = 0; k < parts; ++k) {
    if (!valid[k]) return false;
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
