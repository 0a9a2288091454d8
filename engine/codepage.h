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

// Whether this build reads `page` at all.
bool canDecodeCodePage(CodePage page);

// `bytes` read in `page`, as UTF-8; nothing when a byte does not map (or the
// build does not read the page).
std::optional<std::string> decodeCodePage(CodePage page, std::string_view bytes);

}  // namespace tabulix
