#include "engine/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace tabulix {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii, long enough to use the fast path", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abcdefgh\x80", false},      // lone continuation after a fast block
      {"\xE2\x82", false},          // truncated
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(isValidUtf8(bytes), valid);
}

// ASCII is skipped in blocks: a sequence that straddles a block edge, or a
// bad byte just past one, must be judged exactly as anywhere else.
TEST(Utf8, SequencesAtEveryOffsetOfTheAsciiFastPath) {
  const std::pair<std::string, bool> pieces[] = {
      {"\xC3\xA9", true},         {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
      {"\xC3\xA9\xE2\x82\xAC", true}, {"\x80", false},       {"\xC3", false},
      {"\xE2\x82" "a", false},    {"\xED\xA0\x80", false}, {"\xFF", false},
  };
  for (std::size_t offset = 0; offset < 70; ++offset) {
    for (const auto& [piece, valid] : pieces) {
      const std::string inside = std::string(offset, 'a') + piece + std::string(40, 'b');
      EXPECT_EQ(isValidUtf8(inside), valid) << offset << " " << piece;
      const std::string atEnd = std::string(offset, 'a') + piece;
      EXPECT_EQ(isValidUtf8(atEnd), valid) << offset << " " << piece << " at the end";
    }
  }
}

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
  for (UChar32 cp = 0x01; cp < 0x3000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    appendUtf8(text, static_cast<char32_t>(cp));
    appendUtf8(lower, static_cast<char32_t>(u_tolower(cp)));
    appendUtf8(folded, static_cast<char32_t>(u_foldCase(cp, U_FOLD_CASE_DEFAULT)));
  }
  EXPECT_EQ(simpleLower(text), lower);
  EXPECT_EQ(simpleFold(text), folded);
  const std::string longName = std::string(5000, 'N') + "\xC3\x84" + std::string(40, 'Z');
  EXPECT_EQ(simpleLower(longName), std::string(5000, 'n') + "\xC3\xA4" + std::string(40, 'z'));
}

TEST(CutPoint, StopsBeforeAContinuationByte) {
  EXPECT_EQ(cutPoint("abc", 5), 3u);
  EXPECT_EQ(cutPoint("ab\xE2\x82\xAC", 3), 2u);
  EXPECT_EQ(cutPoint("ab\xE2\x82\xAC", 2), 2u);
}

TEST(Sha256, KnownDigest) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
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
