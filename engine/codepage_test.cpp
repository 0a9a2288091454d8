#include "engine/codepage.h"

#include <gtest/gtest.h>

namespace tabulix {
namespace {

struct Case {
  CodePage page;
  std::string bytes;
  std::optional<std::string> text;  // none: refused
};

// What a file in each page reads as on each system, and the bytes that
// refuse it.
TEST(CodePage, ReadsEachPageExactlyOrNotAtAll) {
  const Case singleByte[] = {
      {CodePage::Windows1251, "\xD2\xE8\xEF \xF1\xF7\xE5\xF2\xE0", "Тип счета"},
      {CodePage::Windows1250, "P\xF8\xED" "li\x9A \x9Elu\x9Dou\xE8k\xFD", "Příliš žluťoučký"},
      {CodePage::MacRoman, "caf\x8E \xA5\xF0", "café •\uF8FF"},
      {CodePage::Windows1250, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : singleByte) {
    ASSERT_TRUE(canDecodeCodePage(c.page));
    EXPECT_EQ(decodeCodePage(c.page, c.bytes), c.text) << c.bytes;
  }
  const Case multiByte[] = {
      {CodePage::ShiftJIS, "\x93\xFA\x96\x7B", "日本"},
      {CodePage::ShiftJIS, "\x93", std::nullopt},  // cut inside a character
      {CodePage::GB18030, "\xD6\xD0\xCE\xC4", "中文"},
      {CodePage::GB18030, "\x94\x39\xFC\x36", "\U0001F600"},  // four bytes
  };
  for (const Case& c : multiByte) {
#if defined(_WIN32)
    EXPECT_FALSE(canDecodeCodePage(c.page));
    EXPECT_EQ(decodeCodePage(c.page, c.bytes), std::nullopt);
#else
    EXPECT_EQ(decodeCodePage(c.page, c.bytes), c.text) << c.bytes;
#endif
  }
}

}  // namespace
}  // namespace tabulix
