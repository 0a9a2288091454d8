#include "cli/terminal.h"

#include <cstdio>

#include "engine/text.h"

namespace tabulix::cli {

namespace {

// Characters a terminal shows as nothing, or that move or reorder what
// follows: C1 controls; the bidirectional marks, embeddings, overrides and
// isolates; the line and paragraph separators; the zero-width space,
// non-joiner and joiner, the word joiner and the invisible operators, the
// Mongolian vowel separator, and the byte-order mark (zero-width no-break
// space). The page shows the same characters by their codes
// (frontend/src/visible.ts).
bool invisibleControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// On Linux a backslash may stand in a name, where "\x1b" would read as an
// escaped ESC: it is doubled. On Windows it only ever separates folders.
#if defined(_WIN32)
constexpr bool kDoubleBackslash = false;
#else
constexpr bool kDoubleBackslash = true;
#endif

}  // namespace

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char buf[12];
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    const std::size_t length = utf8SequenceLength(bytes + i, text.size() - i);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' && kDoubleBackslash) {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      std::size_t pos = i;
      const char32_t cp = nextCodePoint(text, pos);
      if (invisibleControl(cp)) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace tabulix::cli
