#include "engine/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <utility>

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

TEST(CutPoint, StopsBeforeAContinuationByte) {
  EXPECT_EQ(cutPoint("abc", 5), 3u);
  EXPECT_EQ(cutPoint("ab\xE2\x82\xAC", 3), 2u);
  EXPECT_EQ(cutPoint("ab\xE2\x82\xAC", 2), 2u);
}

// Every writer and the walker agree at each boundary of the sequence
// lengths: what is written is valid, walks back to the same code point, and
// the branch-free writer of the decoder gives the same bytes.
TEST(Utf8, WritersAndWalkerAgreeAtEveryLengthBoundary) {
  for (char32_t cp : {0x0u, 0x41u, 0x7Fu, 0x80u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xD7FFu, 0xE000u,
                      0xFFFDu, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::string appended;
    appendUtf8(appended, cp);
    char buffer[4] = {};
    const std::string written(buffer, writeUtf8(buffer, cp));
    EXPECT_EQ(appended, written) << std::hex << uint32_t(cp);
    EXPECT_TRUE(isValidUtf8(written)) << std::hex << uint32_t(cp);
    std::size_t pos = 0;
    EXPECT_EQ(uint32_t(nextCodePoint(written, pos)), uint32_t(cp)) << std::hex << uint32_t(cp);
    EXPECT_EQ(pos, written.size()) << std::hex << uint32_t(cp);
    if (cp < 0x10000) {
      char three[3] = {};
      EXPECT_EQ(std::string(three, writeUtf8Bmp(three, cp)), written) << std::hex << uint32_t(cp);
    }
  }
}

TEST(Utf8, ReplacingInvalidBytesKeepsEveryWellFormedCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9!", "caf\xEF\xBF\xBD!"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate: three bytes
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // cut short at the end
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replaceInvalidUtf8(in), out) << in;
}

// A long text is validated in parts side by side that begin where
// characters begin. Whatever lies where parts may meet (a character cut in
// two, a stray continuation byte, a byte that is never UTF-8), the answer
// must be the one a walk over the whole text gives.
TEST(Utf8, LongTextsJudgedInPartsAsAWalkOverTheWholeText) {
  auto walk = [](const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = utf8SequenceLength(p + i, text.size() - i);
      if (len == 0) return false;
      i += len;
    }
    return true;
  };
  std::string base;
  std::string text;
  while (text.size() < (std::size_t{8} << 20) + 100) text += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80;";
  ASSERT_TRUE(isValidUtf8(text));
  const std::size_t n = text.size();
  int invalid = 0;
  for (std::size_t parts = 2; parts <= 4; ++parts) {
    for (std::size_t k = 1; k < parts; ++k) {
      for (std::size_t offset = 0; offset < 6; ++offset) {
        const std::size_t at = n / parts * k - 3 + offset;
        const char kept = text[at];
        for (const char bad : {'\x80', '\xFF', '\xC3'}) {
          text[at] = bad;
          const bool expected = walk(text);
          invalid += !expected;
          ASSERT_EQ(isValidUtf8(text), expected) << parts << " " << k << " " << offset << " "
                                                  << int(static_cast<unsigned char>(bad));
        }
        text[at] = kept;
      }
    }
  }
  EXPECT_GT(invalid, 50);
}

}  // namespace
}  // namespace tabulix
