// The Windows build's Unicode tables against ICU, on every code point. With
// TABULIX_UPDATE_UNICODE_TABLES set (scripts/update-unicode-tables) the test
// writes unicode_tables.inc from this machine's ICU instead.
#include "engine/unicode_tables.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tabulix::unicode::tables {
namespace {

constexpr UChar32 kLastCodePoint = 0x10FFFF;

std::string hex(UChar32 cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string mappingTable(const char* name, UChar32 (*map)(UChar32)) {
  std::string out = "constexpr Mapping " + std::string(name) + "[] = {\n";
  int column = 0;
  for (UChar32 cp = 0; cp <= kLastCodePoint; ++cp) {
    const UChar32 to = map(cp);
    if (to == cp) continue;
    out += (column == 0 ? "    " : " ");
    out += "{" + hex(cp) + ", " + hex(to) + "},";
    if (++column == 4) {
      out += "\n";
      column = 0;
    }
  }
  if (column != 0) out += "\n";
  return out + "};\n";
}

std::string whiteSpaceTable() {
  std::string out = "constexpr Range kWhiteSpace[] = {\n";
  for (UChar32 cp = 0; cp <= kLastCodePoint; ++cp) {
    if (!u_isUWhiteSpace(cp)) continue;
    UChar32 last = cp;
    while (last < kLastCodePoint && u_isUWhiteSpace(last + 1)) ++last;
    out += "    {" + hex(cp) + ", " + hex(last) + "},\n";
    cp = last;
  }
  return out + "};\n";
}

UChar32 fold(UChar32 cp) { return u_foldCase(cp, U_FOLD_CASE_DEFAULT); }

TEST(UnicodeTables, EqualToIcuOnEveryCodePoint) {
  const char* update = std::getenv("TABULIX_UPDATE_UNICODE_TABLES");
  if (update != nullptr && *update != '\0') {
    std::ofstream out(update, std::ios::binary);
    out << "// Written by scripts/update-unicode-tables from ICU " U_ICU_VERSION
           " (Unicode " U_UNICODE_VERSION "); do not edit.\n"
        << mappingTable("kSimpleLowerCase", u_tolower) << mappingTable("kSimpleCaseFold", fold)
        << whiteSpaceTable();
    ASSERT_TRUE(out.good()) << update;
    return;
  }
  int differ = 0;
  for (UChar32 cp = 0; cp <= kLastCodePoint && differ < 20; ++cp) {
    const auto c = static_cast<char32_t>(cp);
    const bool same = simpleLowerCase(c) == static_cast<char32_t>(u_tolower(cp)) &&
                      simpleCaseFold(c) == static_cast<char32_t>(fold(cp)) &&
                      whiteSpace(c) == (u_isUWhiteSpace(cp) != 0);
    if (!same) {
      ++differ;
      ADD_FAILURE() << hex(cp) << " differs from ICU " U_ICU_VERSION
                    << "; run scripts/update-unicode-tables";
    }
  }
}

}  // namespace
}  // namespace tabulix::unicode::tables
