#include "encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "parse.h"

namespace tabulix {
namespace {

const ExportOptions kCommaLF{"utf8", ",", "\n"};
const ExportOptions kCommaCRLF{"utf8", ",", "\r\n"};

Records rowsOf(const std::vector<std::vector<std::string>>& records,
               std::vector<std::string>& keep) {
  keep.clear();
  for (const auto& record : records) keep.insert(keep.end(), record.begin(), record.end());
  Records rows;
  std::size_t k = 0;
  for (const auto& record : records) {
    std::vector<std::string_view> cells;
    for (std::size_t i = 0; i < record.size(); ++i) cells.emplace_back(keep[k++]);
    rows.add(cells, 0);
  }
  return rows;
}

std::string encoded(const std::vector<std::vector<std::string>>& records,
                    const ExportOptions& options) {
  std::vector<std::string> keep;
  keep.reserve(64);
  return Encode(rowsOf(records, keep), options);
}

TEST(ValidateExport, AcceptsTheEightCombinations) {
  for (const char* encoding : {"utf8", "utf8bom"}) {
    for (const char* delimiter : {",", ";", "\t", "|"}) {
      for (const char* lineEnding : {"\r\n", "\n"}) {
        EXPECT_TRUE(ValidateExport({encoding, delimiter, lineEnding}).ok())
            << encoding << " " << delimiter;
      }
    }
  }
}

TEST(ValidateExport, ReportsOnlyTheFirstInvalidOption) {
  struct Case {
    ExportOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{"utf16le", ",", "\r\n"}, "Choose UTF-8 or UTF-8 BOM"},
      {{"UTF8", ",", "\r\n"}, "Choose UTF-8 or UTF-8 BOM"},
      {{"", ",", "\r\n"}, "Choose UTF-8 or UTF-8 BOM"},
      {{"utf8", "x", "\r\n"}, "Unsupported output delimiter"},
      {{"utf8", "", "\n"}, "Unsupported output delimiter"},
      {{"utf8", ",,", "\n"}, "Unsupported output delimiter"},
      {{"utf8", " ,", "\n"}, "Unsupported output delimiter"},
      {{"utf8", ",", "\r"}, "Choose CRLF or LF"},
      {{"utf8", ",", ""}, "Choose CRLF or LF"},
      {{"utf8", ",", "\n\r"}, "Choose CRLF or LF"},
      {{"utf8", ",", "CRLF"}, "Choose CRLF or LF"},
      {{"utf16le", "x", "\r"}, "Choose UTF-8 or UTF-8 BOM"},
      {{"utf8bom", "x", "\r"}, "Unsupported output delimiter"},
  };
  for (const Case& c : cases) {
    Status s = ValidateExport(c.options);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.message(), c.message);
  }
}

