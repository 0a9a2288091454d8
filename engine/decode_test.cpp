#include "engine/decode.h"

#if !defined(_WIN32)
#include <iconv.h>  // the reference converter, Linux only
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <gtest/gtest.h>

#include <string>

namespace tabulix {
namespace {

std::string bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct DecodeCase {
  const char* name;
  std::string data;
  const char* encoding;
  std::string text;  // expected text on success
  const char* usedName;
  bool confirmed;
  const char* error;  // nullptr on success
};

// Test listings and failures name the case instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTextNameFlagOrError) {
  const DecodeCase& c = GetParam();
  Decoded d = Decode(c.data, c.encoding);
  EXPECT_EQ(d.encoding, c.usedName);
  EXPECT_EQ(d.confirmed, c.confirmed);
  if (c.error == nullptr) {
    ASSERT_TRUE(d.ok()) << d.error->message();
    EXPECT_EQ(std::string(d.text), c.text);
  } else {
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error->message(), c.error);
    EXPECT_TRUE(d.text.empty());
  }
}

const char* kInvalidUtf8 =
    "Invalid UTF-8 bytes. Choose the source encoding explicitly; invalid bytes are never replaced "
    "silently";
const char* kNul = "NUL characters detected. Choose the correct encoding or a delimited text file";
const char* kUnpaired = "UTF-16 contains an unpaired surrogate";
const char* kUtf32 = "UTF-32 is not supported; convert it explicitly in another tool";
const char* kUndefined1252 =
    "Undefined Windows-1252 bytes detected. This encoding cannot safely represent the input";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    testing::Values(
        DecodeCase{"EmptyAuto", "", "auto", "", "utf8", true, nullptr},
        DecodeCase{"EmptyName", "a", "", "a", "utf8", true, nullptr},
        DecodeCase{"Utf8BomDetected", "\xEF\xBB\xBFx;y", "auto", "x;y", "utf8bom", true, nullptr},
        DecodeCase{"OnlyOneBomRemoved", "\xEF\xBB\xBF\xEF\xBB\xBFx", "utf8", "\xEF\xBB\xBFx", "utf8",
                   true, nullptr},
        DecodeCase{"Utf8BomWithoutMark", "abc", "utf8bom", "abc", "utf8bom", true, nullptr},
        DecodeCase{"Utf16LeBomAlone", "\xFF\xFE", "auto", "", "utf16le", true, nullptr},
        DecodeCase{"Utf16BeBom", bytes({0xFE, 0xFF, 0, 'h', 0, 'i'}), "auto", "hi", "utf16be", true,
                   nullptr},
        // Valid UTF-8, but the UTF-16 test comes first.
        DecodeCase{"Utf16GuessBeforeUtf8", bytes({0x61, 0, 0x62, 0}), "auto", "ab", "utf16le", false,
                   nullptr},
        DecodeCase{"Utf16BeGuess", bytes({0, 0x61, 0, 0x62}), "auto", "ab", "utf16be", false,
                   nullptr},
        // Exactly half the high bytes zero is not more than half: UTF-8, then the NUL guard.
        DecodeCase{"HalfZeroIsUtf8ThenNul", bytes({0x61, 0, 0x62, 0x63}), "auto", "", "utf8", true,
                   kNul},
        DecodeCase{"ThreeBytesNeverUtf16", bytes({0x61, 0, 0x62}), "auto", "", "utf8", true, kNul},
        DecodeCase{"Windows1252Fallback", bytes({0x63, 0x61, 0x66, 0xE9}), "auto", "caf\xC3\xA9",
                   "windows1252", false, nullptr},
        DecodeCase{"Windows1252Euro", bytes({0x80, 0x9F}), "windows1252", "\xE2\x82\xAC\xC5\xB8",
                   "windows1252", true, nullptr},
        DecodeCase{"Windows1252UndefinedAuto", bytes({0x63, 0x81, 0xE9}), "auto", "", "windows1252",
                   false, kUndefined1252},
        DecodeCase{"UndefinedWinsOverNul", bytes({0, 0x9D}), "windows1252", "", "windows1252", true,
                   kUndefined1252},
        DecodeCase{"Utf32LeRefusedEvenWhenChosen", bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}),
                   "utf16le", "", "", false, kUtf32},
        DecodeCase{"Utf32Be", bytes({0, 0, 0xFE, 0xFF}), "auto", "", "", false, kUtf32},
        DecodeCase{"CapitalNameUnsupported", "a", "UTF8", "", "UTF8", false,
                   "Unsupported source encoding"},
        DecodeCase{"InvalidUtf8Explicit", bytes({'a', 0xC3}), "utf8", "", "utf8", true, kInvalidUtf8},
        DecodeCase{"OverlongRefused", bytes({0xC0, 0xAF}), "utf8", "", "utf8", true, kInvalidUtf8},
        DecodeCase{"EncodedSurrogateRefused", bytes({0xED, 0xA0, 0x80}), "utf8", "", "utf8", true,
                   kInvalidUtf8},
        DecodeCase{"AboveMaxRefused", bytes({0xF4, 0x90, 0x80, 0x80}), "utf8", "", "utf8", true,
                   kInvalidUtf8},
        DecodeCase{"Utf16OddLength", bytes({'a', 0, 'b'}), "utf16le", "", "utf16le", true,
                   "UTF-16 has an incomplete code unit"},
        DecodeCase{"HighSurrogateBeforeLetter", bytes({0x00, 0xD8, 0x41, 0x00}), "utf16le", "",
                   "utf16le", true, kUnpaired},
        DecodeCase{"LoneLowSurrogate", bytes({0x00, 0xDC}), "utf16le", "", "utf16le", true,
                   kUnpaired},
        DecodeCase{"HighSurrogateAtEnd", bytes({'a', 0, 0x3D, 0xD8}), "utf16le", "", "utf16le", true,
                   kUnpaired},
        DecodeCase{"SurrogatePair", bytes({0x3D, 0xD8, 0x00, 0xDE}), "utf16le",
                   "\xF0\x9F\x98\x80", "utf16le", true, nullptr},
        // A mark of the other byte order is text (U+FFFE), not removed.
        DecodeCase{"OtherOrderMarkKept", bytes({0xFE, 0xFF, 'a', 0}), "utf16le", "\xEF\xBF\xBE" "a",
                   "utf16le", true, nullptr},
        DecodeCase{"Utf16Nul", bytes({'a', 0, 0, 0}), "utf16le", "", "utf16le", true, kNul},
        // The legacy pages, chosen by name: read exactly or refused whole.
        DecodeCase{"Windows1251", "\xD2\xE8\xEF;\xB8", "windows1251", "Тип;ё", "windows1251", true,
                   nullptr},
        // ICU reads 98 as the control U+0098; the page leaves it undefined.
        DecodeCase{"Windows1251Undefined98", "\xD2\x98", "windows1251", "", "windows1251", true,
                   "Undefined Windows-1251 bytes detected. This encoding cannot safely represent "
                   "the input"},
        DecodeCase{"Windows1250Undefined83", "\xE8\x83", "windows1250", "", "windows1250", true,
                   "Undefined Windows-1250 bytes detected. This encoding cannot safely represent "
                   "the input"},
        DecodeCase{"MacRomanAllBytesDefined", "caf\x8E\xF0", "macroman", "café\uF8FF", "macroman", true,
                   nullptr},
        DecodeCase{"LegacyPageNul", std::string("\xD2\0", 2), "windows1251", "", "windows1251", true,
                   kNul},
        DecodeCase{"LegacyNameInCapitals", "a", "Windows1251", "", "Windows1251", false,
                   "Unsupported source encoding"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The multi-byte pages: read through ICU on Linux, not read at all by the
// Windows build (whose converters differ from ICU's).
TEST(Decode, MultiBytePagesReadExactlyOrSayWhy) {
  struct Case {
    const char* encoding;
    std::string data;
    std::string text;      // on Linux
    const char* refusal;   // on Linux, for a byte that does not map
  };
  const Case cases[] = {
      {"shiftjis", "\x93\xFA\x96\x7B,\xB6\xC0", "日本,ｶﾀ", nullptr},
      // Three controls ICU's tables trade around read as written.
      {"shiftjis", "\x1A\x1C\x7F", "\x1A\x1C\x7F", nullptr},
      {"shiftjis", "\x93\xFA\x93", "",
       "Undefined Shift-JIS bytes detected. This encoding cannot safely represent the input"},
      {"gb18030", "\xD6\xD0\xCE\xC4;\x94\x39\xFC\x36", "中文;\U0001F600", nullptr},
      {"gb18030", "\xD6\xD0\xFF", "",
       "Undefined GB18030 bytes detected. This encoding cannot safely represent the input"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.data, c.encoding);
    EXPECT_EQ(d.encoding, c.encoding);
    EXPECT_TRUE(d.confirmed);
#if defined(_WIN32)
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error->message(), std::string("This build of Tabulix does not read ") +
                                      (c.encoding == std::string("shiftjis") ? "Shift-JIS" : "GB18030") +
                                      "; convert the file to UTF-8 in another tool");
#else
    if (c.refusal == nullptr) {
      ASSERT_TRUE(d.ok()) << d.error->message();
      EXPECT_EQ(std::string(d.text), c.text);
    } else {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error->message(), c.refusal);
    }
#endif
  }
}

