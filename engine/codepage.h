// Legacy code pages read exactly, for a text that is none of the five
// encodings: every byte or sequence maps to one character or the text is not
// read at all (nothing is replaced). Linux converts with ICU
// (codepage_icu.cpp); Windows reads the three single-byte pages through
// tables written from ICU and held equal to it byte for byte
// (unicode_tables.h), and does not read the two multi-byte pages, whose
// Windows converters differ from ICU's (see ARCHITECTURE.md, Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tabulix {

enum class CodePage { Windows1250, Windows1251, MacRoman, ShiftJIS, GB18030 };

inline constexpr CodePage kCodePages[] = {CodePage::Windows1250, CodePage::Windows1251,
                                          CodePage::MacRoman, CodePage::ShiftJIS,
                                          CodePage::GB18030};

// The encoding name the document, the page and `--encoding` use
// ("windows1251"), and the name shown to the user ("Windows-1251").
std::string_view codePageName(CodePage page);
std::string_view codePageTitle(CodePage page);
std::optional<CodePage> codePageNamed(std::string_view name);

// Bytes a single-byte page leaves undefined, which ICU's converters (and the
// tables written from them) still read as the C1 control of the same number:
// a file holding one is not in that page, so it is refused like an unmapped
// byte. Mac Roman defines all 256.
constexpr bool undefinedInCodePage(CodePage page, unsigned char byte) {
  switch (page) {
    case CodePage::Windows1250:
      return byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98;
    case CodePage::Windows1251: return byte == 0x98;
    default: return false;
  }
}

// Whether this build reads `page` at all.
bool canDecodeCodePage(CodePage page);

// `bytes` read in `page`, as UTF-8; nothing when a byte does not map (or the
// build does not read the page).
std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes);

// Whether decodeCodePage would read `bytes`, without keeping the text.
bool readsCodePage(CodePage page, std::string_view bytes);

}  // namespace tabulix
