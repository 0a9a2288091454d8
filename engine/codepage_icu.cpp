#include "codepage.h"

#include <unicode/ucnv.h>

#include <memory>

#include "utf8.h"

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

// ICU's Shift-JIS tables are IBM's, which trade three controls around
// (1A -> U+001C, 1C -> U+007F, 7F -> U+001A); in Shift-JIS every byte below
// 80 is its ASCII character, and none of these three is ever the second byte
// of a pair, so trading them back reads each as written.
inline char16_t untraded(char16_t u) {
  return u == 0x1C ? char16_t(0x1A) : u == 0x7F ? char16_t(0x1C) : u == 0x1A ? char16_t(0x7F) : u;
}

// Reads `bytes` through ICU in parts of a fixed size, handing each part of
// UTF-16 to `sink`, so that no buffer of the whole text in UTF-16 is made (a
// file may be 1 GiB). False at the first byte that does not map.
template <class Sink>
bool convert(CodePage page, std::string_view bytes, Sink&& sink) {
  if (page == CodePage::Windows1250 || page == CodePage::Windows1251) {
    for (const char c : bytes) {
      if (undefinedInCodePage(page, static_cast<unsigned char>(c))) return false;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, Closer> converter(ucnv_open(icuName(page), &status));
  if (U_FAILURE(status)) return false;
  // Stop at the first byte that does not map, instead of a substitute.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  constexpr std::size_t kUnits = 16 * 1024;
  UChar part[kUnits];
  const char* source = bytes.data();
  const char* const end = source + bytes.size();
  for (;;) {
    UChar* target = part;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, part + kUnits, &source, end, nullptr, true, &status);
    const std::size_t n = static_cast<std::size_t>(target - part);
    if (page == CodePage::ShiftJIS) {
      for (std::size_t i = 0; i < n; ++i) part[i] = untraded(part[i]);
    }
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    sink(std::u16string_view(reinterpret_cast<const char16_t*>(part), n));
    if (status != U_BUFFER_OVERFLOW_ERROR) return true;
  }
}

}  // namespace

bool canDecodeCodePage(CodePage) { return true; }

bool readsCodePage(CodePage page, std::string_view bytes) {
  return convert(page, bytes, [](std::u16string_view) {});
}

std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char16_t high = 0;  // a pair may be cut between two parts
  const bool read = convert(page, bytes, [&](std::u16string_view units) {
    for (const char16_t u : units) {
      if (high != 0) {
        appendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(u) - 0xDC00));
        high = 0;
      } else if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
      } else {
        appendUtf8(out, u);
      }
    }
  });
  if (!read) return std::nullopt;
  return out;
}

}  // namespace tabulix