// Whether a code page may read the bytes is known wherever one could: under
// detection's last rule and for a page or UTF-8 chosen by name, never for
// bytes a Unicode form reads.
TEST(Decode, SaysWhenOnlyACodePageCanReadTheBytes) {
  const std::string cyrillic = "\xD2\xE8\xEF;\xF1\xF7\xE5\xF2\xE0";
  for (const char* name : {"auto", "windows1252", "windows1251", "utf8", "gb18030"}) {
    EXPECT_TRUE(Decode(cyrillic, name).legacyBytes) << name;
  }
  EXPECT_FALSE(Decode("\xEF\xBB\xBF\xD2", "utf8").legacyBytes);  // a UTF-8 mark
  EXPECT_FALSE(Decode("Тип", "auto").legacyBytes);
  EXPECT_FALSE(Decode("Тип", "windows1251").legacyBytes);
  EXPECT_FALSE(Decode(cyrillic, "utf16le").legacyBytes);
}

// UTF-16 code units of `units` in the given byte order.
std::string utf16(const std::u16string& units, bool le) {
  std::string out;
  for (char16_t u : units) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += le ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// Runs of ASCII are converted eight code units at a time: every kind of unit
// must decode (or be refused) the same at every position around those blocks.
TEST(Decode, Utf16AtEveryOffsetAroundAsciiBlocks) {
  struct Piece {
    std::u16string units;
    std::string utf8;  // the text when accepted
    const char* error;
  };
  const Piece pieces[] = {
      {u"\u00E9", "\xC3\xA9", nullptr},
      {u"\u20AC", "\xE2\x82\xAC", nullptr},
      {u"\U0001F600", "\xF0\x9F\x98\x80", nullptr},
      {u"\u007F", "\x7F", nullptr},
      {u"\u0080", "\xC2\x80", nullptr},
      {std::u16string(1, u'\0'), "", kNul},
      {std::u16string(1, char16_t(0xD83D)) + u"A", "", kUnpaired},
      {std::u16string(1, char16_t(0xDE00)), "", kUnpaired},
  };
  for (bool le : {true, false}) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      for (const Piece& piece : pieces) {
        const std::u16string before(offset, u'a');
        const std::u16string after(offset % 3 == 0 ? 0 : 11, u'b');
        const std::string data = utf16(before + piece.units + after, le);
        Decoded d = Decode(data, le ? "utf16le" : "utf16be");
        if (piece.error == nullptr) {
          ASSERT_TRUE(d.ok()) << offset << " " << d.error->message();
          EXPECT_EQ(std::string(d.text), std::string(offset, 'a') + piece.utf8 +
                                             std::string(after.size(), 'b'))
              << offset;
        } else {
          ASSERT_FALSE(d.ok()) << offset;
          EXPECT_EQ(d.error->message(), piece.error) << offset << (le ? " le" : " be");
        }
      }
    }
  }
  // An unpaired surrogate after a NUL still reports the surrogate.
  EXPECT_EQ(Decode(utf16(std::u16string(20, u'x') + u'\0' + char16_t(0xDC00), true), "utf16le")
                .error->message(),
            kUnpaired);
  // A high surrogate as the very last unit of a long text.
  EXPECT_EQ(Decode(utf16(std::u16string(16, u'x') + char16_t(0xD800), true), "utf16le")
                .error->message(),
            kUnpaired);
}

