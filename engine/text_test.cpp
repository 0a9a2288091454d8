#include "engine/text.h"

#include <gtest/gtest.h>

#include "engine/unicode.h"

namespace tabulix {
namespace {

TEST(WhiteSpace, UnicodeSetTrimmedAtBothEnds) {
  EXPECT_EQ(trimWhiteSpace("\xC2\xA0 x y\xE3\x80\x80\t"), "x y");
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // ZERO WIDTH SPACE stays
  EXPECT_EQ(trimWhiteSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // so does the BOM
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\xA8\xE2\x80\xA9"), "");     // LS and PS
  EXPECT_EQ(trimWhiteSpace("   "), "");
  for (char32_t cp : {0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isWhiteSpace(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  for (char32_t cp : {0x200B, 0xFEFF, 0x180E}) EXPECT_FALSE(isWhiteSpace(cp));
}

TEST(CaseMapping, SimpleLowerAndFold) {
  EXPECT_EQ(simpleLower("ÄBC \xC3\x9F"), "äbc \xC3\x9F");
  EXPECT_EQ(simpleFold("/TMP/Data.CSV"), "/tmp/data.csv");
  EXPECT_EQ(simpleFold("\xE1\xBA\x9E"), "\xC3\x9F");  // capital sharp s folds to ß, not ss
  EXPECT_EQ(simpleLower("a\xFF" "B"), "a\xFF" "b");   // an invalid byte stays as it is
}

// Long ASCII runs take a shortcut; the result must still be what the
// character-by-character mappings give, for every character in a wide range.
TEST(CaseMapping, AsciiShortcutAgreesWithTheCharacterMappings) {
  std::string text, lower, folded;
  for (char32_t cp = 0x01; cp < 0x3000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    appendUtf8(text, cp);
    appendUtf8(lower, unicode::simpleLowerCase(cp));
    appendUtf8(folded, unicode::simpleCaseFold(cp));
  }
  EXPECT_EQ(simpleLower(text), lower);
  EXPECT_EQ(simpleFold(text), folded);
  const std::string longName = std::string(5000, 'N') + "\xC3\x84" + std::string(40, 'Z');
  EXPECT_EQ(simpleLower(longName), std::string(5000, 'n') + "\xC3\xA4" + std::string(40, 'z'));
}

// The same digests from libcrypto (Linux) and CNG (Windows), including an
// empty text and one of many blocks.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string large(std::size_t{3} << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  EXPECT_EQ(sha256Hex(large), "a1feacf0d812ba4d0b0e463ed45bbd583cea1de55c54693116754b30b5794745");
}

TEST(PathExtension, ScansFromTheEnd) {
  EXPECT_EQ(pathExtension("a/b.CSV"), ".csv");
  EXPECT_EQ(pathExtension("archive.d/data"), "");
  EXPECT_EQ(pathExtension("archive.d\\data"), "");
  EXPECT_EQ(pathExtension(".csv"), ".csv");
  EXPECT_EQ(pathExtension("x.csv.bak"), ".bak");
  EXPECT_EQ(pathExtension("none"), "");
}

}  // namespace
}  // namespace tabulix
