// The Windows build's Unicode tables against ICU, on every code point and
// every byte of the single-byte code pages. With
// TABULIX_UPDATE_UNICODE_TABLES set (scripts/update-unicode-tables) the test
// writes unicode_tables.inc from this machine's ICU instead.
#include "engine/unicode_tables.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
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
    // Piece by piece: GCC 12 warns of a false overlap in a chain of operator+.
    out += '{';
    out += hex(cp);
    out += ", ";
    out += hex(to);
    out += "},";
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

struct SingleByte {
  SingleBytePage page;
  const char* table;
  const char* icuName;
};
constexpr SingleByte kSingleBytePages[] = {
    {SingleBytePage::Windows1250, "kWindows1250", "windows-1250"},
    {SingleBytePage::Windows1251, "kWindows1251", "windows-1251"},
    {SingleBytePage::MacRoman, "kMacRoman", "macintosh"},
};

// ICU's character for one byte of a code page; 0 where it maps to none.
char16_t icuByte(const char* name, unsigned char byte) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  const char in = static_cast<char>(byte);
  UChar out[4] = {};
  const int32_t n = ucnv_toUChars(converter, out, 4, &in, 1, &status);
  ucnv_close(converter);
  return U_SUCCESS(status) && n == 1 ? out[0] : 0;
}

std::string singleByteTable(const SingleByte& page) {
  std::string out = "constexpr char16_t " + std::string(page.table) + "[128] = {\n";
  for (int b = 0x80; b < 0x100; ++b) {
    out += (b % 8 == 0 ? "    " : " ") + hex(icuByte(page.icuName, static_cast<unsigned char>(b))) + ",";
    if (b % 8 == 7) out += "\n";
  }
  return out + "};\n";
}

TEST(UnicodeTables, EqualToIcuOnEveryCodePoint) {
  const char* update = std::getenv("TABULIX_UPDATE_UNICODE_TABLES");
  if (update != nullptr && *update != '\0') {
    std::ofstream out(update, std::ios::binary);
    out << "// Written by scripts/update-unicode-tables from ICU " U_ICU_VERSION
           " (Unicode " U_UNICODE_VERSION "); do not edit.\n"
        << mappingTable("kSimpleLowerCase", u_tolower) << mappingTable("kSimpleCaseFold", fold)
        << whiteSpaceTable();
    for (const SingleByte& page : kSingleBytePages) out << singleByteTable(page);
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
  for (const SingleByte& page : kSingleBytePages) {
    for (int b = 0; b < 0x100; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      EXPECT_EQ(highByte(page.page, byte), icuByte(page.icuName, byte))
          << page.icuName << " byte " << hex(b) << "; run scripts/update-unicode-tables";
    }
  }
}

}  // namespace
}  // namespace tabulix::unicode::tables