TEST(Decode, Windows1252AtEveryOffsetAroundAsciiBlocks) {
  for (std::size_t offset = 0; offset < 40; ++offset) {
    const std::string pad(offset, 'a');
    const std::string tail(offset % 2 == 0 ? 0 : 17, 'z');
    Decoded d = Decode(pad + "\x80\xE9\x83" + tail, "windows1252");
    ASSERT_TRUE(d.ok()) << offset;
    EXPECT_EQ(std::string(d.text), pad + "\xE2\x82\xAC\xC3\xA9\xC6\x92" + tail) << offset;
    EXPECT_EQ(Decode(pad + std::string(1, '\0') + tail, "windows1252").error->message(), kNul);
    EXPECT_EQ(Decode(pad + "\x8D" + tail, "windows1252").error->message(), kUndefined1252);
    // An undefined byte after a NUL still refuses the input as undefined.
    EXPECT_EQ(Decode(pad + std::string(1, '\0') + tail + "\x90", "windows1252").error->message(),
              kUndefined1252);
  }
  // Every byte from A0 to FF is the code point of the same number.
  std::string latin;
  std::string expected;
  for (int b = 0xA0; b <= 0xFF; ++b) {
    latin.push_back(static_cast<char>(b));
    expected += static_cast<char>(0xC0 | (b >> 6));
    expected += static_cast<char>(0x80 | (b & 0x3F));
  }
  EXPECT_EQ(std::string(Decode(latin, "windows1252").text), expected);
}

