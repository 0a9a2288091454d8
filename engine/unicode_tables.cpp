/*
 * Answers case mapping, white space and code page lookups from constant tables. The included
 * tables use Mapping and Range, so the include must follow both types.
 */
#include "unicode_tables.h"

#include <algorithm>
#include <iterator>

namespace tabulix::unicode::tables {

namespace {

// One code point whose mapping is not itself.
struct Mapping {
  char32_t from;
  char32_t to;
};

// A run of code points with the White_Space property.
struct Range {
  char32_t first;
  char32_t last;
};

#include "unicode_tables.inc"

template <std::size_t N>
char32_t mapped(const Mapping (&table)[N], char32_t cp) {
  // The binary search needs the table in ascending order of `from`. It finds the first entry not
  // below `cp`; unless that entry is `cp` itself, the code point maps to itself.
  const auto* at = std::lower_bound(std::begin(table), std::end(table), cp,
                                    [](const Mapping& m, char32_t c) { return m.from < c; });
  return at != std::end(table) && at->from == cp ? at->to : cp;
}

}  // namespace

char32_t simpleLowerCase(char32_t cp) { return mapped(kSimpleLowerCase, cp); }

char32_t simpleCaseFold(char32_t cp) { return mapped(kSimpleCaseFold, cp); }

bool whiteSpace(char32_t cp) {
  for (const Range& r : kWhiteSpace) {
    // Ranges ascend, so none after this one can hold `cp`.
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

char16_t highByte(SingleBytePage page, unsigned char byte) {
  if (byte < 0x80) return byte;
  // Bytes 0x80 to 0xFF become indexes 0 to 127.
  const std::size_t i = byte - 0x80u;
  switch (page) {
    case SingleBytePage::Windows1250: return kWindows1250[i];
    case SingleBytePage::Windows1251: return kWindows1251[i];
    case SingleBytePage::MacRoman: return kMacRoman[i];
  }
  return 0;
}

}  // namespace tabulix::unicode::tables
