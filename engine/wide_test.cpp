#include "engine/wide.h"

#include <gtest/gtest.h>

namespace tabulix {
namespace {

// Names as the Windows build hands them to the system and gets them back.
TEST(Wide, NamesRoundTripThroughUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"data.csv", u"data.csv"},
      {"caf\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC.csv", u"caf\u00E9\\\u65E5\u672C.csv"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a pair of surrogates
      {"a\xED\xB2\x80" "b", std::u16string{u'a', char16_t(0xDC80), u'b'}},  // a lone one
      {"\xED\xA0\x80", std::u16string{char16_t(0xD800)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
  }
  // Bytes that are no UTF-8 at all (never from a command line) stand out.
  EXPECT_EQ(utf16FromUtf8("a\xFF\xC3"), (std::u16string{u'a', u'\uFFFD', u'\uFFFD'}));
}

TEST(Wide, LongPathForms) {
  struct Case {
    std::u16string full, longForm;
  };
  const Case cases[] = {
      {u"C:\\Data\\x.csv", u"\\\\?\\C:\\Data\\x.csv"},
      {u"\\\\server\\share\\x.csv", u"\\\\?\\UNC\\server\\share\\x.csv"},
      {u"\\\\?\\C:\\x.csv", u"\\\\?\\C:\\x.csv"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(longPathForm(c.full), c.longForm) << utf8FromUtf16(c.full);
}

}  // namespace
}  // namespace tabulix