TEST(Encode, WritesRecordsByTheQuotingRule) {
  struct Case {
    std::vector<std::vector<std::string>> records;
    ExportOptions options;
    std::string bytes;
  };
  const ExportOptions semicolon{"utf8", ";", "\n"};
  const Case cases[] = {
      {{{"a", "b", "c"}}, kCommaLF, "a,b,c\n"},
      {{{"a", "b", "c"}}, {"utf8bom", ",", "\r\n"}, "\xEF\xBB\xBF" "a,b,c\r\n"},
      {{{"a\"b"}}, kCommaLF, "\"a\"\"b\"\n"},
      {{{"\"\""}}, kCommaLF, "\"\"\"\"\"\"\n"},
      {{{"a,b", "c"}}, kCommaLF, "\"a,b\",c\n"},
      {{{"a,b", "c;d"}}, semicolon, "a,b;\"c;d\"\n"},
      {{{"a|b", "c\td"}}, kCommaLF, "a|b,c\td\n"},
      {{{"x", "a|b"}}, {"utf8", "|", "\n"}, "x|\"a|b\"\n"},
      {{{"x", "a\tb"}}, {"utf8", "\t", "\n"}, "x\t\"a\tb\"\n"},
      // A line break inside a cell is kept as it is; the chosen line ending
      // applies to the ends of records only.
      {{{"a\r\nb", "c"}}, kCommaLF, "\"a\r\nb\",c\n"},
      {{{"a\nb"}}, kCommaCRLF, "\"a\nb\"\r\n"},
      {{{"a\rb"}}, kCommaLF, "\"a\rb\"\n"},
      // The preserved blank line and empty fields.
      {{{""}}, kCommaCRLF, "\"\"\r\n"},
      {{{"", "", ""}}, kCommaCRLF, ",,\r\n"},
      {{{"", "x"}}, kCommaLF, ",x\n"},
      {{{}}, kCommaCRLF, "\r\n"},
      // An apostrophe is no trigger.
      {{{"'=SUM(A1)", "it's"}}, kCommaLF, "'=SUM(A1),it's\n"},
      {{{"a", "b"}, {"c"}, {""}, {"d", "e", "f"}}, kCommaCRLF, "a,b\r\nc\r\n\"\"\r\nd,e,f\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.records, c.options), c.bytes) << c.bytes;
  }
}

TEST(Encode, QuotesFieldsWithOuterUnicodeWhiteSpace) {
  struct Case {
    std::string field;
    bool quoted;
  };
  const Case cases[] = {
      {" a", true},
      {"a ", true},
      {" ", true},
      {"\ta", true},
      {"a\t", true},
      {"\va", true},
      {"a\f", true},
      {"\xC2\xA0" "a", true},              // NO-BREAK SPACE in front
      {"a\xC2\xA0", true},                 // and behind
      {"\xE3\x80\x80" "a", true},          // IDEOGRAPHIC SPACE in front
      {"a\xE3\x80\x80", true},             // and behind
      {"\xC2\x85" "a", true},              // NEXT LINE
      {"a\xE2\x80\xAF", true},             // NARROW NO-BREAK SPACE
      {"\xE2\x80\x80" "a", true},          // EN QUAD
      {"a\xE2\x80\xA8", true},             // LINE SEPARATOR
      {"a b", false},                      // inner white space only
      {"a\xC2\xA0" "b", false},
      {"\xE2\x80\x8B" "a", false},         // ZERO WIDTH SPACE is not white space
      {"\xEF\xBB\xBF" "a", false},         // nor is the byte-order mark
      {"a\xC3\xA9", false},                // an ordinary character behind
      {"\xC3\xA9", false},
      {"\xE6\x97\xA5\xE6\x9C\xAC", false},
  };
  for (const Case& c : cases) {
    const std::string want = c.quoted ? "x,\"" + c.field + "\"\n" : "x," + c.field + "\n";
    EXPECT_EQ(encoded({{"x", c.field}}, kCommaLF), want) << c.field;
  }
}

TEST(Encode, FindsEveryTriggerAtEveryPositionOfLongFields) {
  // Fields are searched eight bytes at a time: a trigger must be found in
  // every position, the last partial block included, and every quote doubled.
  for (std::size_t length : {8u, 9u, 15u, 16u, 17u, 31u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char trigger : {'"', '\r', '\n', ';'}) {
        std::string field(length, 'x');
        field[at] = trigger;
        std::string want = "\"";
        for (char c : field) {
          want += c;
          if (c == '"') want += '"';
        }
        want += "\"\n";
        EXPECT_EQ(encoded({{field}}, {"utf8", ";", "\n"}), want) << length << " " << at;
      }
      // The other delimiters are ordinary bytes.
      std::string field(length, 'x');
      field[at] = ',';
      EXPECT_EQ(encoded({{field}}, {"utf8", ";", "\n"}), field + "\n");
    }
  }
  const std::string quotes(20, '"');
  EXPECT_EQ(encoded({{quotes}}, kCommaLF), "\"" + std::string(40, '"') + "\"\n");
  // Bytes above 0x7F next to the triggers' values are not mistaken for them.
  const std::string high = "\xA2\x8D\x8A\xA3\xAC\xBB\xA1\xA2\x8D\x8A";
  EXPECT_EQ(encoded({{"a" + high + "b"}}, kCommaLF), "a" + high + "b\n");
}

