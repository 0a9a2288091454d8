#include "engine/parse.h"

#include "fuzz/reference.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <string>
#include <vector>

namespace tabulix {
namespace {

struct Expected {
  std::vector<std::string> cells;
  int64_t line;
  bool blank = false;
};

std::string describe(const Records& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += "line " + std::to_string(row.Line) + (row.Blank ? " blank" : "") + ":";
    for (std::string_view cell : row.Cells) out += " [" + std::string(cell) + "]";
    out += "\n";
  }
  return out;
}

void expectRows(const Records& rows, const std::vector<Expected>& expected) {
  ASSERT_EQ(rows.size(), expected.size()) << describe(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> cells(rows[i].Cells.begin(), rows[i].Cells.end());
    EXPECT_EQ(cells, expected[i].cells) << "record " << i + 1 << "\n" << describe(rows);
    EXPECT_EQ(rows[i].Line, expected[i].line) << "record " << i + 1 << "\n" << describe(rows);
    EXPECT_EQ(rows[i].Blank, expected[i].blank) << "record " << i + 1 << "\n" << describe(rows);
  }
}

struct Case {
  const char* name;
  std::string text;
  const char* delimiter;
  const char* mode;
  std::vector<Expected> rows;
};

// Test listings and failures name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseOk : public testing::TestWithParam<Case> {};

TEST_P(ParseOk, GivesTheRecords) {
  const Case& c = GetParam();
  TextArena arena;
  ParseResult result = Parse(c.text, c.delimiter, c.mode, arena);
  ASSERT_TRUE(result.ok()) << result.error->message();
  expectRows(result.rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ParseOk,
    testing::Values(
        Case{"Empty", "", ",", "strict", {}}, Case{"EmptyLiteral", "", ";", "literal", {}},
        Case{"FinalLineBreakAddsNothing",
             "a,b\nc,d\n",
             ",",
             "strict",
             {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
        Case{"NoFinalLineBreak", "a,b\nc,d", ",", "strict", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
        Case{"TwoLineFeeds", "\n\n", ",", "strict", {{{""}, 1, true}, {{""}, 2, true}}},
        Case{"EachLineBreakStyle",
             "a\r\nb\rc\nd",
             ",",
             "strict",
             {{{"a"}, 1}, {{"b"}, 2}, {{"c"}, 3}, {{"d"}, 4}}},
        Case{"CrThenLfIsOneBreakButLfCrIsTwo",
             "a\n\rb",
             ",",
             "strict",
             {{{"a"}, 1}, {{""}, 2, true}, {{"b"}, 3}}},
        Case{"BlankLinesOfEachStyle",
             "\r\n\r\r\nx\n",
             ",",
             "literal",
             {{{""}, 1, true}, {{""}, 2, true}, {{""}, 3, true}, {{"x"}, 4}}},
        Case{"OnlyADelimiter", ",", ",", "strict", {{{"", ""}, 1}}},
        Case{"SpacesAndDelimitersAreNotBlank",
             " \n;;\n\"\"\n",
             ";",
             "strict",
             {{{" "}, 1}, {{"", "", ""}, 2}, {{""}, 3}}},
        Case{"QuotedLineBreaksKeptAndCounted",
             "\"a\r\nb\",c\nd\n",
             ",",
             "strict",
             {{{"a\r\nb", "c"}, 1}, {{"d"}, 3}}},
        Case{"LoneCrAndLfInsideQuotesCount",
             "\"1\r2\n3\r\n4\"\nx",
             ",",
             "strict",
             {{{"1\r2\n3\r\n4"}, 1}, {{"x"}, 5}}},
        Case{"CrAtTheEndOfAQuotedFieldCounts",
             "\"a\r\",b\nc",
             ",",
             "strict",
             {{{"a\r", "b"}, 1}, {{"c"}, 3}}},
        Case{"DoubledQuotes",
             "\"say \"\"hi\"\"\",\"\"\"\"\n",
             ",",
             "strict",
             {{{"say \"hi\"", "\""}, 1}}},
        Case{"QuotedDelimiterAndEmptyQuoted",
             "\"a,b\",\"\",c",
             ",",
             "strict",
             {{{"a,b", "", "c"}, 1}}},
        Case{"ClosingQuoteThenLineBreakOrEnd",
             "\"a\"\r\n\"b\"",
             ",",
             "strict",
             {{{"a"}, 1}, {{"b"}, 2}}},
        Case{"OtherDelimitersAreOrdinary", "a,b;c\td|e\n", "\t", "strict", {{{"a,b;c", "d|e"}, 1}}},
        Case{"LiteralKeepsQuotesAndSplits",
             "\"a,b\",\"c\nd\"\n",
             ",",
             "literal",
             {{{"\"a", "b\"", "\"c"}, 1}, {{"d\""}, 2}}},
        Case{"LiteralHasNoSyntaxErrors",
             "a\"b,\"c\"d,\"",
             ",",
             "literal",
             {{{"a\"b", "\"c\"d", "\""}, 1}}},
        Case{"MultiByteCharactersPassThrough", "é|\"ü|ß\"\n", "|", "strict", {{{"é", "ü|ß"}, 1}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  const char* delimiter;
  const char* mode;
  std::string message;
  std::size_t rowsBack;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, StopsWithTheMessageAndTheRowsBeforeIt) {
  const ErrorCase& c = GetParam();
  TextArena arena;
  ParseResult result = Parse(c.text, c.delimiter, c.mode, arena);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->message(), c.message);
  EXPECT_EQ(result.rows.size(), c.rowsBack) << describe(result.rows);
}

const std::string kStrictTail = ". No repaired export is available under strict parsing";

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseError,
    testing::Values(
        ErrorCase{"TwoByteDelimiter", "", "::", "strict", "Choose comma, semicolon, tab or pipe",
                  0},
        ErrorCase{"EmptyDelimiter", "a,b", "", "strict", "Choose comma, semicolon, tab or pipe", 0},
        ErrorCase{"SpaceBeforeComma", "a,b", " ,", "strict", "Choose comma, semicolon, tab or pipe",
                  0},
        ErrorCase{"OtherByte", "a:b", ":", "literal", "Choose comma, semicolon, tab or pipe", 0},
        ErrorCase{"DelimiterTestedFirst", "", "::", "Strict",
                  "Choose comma, semicolon, tab or pipe", 0},
        ErrorCase{"CapitalLiteral", "", ",", "Literal",
                  "Choose strict or literal quote interpretation", 0},
        ErrorCase{"EmptyMode", "a\n", ",", "", "Choose strict or literal quote interpretation", 0},
        ErrorCase{"QuoteInThirdField", "h\na,b,c\"d\n", ",", "strict",
                  "Line 2, column 3: Quote inside an unquoted field" + kStrictTail, 1},
        ErrorCase{"QuoteAfterLeadingSpace", "a, \"b\"\n", ",", "strict",
                  "Line 1, column 2: Quote inside an unquoted field" + kStrictTail, 0},
        ErrorCase{"LetterAfterClosingQuote", "x\r\ny\r\n\"a\"b,c", ",", "strict",
                  "Line 3, column 1: Unexpected text after a closing quote" + kStrictTail, 2},
        ErrorCase{"SpaceAfterClosingQuote", "a;\"b\" ;c", ";", "strict",
                  "Line 1, column 2: Unexpected text after a closing quote" + kStrictTail, 0},
        ErrorCase{"OtherDelimiterAfterClosingQuote", "\"a\",b", ";", "strict",
                  "Line 1, column 1: Unexpected text after a closing quote" + kStrictTail, 0},
        ErrorCase{"LineOfErrorCountsQuotedBreaks", "\"a\nb\nc\",\"d\r\ne\",f\"g\n", ",", "strict",
                  "Line 4, column 3: Quote inside an unquoted field" + kStrictTail, 0},
        ErrorCase{"Unclosed", "a\n\"b", ",", "strict",
                  "Line 2, column 1: Unclosed quoted field" + kStrictTail, 1},
        ErrorCase{"UnclosedCountsBreaksInside", "a,\"b\r\nc\rd\n", ",", "strict",
                  "Line 4, column 2: Unclosed quoted field" + kStrictTail, 0},
        ErrorCase{"UnclosedAfterDoubledQuote", "\"\"\"", ",", "strict",
                  "Line 1, column 1: Unclosed quoted field" + kStrictTail, 0}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

std::string repeatRecord(const std::string& record, std::size_t times) {
  std::string out;
  out.reserve(record.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += record;
  return out;
}

std::string fieldsRecord(std::size_t fields) {
  std::string record(fields - 1, ',');
  return "x" + record + "\n";
}

TEST(ParseLimits, FieldsPerRecord) {
  for (const char* mode : {"strict", "literal"}) {
    TextArena arena;
    const std::string exactText = "a\n" + fieldsRecord(kMaxFields);
    ParseResult ok = Parse(exactText, ",", mode, arena);
    ASSERT_TRUE(ok.ok()) << mode;
    EXPECT_EQ(ok.rows.at(1).Cells.size(), 16'384u);

    const std::string overText =
        "a\n" + fieldsRecord(kMaxFields) + fieldsRecord(kMaxFields + 1) + "b\n";
    ParseResult over = Parse(overText, ",", mode, arena);
    ASSERT_FALSE(over.ok()) << mode;
    EXPECT_EQ(over.error->message(), "Tabulix supports at most 16,384 fields in a record");
    EXPECT_EQ(over.rows.size(), 2u);
  }
  // The field over the limit fails also when it is the last of the text.
  TextArena arena;
  std::string last(kMaxFields, ';');
  ParseResult over = Parse(last, ";", "strict", arena);
  EXPECT_FALSE(over.ok());
  EXPECT_TRUE(over.rows.empty());
}

TEST(ParseLimits, Records) {
  TextArena arena;
  // The cells are views into the text, so the texts outlive the results.
  const std::string exactText = repeatRecord("1\n", kMaxRecords);
  ParseResult exact = Parse(exactText, ",", "strict", arena);
  ASSERT_TRUE(exact.ok());
  ASSERT_EQ(exact.rows.size(), 1'048'576u);
  EXPECT_EQ(exact.rows.back().Line, 1'048'576);

  // Without a final line break the last record ends at the end of the text.
  const std::string overText = repeatRecord("1\n", kMaxRecords) + "2";
  ParseResult over = Parse(overText, ",", "literal", arena);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error->message(), "Tabulix supports at most 1,048,576 records");
  ASSERT_EQ(over.rows.size(), kMaxRecords + 1);
  EXPECT_EQ(over.rows.back().Cells.at(0), "2");

  // Blank records count as records, and nothing after the extra one is read.
  const std::string blankText = repeatRecord("\r\n", kMaxRecords + 5);
  ParseResult blanks = Parse(blankText, ",", "strict", arena);
  ASSERT_FALSE(blanks.ok());
  EXPECT_EQ(blanks.rows.size(), kMaxRecords + 1);
  EXPECT_TRUE(blanks.rows.back().Blank);
}

TEST(ParseLimits, Cells) {
  // Records of the widest kind up to exactly 50,000,000 cells: 3,051 of
  // 16,384 fields and a last one of 12,416.
  TextArena arena;
  const std::string wide = fieldsRecord(kMaxFields);
  const std::string rest = fieldsRecord(kMaxCells % kMaxFields);
  const std::string exactText = repeatRecord(wide, kMaxCells / kMaxFields) + rest;
  ParseResult exact = Parse(exactText, ",", "strict", arena);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.rows.size(), 3'052u);

  // One more cell anywhere is over; blank records' cells count too.
  const std::string overText = "\n" + exactText;
  ParseResult over = Parse(overText, ",", "strict", arena);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error->message(), "Tabulix supports at most 50,000,000 cells");
  EXPECT_EQ(over.rows.size(), 3'052u);  // the blank record and the wide ones, not the last
  EXPECT_TRUE(over.rows.front().Blank);
}

TEST(ParseCells, ViewsIntoTheTextUnlessQuotesWereDoubled) {
  const std::string text = "plain,\"quoted\",\"dou\"\"bled\"\n";
  TextArena arena;
  ParseResult result = Parse(text, ",", "strict", arena);
  ASSERT_TRUE(result.ok());
  const auto inText = [&](std::string_view cell) {
    return cell.data() >= text.data() && cell.data() + cell.size() <= text.data() + text.size();
  };
  const auto& cells = result.rows.at(0).Cells;
  EXPECT_TRUE(inText(cells.at(0)));
  EXPECT_TRUE(inText(cells.at(1)));
  EXPECT_FALSE(inText(cells.at(2)));
  EXPECT_EQ(cells.at(2), "dou\"bled");
  EXPECT_EQ(arena.bytesUsed(), 8u);
}

// The block-wise search for special bytes must not miss one at a block edge
// or in the last partial block: a long record built around every offset.
TEST(ParseCells, BytesAtEveryOffsetAcrossBlocks) {
  for (std::size_t pad = 0; pad < 140; ++pad) {
    const std::string text =
        std::string(pad, 'x') + ",\"q\"\"\",\r\n" + std::string(pad, 'y') + "|z";
    TextArena arena;
    ParseResult result = Parse(text, ",", "strict", arena);
    ASSERT_TRUE(result.ok()) << pad;
    ASSERT_EQ(result.rows.size(), 2u) << pad;
    const std::vector<std::string> first(result.rows[0].Cells.begin(), result.rows[0].Cells.end());
    EXPECT_EQ(first, (std::vector<std::string>{std::string(pad, 'x'), "q\"", ""}));
    EXPECT_EQ(result.rows[1].Cells.at(0), std::string(pad, 'y') + "|z");
    EXPECT_EQ(result.rows[1].Line, 2);
  }
}

// The fast parser must give the same rows, lines, blank flags and errors as
// the plain byte-by-byte model the fuzz targets also compare against.
TEST(ParseRandom, EqualsTheByteByByteRules) {
  static const char alphabet[] = {',', ';', '"', '"', '\r', '\n', 'a', ' ', '|'};
  std::mt19937 rng(1234);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  for (int i = 0; i < 4000; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, i < 3000 ? 20 : 300)(rng), ' ');
    for (char& c : text) c = alphabet[pick(rng)];
    for (bool strict : {true, false}) {
      TextArena arena;
      const ParseResult got = Parse(text, i % 2 ? ";" : ",", strict ? "strict" : "literal", arena);
      const ref::Parsed want = ref::parse(text, i % 2 ? ";" : ",", strict ? "strict" : "literal");
      std::vector<Expected> wantRows;
      for (const ref::Row& row : want.rows) wantRows.push_back({row.cells, row.line, row.blank});
      SCOPED_TRACE(testing::PrintToString(text) + (strict ? " strict" : " literal"));
      EXPECT_EQ(got.ok() ? "" : got.error->message(), want.error.value_or(""));
      expectRows(got.rows, wantRows);
      if (HasFailure()) return;
    }
  }
}

// Recovering: a record strict quoting cannot read costs the line it begins
// on, which becomes a record of its literal fields; strict reading starts
// afresh on the next line, so every other record is read exactly.
struct RecoveryCase {
  const char* name;
  std::string text;
  std::vector<Expected> rows;
  // record (0-based), line, column, reason of each unreadable record
  std::vector<std::tuple<std::size_t, int64_t, std::size_t, std::string>> malformed;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class ParseRecovery : public testing::TestWithParam<RecoveryCase> {};

TEST_P(ParseRecovery, CostsOneLinePerUnreadableRecord) {
  const RecoveryCase& c = GetParam();
  TextArena arena;
  const ParseResult got = Parse(c.text, ",", "strict", arena, OnMalformed::Recover);
  ASSERT_TRUE(got.ok()) << got.error->message();
  expectRows(got.rows, c.rows);
  std::vector<std::tuple<std::size_t, int64_t, std::size_t, std::string>> malformed;
  for (const Malformed& m : got.malformed)
    malformed.emplace_back(m.record, m.line, m.column, std::string(m.reason));
  EXPECT_EQ(malformed, c.malformed);
}

const char* const kQuoteInside = "Quote inside an unquoted field";
const char* const kAfterQuote = "Unexpected text after a closing quote";
const char* const kUnclosed = "Unclosed quoted field";
const char* const kUnended = "Quoted field that does not end where a field can end";

INSTANTIATE_TEST_SUITE_P(
    Recovery, ParseRecovery,
    testing::Values(
        RecoveryCase{"StrayQuote",
                     "a,b\n5\" screen,\"x, y\"\n\"c, d\",e\n",
                     {{{"a", "b"}, 1}, {{"5\" screen", "\"x", " y\""}, 2}, {{"c, d", "e"}, 3}},
                     {{1, 2, 1, kQuoteInside}}},
        RecoveryCase{"TextAfterClosingQuote", "\"a\"b,c\r\nd,e\r\n",
                     {{{"\"a\"b", "c"}, 1}, {{"d", "e"}, 2}}, {{0, 1, 1, kAfterQuote}}},
        // An opening quote on the last line that nothing closes.
        RecoveryCase{"UnclosedAtTheEnd", "a,b\nc,\"d", {{{"a", "b"}, 1}, {{"c", "\"d"}, 2}},
                     {{1, 2, 2, kUnclosed}}},
        // A quote opened on line 1 that a later line's quote closes, after
        // which the text goes on: line 1 alone is lost, lines 2 and 3 read.
        RecoveryCase{"OpenQuoteSwallowsLines", "x,\"open\nb,c\n\"d,e\",f\n",
                     {{{"x", "\"open"}, 1}, {{"b", "c"}, 2}, {{"d,e", "f"}, 3}},
                     {{0, 1, 2, kUnended}}},
        // A quote that never closes leaves every later line readable.
        RecoveryCase{"NeverClosed", "\"a,b\nc,d\ne,f\n",
                     {{{"\"a", "b"}, 1}, {{"c", "d"}, 2}, {{"e", "f"}, 3}},
                     {{0, 1, 1, kUnclosed}}},
        // A quoted line break before the fault keeps the line count right.
        RecoveryCase{"AfterAMultiLineRecord", "\"m\nn\",1\nq\"r,2\ns,3",
                     {{{"m\nn", "1"}, 1}, {{"q\"r", "2"}, 3}, {{"s", "3"}, 4}},
                     {{1, 3, 1, kQuoteInside}}},
        RecoveryCase{"EveryLineBad", "a\"\nb\"\n", {{{"a\""}, 1}, {{"b\""}, 2}},
                     {{0, 1, 1, kQuoteInside}, {1, 2, 1, kQuoteInside}}},
        // A blank line after a bad one stays blank.
        RecoveryCase{"BlankAfter", "a\"\n\nb\n", {{{"a\""}, 1}, {{""}, 2, true}, {{"b"}, 3}},
                     {{0, 1, 1, kQuoteInside}}}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// A sample ends the parse without error after so many records that are not
// blank.
TEST(ParseSample, StopsAfterTheRecordsAsked) {
  TextArena arena;
  const ParseResult got =
      Parse("a\n\nb\nc\nd\n", ",", "strict", arena, OnMalformed::Recover, 2);
  ASSERT_TRUE(got.ok());
  expectRows(got.rows, {{{"a"}, 1}, {{""}, 2, true}, {{"b"}, 3}});
}

// On a text strict quoting reads whole the recovering parse is the stopping
// one; on any other the records before the failure are the same, and all of
// it matches the plain model's recovering parse.
TEST(ParseRandom, RecoveringEqualsStoppingAndThePlainModel) {
  static const char alphabet[] = {',', ';', '"', '"', '\r', '\n', 'a', ' ', '|'};
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  for (int i = 0; i < 6000; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, i < 4000 ? 20 : 300)(rng), ' ');
    for (char& c : text) c = alphabet[pick(rng)];
    const char* delimiter = i % 2 ? ";" : ",";
    SCOPED_TRACE(testing::PrintToString(text));
    TextArena a, b;
    const ParseResult stop = Parse(text, delimiter, "strict", a);
    const ParseResult got = Parse(text, delimiter, "strict", b, OnMalformed::Recover);
    if (stop.ok()) {
      EXPECT_TRUE(got.ok());
      EXPECT_TRUE(got.malformed.empty());
      EXPECT_TRUE(got.rows == stop.rows);
    } else {
      ASSERT_GE(got.rows.size(), stop.rows.size());
      EXPECT_TRUE(std::equal(stop.rows.begin(), stop.rows.end(), got.rows.begin()));
    }
    const ref::Recovered want = ref::parseRecovering(text, delimiter);
    EXPECT_EQ(got.ok() ? "" : got.error->message(), want.parsed.error.value_or(""));
    std::vector<Expected> wantRows;
    for (const ref::Row& row : want.parsed.rows) wantRows.push_back({row.cells, row.line, row.blank});
    expectRows(got.rows, wantRows);
    ASSERT_EQ(got.malformed.size(), want.malformed.size());
    for (std::size_t m = 0; m < want.malformed.size(); ++m) {
      EXPECT_EQ(got.malformed[m].record, want.malformed[m].record);
      EXPECT_EQ(got.malformed[m].line, want.malformed[m].line);
      EXPECT_EQ(got.malformed[m].column, want.malformed[m].column);
      EXPECT_EQ(got.malformed[m].reason, want.malformed[m].reason);
    }
    if (HasFailure()) return;
  }
}

// The parse in parts against the serial one: records, lines, blank marks,
// unreadable records, the error and the limits, whatever the cuts.
void expectSameParse(const ParseResult& got, const ParseResult& want) {
  EXPECT_EQ(got.ok() ? "" : got.error->message(), want.ok() ? "" : want.error->message());
  EXPECT_TRUE(got.rows == want.rows) << "in parts:\n" << describe(got.rows) << "serially:\n"
                                     << describe(want.rows);
  EXPECT_EQ(got.malformed, want.malformed);
}

TEST(ParseInParts, EqualsTheSerialParseAtEveryCut) {
  const std::vector<std::string> texts = {
      "a,b\r\n1,2\r\n3,4\r\n",                          // a cut between CR and LF
      "a,\"x\r\ny,\"\"z\"\"\",c\n1,\"\n\",3\n4,5,6",    // line breaks, doubled quotes in quotes
      "a\rb\r\rc\n\nd\r\n",                             // lone CRs and blank lines
      "x,y\n\"open,1\n2,3\n4,5\n",                      // a quote that never closes
      "a,b\nc\"d,e\n\"f\"g,h\n1,2\n",                   // quotes where strict reading fails
      "\"q\"\"\n\"\n\"\n,\"\n\"\n",                      // quotes that make the parity guess wrong
      "1\n2\n3",                                        // no final line break
  };
  for (const std::string& text : texts) {
    for (const char* mode : {"strict", "literal"}) {
      for (OnMalformed on : {OnMalformed::Stop, OnMalformed::Recover}) {
        TextArena a;
        const ParseResult want = Parse(text, ",", mode, a, on);
        for (std::size_t i = 0; i <= text.size(); ++i) {
          for (std::size_t j = i; j <= text.size() + 1; ++j) {
            SCOPED_TRACE(testing::PrintToString(text) + " " + mode + " cuts " + std::to_string(i) +
                         ", " + std::to_string(j));
            const std::size_t cuts[] = {i, j, j};
            TextArena b;
            expectSameParse(ParseInParts(text, ",", mode, b, on, cuts), want);
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

TEST(ParseInParts, RandomTextsAndCuts) {
  static const char alphabet[] = {',', '"', '"', '\r', '\n', '\n', 'a', 'b'};
  std::mt19937 rng(25);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  for (int i = 0; i < 4000; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 200)(rng), ' ');
    for (char& c : text) c = alphabet[pick(rng)];
    std::vector<std::size_t> cuts(std::uniform_int_distribution<std::size_t>(1, 6)(rng));
    for (std::size_t& c : cuts) c = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    const OnMalformed on = i % 3 ? OnMalformed::Recover : OnMalformed::Stop;
    SCOPED_TRACE(testing::PrintToString(text));
    TextArena a, b;
    expectSameParse(ParseInParts(text, ",", "strict", b, on, cuts), Parse(text, ",", "strict", a, on));
    if (HasFailure()) return;
  }
}

// Each part stays under the record and cell limits while the whole is over:
// the first limit met is the serial parse's, at its record.
TEST(ParseInParts, LimitsOverTheWholeText) {
  const std::string records = repeatRecord("1\n", kMaxRecords) + "2\n3\n";
  const std::string cells = "\n" + repeatRecord(fieldsRecord(kMaxFields), kMaxCells / kMaxFields) +
                            fieldsRecord(kMaxCells % kMaxFields);
  for (const std::string* text : {&records, &cells}) {
    TextArena a, b;
    const ParseResult want = Parse(*text, ",", "strict", a, OnMalformed::Recover);
    ASSERT_FALSE(want.ok());
    const std::size_t n = text->size();
    const std::size_t cuts[] = {n / 4, n / 2, n / 4 * 3};
    expectSameParse(ParseInParts(*text, ",", "strict", b, OnMalformed::Recover, cuts), want);
  }
}

// A record whose cells end 32 KiB or more past its start is held with wider
// offsets from the cell that needs them: its cells before and after that
// one, quoted, unescaped or malformed, read as in any other record, by cell
// and all at once, serially and in parts.
TEST(ParseCells, RecordsReachingPast32KiB) {
  const std::string big(40000, 'x');
  const std::vector<std::string> texts = {
      "a,\"q\"\"1\",\"" + big + "\"\"y\",b,\"c\"\"d\",\"e\"\nnext,1\n",
      std::string(32766, 'n') + ",\"" + std::string(3, 'w') + "\",z\n" +    // ends at 32767, 32768
          std::string(32767, 'm') + ",m\n" + std::string(32768, 'o') + "\n",
      "\"multi\n" + big + "\",after\r\nx,\"y\"z\n" + big + "\"oops\n1,2\n",  // recovered lines
      big + "," + big + "," + big + "\n" + big,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    TextArena arena;
    const ParseResult got = Parse(text, ",", "strict", arena, OnMalformed::Recover);
    const ref::Recovered want = ref::parseRecovering(text, ",");
    std::vector<Expected> wantRows;
    for (const ref::Row& row : want.parsed.rows) wantRows.push_back({row.cells, row.line, row.blank});
    expectRows(got.rows, wantRows);
    EXPECT_EQ(got.malformed.size(), want.malformed.size());
    std::vector<std::string_view> all;
    for (const Row& row : got.rows) {
      row.Cells.copyTo(all);
      EXPECT_TRUE(std::equal(all.begin(), all.end(), row.Cells.begin(), row.Cells.end()));
    }
    const std::size_t cuts[] = {1, 20000, 32767, 32768, 40000, 70000};
    TextArena b;
    expectSameParse(ParseInParts(text, ",", "strict", b, OnMalformed::Recover, cuts), got);
  }
}

}  // namespace
}  // namespace tabulix
