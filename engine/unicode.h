// The Unicode character properties the engine asks about: the simple
// lower-case mapping, the simple case folding and White_Space. On Linux they
// are ICU's, inlined here so that a call costs what it cost before; on Windows
// they are tables generated from ICU and held equal to it on every code point
// (unicode_tables.h, and ARCHITECTURE.md for why not Windows' own icu.dll).
#pragma once

#if defined(_WIN32)
#include "unicode_tables.h"
#else
#include <unicode/uchar.h>
#endif

namespace tabulix::unicode {

#if defined(_WIN32)
inline char32_t simpleLowerCase(char32_t cp) { return tables::simpleLowerCase(cp); }
inline char32_t simpleCaseFold(char32_t cp) { return tables::simpleCaseFold(cp); }
inline bool whiteSpace(char32_t cp) { return tables::whiteSpace(cp); }
#else
inline char32_t simpleLowerCase(char32_t cp) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}
inline char32_t simpleCaseFold(char32_t cp) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}
inline bool whiteSpace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }
#endif

}  // namespace tabulix::unicode