// Fields cut from one text, one byte apart, as the parser gives them: the
// quoting rule still holds for each of them.
TEST(Encode, FieldsCutFromOneTextFollowTheSameRule) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset, length
    ExportOptions options;
    std::string bytes;
  };
  const Case cases[] = {
      {"a,b,c", {{0, 1}, {2, 1}, {4, 1}}, kCommaLF, "a,b,c\n"},
      {"a, b,c ", {{0, 1}, {2, 2}, {5, 2}}, kCommaLF, "a,\" b\",\"c \"\n"},
      {"a,\xC2\xA0" "b", {{0, 1}, {2, 3}}, kCommaLF, "a,\"\xC2\xA0" "b\"\n"},
      {"a,,b", {{0, 1}, {2, 0}, {3, 1}}, kCommaLF, "a,,b\n"},
      {",", {{0, 0}, {1, 0}}, kCommaLF, ",\n"},
      {"a;b,c", {{0, 1}, {2, 3}}, kCommaLF, "a,\"b,c\"\n"},       // the gap is not the delimiter
      {"a,b,c", {{0, 3}, {4, 1}}, kCommaLF, "\"a,b\",c\n"},       // a delimiter inside a field
      {"a,b;c", {{0, 1}, {2, 3}}, {"utf8", ";", "\n"}, "a;\"b;c\"\n"},
      {"aaaaaaaa,bbbbbbbb\"b,c", {{0, 8}, {9, 10}, {20, 1}}, kCommaLF,
       "aaaaaaaa,\"bbbbbbbb\"\"b\",c\n"},
      {"aaaaaaaaaaaa,b\rb,c", {{0, 12}, {13, 3}, {17, 1}}, kCommaLF, "aaaaaaaaaaaa,\"b\rb\",c\n"},
      {"x|y", {{0, 1}, {2, 1}}, {"utf8", "|", "\r\n"}, "x|y\r\n"},
      {"x\ty", {{0, 1}, {2, 1}}, {"utf8", "\t", "\n"}, "x\ty\n"},
      {"x\ty", {{0, 1}, {2, 1}}, kCommaLF, "x,y\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> cells;
    for (auto [offset, length] : c.fields) cells.emplace_back(c.text.data() + offset, length);
    Records rows;
    rows.add(cells, 1);
    rows.add(cells, 2);
    EXPECT_EQ(Encode(rows, c.options), c.bytes + c.bytes) << c.text;
  }
}

TEST(Encode, AnEmptyListIsAnEmptyFileOrTheBomAlone) {
  EXPECT_EQ(Encode({}, kCommaLF), "");
  EXPECT_EQ(Encode({}, {"utf8bom", ",", "\r\n"}), "\xEF\xBB\xBF");
}

// Strict re-parse of an export (without its BOM) under the output delimiter.
std::vector<std::vector<std::string>> reparsed(const std::string& data,
                                               const ExportOptions& options, bool& ok) {
  std::string_view text(data);
  if (options.Encoding == "utf8bom") {
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    text.remove_prefix(3);
  }
  TextArena arena;
  ParseResult result = Parse(text, options.Delimiter, "strict", arena);
  ok = result.ok();
  std::vector<std::vector<std::string>> out;
  for (const Row& row : result.rows) out.emplace_back(row.Cells.begin(), row.Cells.end());
  return out;
}

std::vector<std::vector<std::string>> cellsOf(const Records& rows) {
  std::vector<std::vector<std::string>> out;
  for (const Row& row : rows) out.emplace_back(row.Cells.begin(), row.Cells.end());
  return out;
}

// Pieces that exercise every trigger of the quoting rule.
const char* const kPieces[] = {"a",  "b",  "0",  ",",    ";",  "\t", "|",  "\"",
                               " ",  "\r", "\n", "\r\n", "'",  "=",  "\xC2\xA0",
                               "\xE3\x80\x80",   "\xC3\xA9",   "\xE2\x80\x8B"};

std::string randomText(std::mt19937& rng, std::size_t pieces) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

