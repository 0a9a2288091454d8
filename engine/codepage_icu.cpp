#include "codepage.h"

#include <unicode/ucnv.h>

#include <memory>

#include "wide.h"

namespace tabulix {

namespace {

const char* icuName(CodePage page) {
  switch (page) {
    case CodePage::Windows1250: return "windows-1250";
    case CodePage::Windows1251: return "windows-1251";
    case CodePage::MacRoman: return "macintosh";
    case CodePage::ShiftJIS: return "Shift_JIS";
    case CodePage::GB18030: return "GB18030";
  }
  return "";
}

struct Closer {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

bool canDecodeCodePage(CodePage) { return true; }

std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes) {
  if (page == CodePage::Windows1250 || page == CodePage::Windows1251) {
    for (const char c : bytes) {
      if (undefinedInCodePage(page, static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, Closer> converter(ucnv_open(icuName(page), &status));
  if (U_FAILURE(status)) return std::nullopt;
  // Stop at the first byte that does not map, instead of a substitute.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Every byte gives at most two UTF-16 units (a character beyond the BMP
  // takes four bytes in GB18030).
  std::u16string units(bytes.size() + 1, u'\0');
  const int32_t length =
      ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                    static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(length));
  if (page == CodePage::ShiftJIS) {
    // ICU's Shift-JIS tables are IBM's, which trade three controls around
    // (1A -> U+001C, 1C -> U+007F, 7F -> U+001A); in Shift-JIS every byte
    // below 80 is its ASCII character, and none of these three is ever the
    // second byte of a pair, so trading them back reads each as written.
    for (char16_t& u : units) {
      if (u == 0x1C) {
        u = 0x1A;
      } else if (u == 0x7F) {
        u = 0x1C;
      } else if (u == 0x1A) {
        u = 0x7F;
      }
    }
  }
  return utf8FromUtf16(units);
}

}  // namespace tabulix