#if !defined(_WIN32)
// The code page table checked byte by byte against the C library's own
// converter, which also refuses the five undefined bytes.
TEST(Decode, Windows1252MatchesTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  // Debian's C library always carries it; a system without it fails here.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library has no WINDOWS-1252 converter";
  for (int b = 1; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char outBuf[8] = {};
    char* inPtr = in;
    char* outPtr = outBuf;
    std::size_t inLeft = 1, outLeft = sizeof outBuf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    // Sixteen bytes before it, so the block path sees the byte too.
    const std::string data = std::string(16, 'a') + std::string(1, in[0]);
    Decoded d = Decode(data, "windows1252");
    if (converted) {
      ASSERT_TRUE(d.ok()) << std::hex << b;
      EXPECT_EQ(std::string(d.text), std::string(16, 'a') + std::string(outBuf, outPtr)) << std::hex << b;
    } else {
      ASSERT_FALSE(d.ok()) << std::hex << b;
      EXPECT_EQ(d.error->message(), kUndefined1252) << std::hex << b;
    }
  }
  iconv_close(cd);
}
#endif

// The bytes of a 1 GiB file and one past it, as untouched zero pages: the
// guard sees only the size, and what passes it reads as NUL characters.
TEST(Decode, SizeGuardHoldsForEveryCaller) {
  const std::size_t limit = static_cast<std::size_t>(kMaxFileBytes);
#if defined(_WIN32)
  void* pages = ::VirtualAlloc(nullptr, limit + 1, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  ASSERT_NE(pages, nullptr);
#else
  void* pages = ::mmap(nullptr, limit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
#endif
  const char* zeros = static_cast<const char*>(pages);

  Decoded over = Decode(std::string_view(zeros, limit + 1), "utf8");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error->message(), "Tabulix supports files up to 1 GiB. No file was changed");
  EXPECT_EQ(over.encoding, "");
  EXPECT_FALSE(over.confirmed);

  Decoded exact = Decode(std::string_view(zeros, limit), "utf8");
  ASSERT_FALSE(exact.ok());
  EXPECT_EQ(exact.error->message(), kNul);
  EXPECT_EQ(exact.encoding, "utf8");
#if defined(_WIN32)
  ::VirtualFree(pages, 0, MEM_RELEASE);
#else
  ::munmap(pages, limit + 1);
#endif
}

TEST(Decode, NoBufferAtAllIsEmptyText) {
  for (const char* name : {"auto", "utf8", "utf8bom", "utf16le", "utf16be", "windows1252"}) {
    Decoded d = Decode(std::string_view(), name);
    ASSERT_TRUE(d.ok()) << name;
    EXPECT_TRUE(d.text.empty()) << name;
  }
}

TEST(Decode, Utf8TextIsAViewOfTheInput) {
  const std::string data = "\xEF\xBB\xBFid;name\r\n1;x\r\n";
  Decoded d = Decode(data, "auto");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.text.data(), data.data() + 3);
  EXPECT_EQ(d.converted, nullptr);
}