const ExportOptions kAllOptions[] = {
    {"utf8", ",", "\n"},    {"utf8bom", ",", "\r\n"}, {"utf8", ";", "\r\n"},
    {"utf8bom", ";", "\n"}, {"utf8", "\t", "\n"},     {"utf8bom", "\t", "\r\n"},
    {"utf8", "|", "\r\n"},  {"utf8bom", "|", "\n"},
};

TEST(Encode, ParsedDocumentsRoundTripThroughStrictParsing) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::uniform_int_distribution<int> delimiterPick(0, 3);
  const char* delimiters[] = {",", ";", "\t", "|"};
  int parsedDocuments = 0;
  for (int iteration = 0; iteration < 4000; ++iteration) {
    const std::string text = randomText(rng, length(rng));
    TextArena arena;
    const char* sourceDelimiter = delimiters[delimiterPick(rng)];
    const char* quoteMode = iteration % 3 == 0 ? "literal" : "strict";
    ParseResult source = Parse(text, sourceDelimiter, quoteMode, arena);
    if (!source.ok()) continue;
    ++parsedDocuments;
    for (const ExportOptions& options : kAllOptions) {
      const std::string data = Encode(source.rows, options);
      bool ok = false;
      const auto back = reparsed(data, options, ok);
      ASSERT_TRUE(ok) << "text: " << testing::PrintToString(text)
                      << " data: " << testing::PrintToString(data);
      ASSERT_EQ(back, cellsOf(source.rows))
          << "text: " << testing::PrintToString(text)
          << " data: " << testing::PrintToString(data);
    }
  }
  EXPECT_GT(parsedDocuments, 1000);
}

TEST(Encode, RepairedRecordsRoundTripThroughStrictParsing) {
  // Records a repair can produce: padded (empty fields), prefixed, renamed,
  // of any width, blank ones included.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> records(1, 6);
  std::uniform_int_distribution<int> fields(1, 5);
  std::uniform_int_distribution<std::size_t> length(0, 6);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::vector<std::vector<std::string>> want;
    const int n = records(rng);
    for (int r = 0; r < n; ++r) {
      std::vector<std::string> record;
      const int m = fields(rng);
      for (int f = 0; f < m; ++f) record.push_back(randomText(rng, length(rng)));
      want.push_back(std::move(record));
    }
    for (const ExportOptions& options : kAllOptions) {
      bool ok = false;
      const std::string data = encoded(want, options);
      ASSERT_EQ(reparsed(data, options, ok), want) << testing::PrintToString(data);
      ASSERT_TRUE(ok);
    }
  }
}

// `records` comma-delimited records of `minFields`..`maxFields` random cells
// of up to `maxPieces` pieces each, quoted where a cell needs it.
std::string randomCommaText(std::mt19937& rng, int records, int minFields, int maxFields,
                            std::size_t maxPieces) {
  std::uniform_int_distribution<std::size_t> length(0, maxPieces);
  std::uniform_int_distribution<int> fields(minFields, maxFields);
  std::string text;
  for (int record = 0; record < records; ++record) {
    const int n = fields(rng);
    for (int f = 0; f < n; ++f) {
      if (f > 0) text += ',';
      std::string cell = randomText(rng, length(rng));
      if (cell.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        cell = quoted + "\"";
      }
      text += cell;
    }
    text += '\n';
  }
  return text;
}

