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
  // Bytes the pages leave undefined, which ICU's tables read as C1 controls.
  for (const unsigned char b : {0x81, 0x83, 0x88, 0x90, 0x98}) {
    EXPECT_EQ(decodeCodePage(CodePage::Windows1250, std::string("a") + char(b)), std::nullopt) << int(b);
  }
  EXPECT_EQ(decodeCodePage(CodePage::Windows1251, "\xD2\x98"), std::nullopt);
  for (const Case& c : singleByte) {
    ASSERT_TRUE(canDecodeCodePage(c.page));
    EXPECT_EQ(decodeCodePage(c.page, c.bytes), c.text) << c.bytes;
  }
  const Case multiByte[] = {
      {CodePage::ShiftJIS, "\x93\xFA\x96\x7B", "日本"},
      {CodePage::ShiftJIS, "\x93", std::nullopt},  // cut inside a character
      {CodePage::GB18030, "\xD6\xD0\xCE\xC4", "中文"},
      {CodePage::GB18030, "\x94\x39\xFC\x36", "\U0001F600"},  // four bytes
      // IBM's tables trade 1A, 1C and 7F around; each reads as written.
      {CodePage::ShiftJIS, "\x1A\x1C\x7F\x93\xFA", "\x1A\x1C\x7F日"},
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

#if !defined(_WIN32)
// ICU's text comes in parts of 16,384 units: a pair of surrogates cut
// between two parts still reads as its one character, and a byte that does
// not map past the first part still refuses the whole text.
TEST(CodePage, ReadsPastThePartsICUHandsOver) {
  std::string bytes = "a", text = "a";
  for (int i = 0; i < 10000; ++i) {
    bytes += "\x94\x39\xFC\x36";
    text += "\U0001F600";
  }
  EXPECT_EQ(decodeCodePage(CodePage::GB18030, bytes), text);
  EXPECT_TRUE(readsCodePage(CodePage::GB18030, bytes));
  EXPECT_FALSE(readsCodePage(CodePage::GB18030, bytes + "\xFF"));
  EXPECT_EQ(decodeCodePage(CodePage::GB18030, bytes + "\xFF"), std::nullopt);
}
#endif

// The names the document, the page and tabulix-cli use, both ways.
TEST(CodePage, NamesReadBack) {
  for (const CodePage page : kCodePages) EXPECT_EQ(codePageNamed(codePageName(page)), page);
  EXPECT_EQ(codePageNamed("windows1252"), std::nullopt);  // read by the decoder's own table
  EXPECT_EQ(codePageNamed("Windows1251"), std::nullopt);
}

}  // namespace
}  // namespace tabulix