TEST(LooksUtf16, ThresholdsAreStrict) {
  // 4 units, 3 with a zero high byte: 4*3 > 8 and no zero low byte.
  EXPECT_TRUE(looksUTF16(bytes({'a', 0, 'b', 0, 'c', 0, 0x20, 0xAC}), true));
  // 2 of 4 zero high bytes: 4*2 is not > 8.
  EXPECT_FALSE(looksUTF16(bytes({'a', 0, 'b', 0, 'c', 1, 'd', 1}), true));
  // Too many zero low bytes: 10*Z_low must be below W.
  EXPECT_FALSE(looksUTF16(bytes({'a', 0, 'b', 0, 0, 0, 'c', 0}), true));
  EXPECT_FALSE(looksUTF16(bytes({'a', 0, 'b', 0, 'c'}), true));  // odd
  EXPECT_FALSE(looksUTF16(bytes({'a', 0}), true));               // short
  // Only the first 4,096 bytes count.
  std::string window;
  for (int i = 0; i < 2048; ++i) window += std::string("a\0", 2);
  EXPECT_TRUE(looksUTF16(window + std::string(4096, 'x'), true));
}

TEST(LineStyle, NamesTheKindsThatOccur) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb\r\n", "CRLF"}, {"a\nb\r\n", "Mixed"}, {"\r\r\n", "Mixed"}, {"a\rb", "CR"},
      {"a\nb", "LF"},         {"abc", "None"},       {"", "None"},        {"\"x\ny\"\r\n", "Mixed"},
  };
  for (auto [text, style] : cases) EXPECT_EQ(lineStyle(text), style) << text;
  EXPECT_EQ(lineStyle(std::string_view()), "None");  // no text at all, not even a buffer
}

// The style is judged in 64-byte blocks: a pair split between two blocks,
// a lone CR as the last byte of a block or of the text, and breaks far from
// the start must all count as they would byte by byte.
TEST(LineStyle, BreaksAtEveryPositionAcrossBlocks) {
  for (std::size_t pos = 0; pos < 140; ++pos) {
    std::string text(150, 'x');
    text[pos] = '\r';
    text[pos + 1] = '\n';
    EXPECT_EQ(lineStyle(text), "CRLF") << pos;
    text[pos + 1] = 'x';
    EXPECT_EQ(lineStyle(text), "CR") << pos;
    EXPECT_EQ(lineStyle(text.substr(0, pos + 1)), "CR") << pos;  // CR as the very last byte
    text[pos] = '\n';
    EXPECT_EQ(lineStyle(text), "LF") << pos;
    // An LF-only text with one CR LF pair far away is mixed.
    text[pos] = 'x';
    for (std::size_t i = 0; i < text.size(); i += 37) text[i] = '\n';
    text[pos] = '\r';
    text[pos + 1] = '\n';
    EXPECT_EQ(lineStyle(text), "Mixed") << pos;
  }
  std::string many;
  for (int i = 0; i < 500; ++i) many += "a,b\r\n";
  EXPECT_EQ(lineStyle(many), "CRLF");
  EXPECT_EQ(lineStyle(many + "\r"), "Mixed");
  EXPECT_EQ(lineStyle("\r" + many), "Mixed");
}

}  // namespace
}  // namespace tabulix