// A long list is written in parts side by side, each at its own offset: the
// result must be the records written one after the other, whatever falls on
// the boundaries between parts (stretches copied whole, quoted and doubled
// fields, blank records).
TEST(Encode, LongListsWrittenInPartsEqualTheRecordsOneAfterTheOther) {
  std::mt19937 rng(99);
  const std::string text = randomCommaText(rng, 90'000, 1, 12, 5);
  TextArena arena;
  const ParseResult source = Parse(text, ",", "strict", arena);
  ASSERT_TRUE(source.ok()) << source.error->message();
  std::size_t cells = 0;
  for (const Row& row : source.rows) cells += row.Cells.size();
  ASSERT_GT(cells, 400'000u);  // enough for every part there can be
  for (const ExportOptions& options : {kAllOptions[0], kAllOptions[1], kAllOptions[2]}) {
    std::string expected = options.Encoding == "utf8bom" ? "\xEF\xBB\xBF" : "";
    const ExportOptions plain{"utf8", options.Delimiter, options.LineEnding};
    for (std::size_t r = 0; r < source.rows.size(); r += 1000) {
      Records slice;
      for (std::size_t i = r; i < std::min(r + 1000, source.rows.size()); ++i) {
        slice.add(source.rows[i]);
      }
      expected += Encode(slice, plain);
    }
    EXPECT_TRUE(Encode(source.rows, options) == expected) << options.Delimiter;
  }
}

// The pieces handed to readers, joined, are the bytes of the serial
// serialisation (one piece, one thread), whatever the size of a piece and
// the number of threads: parsed records (stretches copied whole), an edited
// copy (padded records, rewritten cells) and blank records on every side of
// a piece's edge. Every reader gets every piece, in order.
TEST(EncodeInPieces, PiecesJoinedAreTheSerialBytesForAnyCutAndThreads) {
  std::mt19937 rng(2512);
  const std::string text = randomCommaText(rng, 3000, 0, 6, 4);
  TextArena arena;
  const ParseResult source = Parse(text, ",", "strict", arena);
  ASSERT_TRUE(source.ok()) << source.error->message();
  Records edited = source.rows.edited(7);
  for (std::size_t r = 0; r < source.rows.size(); ++r) {
    if (r % 5 == 4) continue;  // left out
    const std::size_t k = edited.keep(r, r % 3 == 0);
    if (r % 7 == 0 && !source.rows[r].Cells.empty()) edited.set(k, 0, "'=x, \"y\"");
  }

  const auto joined = [](const Records& rows, const ExportOptions& options,
                         const PieceSettings& settings, std::size_t readers) {
    std::vector<std::string> got(readers);
    std::vector<PieceReader> list;
    for (std::size_t i = 0; i < readers; ++i) {
      list.emplace_back([&got, i](std::string_view piece) { got[i].append(piece); });
    }
    EncodeInPieces(rows, options, list, settings);
    for (std::size_t i = 1; i < readers; ++i) EXPECT_EQ(got[i], got[0]) << "reader " << i;
    return got[0];
  };
  const PieceSettings serial{std::size_t(-1), 1};
  const PieceSettings cuts[] = {{1, 1}, {1, 3}, {5, 2}, {64, 4}, {1000, 3}};
  const Records* lists[] = {&source.rows, &edited};
  for (const Records* rows : lists) {
    for (const ExportOptions& options : {kAllOptions[0], kAllOptions[1], kAllOptions[2]}) {
      const std::string want = joined(*rows, options, serial, 1);
      ASSERT_EQ(want, Encode(*rows, options));
      for (const PieceSettings& cut : cuts) {
        for (std::size_t readers : {1, 2, 3}) {
          EXPECT_TRUE(joined(*rows, options, cut, readers) == want)
              << cut.cellsPerPiece << " cells, " << cut.workers << " threads, " << readers
              << " readers, delimiter " << options.Delimiter;
        }
      }
    }
  }
}

// A reader that fails stops the serialisation: the exception comes out of
// the call, and no reader is handed a piece after it.
TEST(EncodeInPieces, AReaderThatThrowsStopsTheWork) {
  Records rows;
  for (int i = 0; i < 2000; ++i) rows.add({"a", "b"}, i + 1);
  for (const PieceSettings& cut : {PieceSettings{10, 1}, PieceSettings{10, 3}}) {
    std::size_t first = 0, second = 0;
    const std::vector<PieceReader> readers{
        [&](std::string_view) { ++first; },
        [&](std::string_view) {
          if (++second == 3) throw std::runtime_error("disk full");
        }};
    EXPECT_THROW(EncodeInPieces(rows, kCommaLF, readers, cut), std::runtime_error);
    EXPECT_EQ(second, 3u);
    EXPECT_LE(first, 3u + 2 * 3);  // at most the ring's pieces beyond the failure
  }
}

}  // namespace
}  // namespace tabulix
