#include "codepage.h"

#include "unicode_tables.h"
#include "utf8.h"

namespace tabulix {

namespace {

using unicode::tables::SingleBytePage;

std::optional<SingleBytePage> singleBytePage(CodePage page) {
  switch (page) {
    case CodePage::Windows1250: return SingleBytePage::Windows1250;
    case CodePage::Windows1251: return SingleBytePage::Windows1251;
    case CodePage::MacRoman: return SingleBytePage::MacRoman;
    case CodePage::ShiftJIS:
    case CodePage::GB18030: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Not MultiByteToWideChar: its tables are the system's own, not ICU's. With
// MB_ERR_INVALID_CHARS it refuses Mac Roman's 0xF0 (ICU: U+F8FF), and Wine's
// GB18030 refuses every four-byte sequence, so the same file would read
// otherwise than on Linux, or not at all. The multi-byte pages are not read
// here: each would need a table of tens of thousands of characters.
bool canDecodeCodePage(CodePage page) { return singleBytePage(page).has_value(); }

bool readsCodePage(CodePage page, std::string_view bytes) {
  const std::optional<SingleBytePage> single = singleBytePage(page);
  if (!single) return false;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (undefinedInCodePage(page, byte)) return false;
    if (byte != 0 && unicode::tables::highByte(*single, byte) == 0) return false;
  }
  return true;
}

std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes) {
  const std::optional<SingleBytePage> single = singleBytePage(page);
  if (!single) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (undefinedInCodePage(page, byte)) return std::nullopt;
    const char16_t unit = unicode::tables::highByte(*single, byte);
    if (unit == 0 && byte != 0) return std::nullopt;
    appendUtf8(out, unit);
  }
  return out;
}

}  // namespace tabulix
