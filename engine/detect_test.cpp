#include "engine/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/parse.h"

namespace tabulix {
namespace {

// Detection written down step by step, with a full recovering strict parse
// per delimiter: a record strict quoting cannot read counts as a sampled
// record that agrees with no field count. The fast detector must give
// exactly this.
struct Measured {
  Candidate candidate;
  bool clean = true;
  bool splits = false;
  bool readableSplits = false;
  bool overFields = false;
  std::size_t lineColumns = 1;  // most common field count, readable or not
  double lineAgreement = 0;
  std::size_t counted = 0;
};

// The ranking and the confirmation rules over measured candidates.
Detection referenceDecide(std::vector<Measured>& all) {
  std::stable_sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) {
    if (a.candidate.Consistency != b.candidate.Consistency)
      return a.candidate.Consistency > b.candidate.Consistency;
    return a.clean && !b.clean;
  });
  Detection out;
  out.confirmed = all[0].candidate.Columns >= 2 && all[0].candidate.Consistency >= 0.8 &&
                  all[0].candidate.Consistency - all[1].candidate.Consistency >= 0.15;
  if (!out.confirmed) {
    std::size_t over = 0, splitting = 0, clean = 0;
    for (const Measured& m : all) {
      over += m.overFields;
      splitting += m.splits;
      clean += m.clean;
    }
    bool rival = false;
    for (std::size_t i = 1; i < all.size(); ++i) {
      rival = rival || all[i].readableSplits || all[i].candidate.Consistency > 0;
    }
    const bool sole = all[0].splits && all[0].candidate.Columns >= 2 &&
                      all[0].candidate.Consistency > 0 && !rival;
    if (over == 1) {
      std::stable_partition(all.begin(), all.end(), [](const Measured& m) { return m.overFields; });
      out.confirmed = true;
    } else if (over == 0 && sole && all[0].candidate.Consistency > 0.5) {
      out.confirmed = true;
    } else if (over == 0 && sole && all[0].clean) {
      out.pending = Pending::CleanParse;
    } else if (over == 0 && splitting == 1) {
      // The one splitting candidate, mostly in lines strict quoting cannot read.
      for (const Measured& m : all) {
        out.confirmed = out.confirmed || (m.splits && !m.clean && m.lineColumns >= 2 &&
                                          m.lineAgreement > 0.5);
      }
      if (out.confirmed) {
        std::stable_partition(all.begin(), all.end(), [](const Measured& m) { return m.splits; });
      }
    } else if (over == 0 && splitting == 0 && clean == 4 && all[0].counted > 0) {
      out.pending = Pending::OneColumn;
    }
  }
  return out;
}

Detection referenceDetect(std::string_view text) {
  std::vector<Measured> all;
  for (const char* delimiter : {",", ";", "\t", "|"}) {
    TextArena arena;
    const ParseResult parsed = Parse(text, delimiter, "strict", arena, OnMalformed::Recover);
    std::set<std::size_t> malformed;
    for (const Malformed& m : parsed.malformed) malformed.insert(m.record);
    std::map<std::size_t, std::size_t> table;
    std::vector<std::size_t> unreadable;  // literal field counts
    Measured m;
    for (std::size_t i = 0; i < parsed.rows.size() && m.counted < 200; ++i) {
      const Row& row = parsed.rows[i];
      if (row.Blank) continue;
      ++m.counted;
      if (malformed.count(i) > 0) {
        m.clean = false;
        if (row.Cells.size() > 1) m.splits = true;  // its line splits
        unreadable.push_back(row.Cells.size());
        continue;
      }
      ++table[row.Cells.size()];
      if (row.Cells.size() > 1) m.splits = m.readableSplits = true;
    }
    // The field limit counts where the parse met it before the sample was
    // complete.
    m.overFields = m.counted < 200 && parsed.error && parsed.error->message() == kTooManyFields;
    int64_t mode = 1;
    std::size_t most = 0;
    for (const auto& [fields, records] : table) {
      if (records > most || (records == most && static_cast<int64_t>(fields) > mode)) {
        mode = static_cast<int64_t>(fields);
        most = records;
      }
    }
    for (std::size_t fields : unreadable) most += most > 0 && fields == static_cast<std::size_t>(mode);
    std::map<std::size_t, std::size_t> lines = table;
    for (std::size_t fields : unreadable) ++lines[fields];
    std::size_t mostLines = 0;
    for (const auto& [fields, records] : lines) {
      if (records >= mostLines) {
        mostLines = records;
        m.lineColumns = fields;
      }
    }
    if (m.counted > 0) {
      m.lineAgreement = static_cast<double>(mostLines) / static_cast<double>(m.counted);
    }
    m.candidate.Delimiter = delimiter;
    m.candidate.Columns = mode;
    m.candidate.Consistency = (m.counted > 0 && mode >= 2)
                                  ? static_cast<double>(most) / static_cast<double>(m.counted)
                                  : 0;
    all.push_back(m);
  }
  Detection out = referenceDecide(all);
  // A comma that every readable cell of the best other splitting candidate
  // holds only between two digits splits nothing: decided again without it.
  if (!out.confirmed && out.pending == Pending::None) {
    auto comma = std::find_if(all.begin(), all.end(),
                              [](const Measured& m) { return m.candidate.Delimiter == ","; });
    auto other = std::find_if(all.begin(), all.end(), [](const Measured& m) {
      return m.candidate.Delimiter != "," && m.splits && m.candidate.Columns >= 2;
    });
    if (comma->splits && other != all.end()) {
      TextArena arena;
      const ParseResult parsed =
          Parse(text, other->candidate.Delimiter, "strict", arena, OnMalformed::Recover);
      std::set<std::size_t> unreadable;
      for (const Malformed& m : parsed.malformed) unreadable.insert(m.record);
      bool seen = false, numbers = true;
      std::size_t counted = 0;
      for (std::size_t r = 0; r < parsed.rows.size(); ++r) {
        const Row& row = parsed.rows[r];
        if (row.Blank) continue;
        if (++counted > 200) break;
        if (unreadable.count(r) > 0) continue;
        for (std::string_view cell : row.Cells) {
          for (std::size_t i = 0; i < cell.size(); ++i) {
            if (cell[i] != ',') continue;
            seen = true;
            numbers = numbers && i > 0 && i + 1 < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i - 1])) &&
                      std::isdigit(static_cast<unsigned char>(cell[i + 1]));
          }
        }
      }
      if (seen && numbers) {
        std::vector<Measured> view = all;
        Measured& c = view[static_cast<std::size_t>(comma - all.begin())];
        const Candidate kept = c.candidate;
        c.splits = c.readableSplits = false;
        c.candidate.Consistency = 0;
        Detection retry = referenceDecide(view);
        if (retry.confirmed || retry.pending != Pending::None) {
          for (Measured& m : view) {
            if (m.candidate.Delimiter == ",") m.candidate = kept;
          }
          all = view;
          out = retry;
        }
      }
    }
  }
  // Two readable tables, neither confirmed: the one whose cells after the
  // first record read as values (empty, a number, a date or time) at least
  // 0.2 more often is chosen.
  auto table = [](const Measured& m) {
    return m.readableSplits && m.candidate.Columns >= 2 && m.candidate.Consistency >= 0.8;
  };
  if (!out.confirmed && out.pending == Pending::None && table(all[0]) && table(all[1]) &&
      !table(all[2])) {
    auto valueShare = [&](const std::string& delimiter) {
      TextArena arena;
      const ParseResult parsed = Parse(text, delimiter, "strict", arena, OnMalformed::Recover);
      std::set<std::size_t> unreadable;
      for (const Malformed& m : parsed.malformed) unreadable.insert(m.record);
      std::size_t counted = 0, cells = 0, values = 0;
      for (std::size_t r = 0; r < parsed.rows.size(); ++r) {
        const Row& row = parsed.rows[r];
        if (row.Blank) continue;
        if (++counted > 200) break;
        if (r == 0 || unreadable.count(r) > 0) continue;
        for (std::string_view cell : row.Cells) {
          ++cells;
          std::string v(cell);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          while (!v.empty() && v.back() == ' ') v.pop_back();
          if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.erase(0, 1);
          if (!v.empty() && v.back() == '%') v.pop_back();
          bool value = v.empty() && cell.find_first_not_of(' ') == std::string_view::npos;
          if (!v.empty() && std::isdigit(static_cast<unsigned char>(v.front())) &&
              std::isdigit(static_cast<unsigned char>(v.back()))) {
            value = v.find_first_not_of("0123456789.-/:T") == std::string::npos;
          }
          values += value;
        }
      }
      return cells == 0 ? 0.0 : static_cast<double>(values) / static_cast<double>(cells);
    };
    const double first = valueShare(all[0].candidate.Delimiter);
    const double second = valueShare(all[1].candidate.Delimiter);
    if (first - second >= 0.2) {
      out.confirmed = true;
    } else if (second - first >= 0.2) {
      std::swap(all[0], all[1]);
      out.confirmed = true;
    }
  }
  for (const Measured& m : all) out.candidates.push_back(m.candidate);
  out.delimiter = out.candidates[0].Delimiter;
  return out;
}

std::string describe(const Detection& d) {
  std::string out =
      "chosen [" + d.delimiter + "]" + (d.confirmed ? " confirmed" : " not confirmed");
  for (const Candidate& c : d.candidates)
    out += "\n  [" + c.Delimiter + "] columns " + std::to_string(c.Columns) + " consistency " +
           std::to_string(c.Consistency);
  return out;
}

void expectSame(const Detection& got, const Detection& want, const std::string& text) {
  EXPECT_EQ(got.delimiter, want.delimiter);
  EXPECT_EQ(got.confirmed, want.confirmed);
  EXPECT_EQ(got.pending, want.pending);
  EXPECT_EQ(got.candidates, want.candidates)
      << "got " << describe(got) << "\nwant " << describe(want)
      << "\ntext: " << testing::PrintToString(text);
}

std::string lines(const std::string& line, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += line;
  return out;
}

struct Case {
  const char* name;
  std::string text;
  const char* delimiter;
  bool confirmed;
  int64_t columns;  // of the first candidate
  double consistency;
};

// Test listings and failures name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Detect : public testing::TestWithParam<Case> {};

TEST_P(Detect, ChoosesAndConfirmsAsMeasured) {
  const Case& c = GetParam();
  const Detection got = DetectDelimiter(c.text);
  ASSERT_EQ(got.candidates.size(), 4u);
  EXPECT_EQ(got.delimiter, c.delimiter) << describe(got);
  EXPECT_EQ(got.delimiter, got.candidates[0].Delimiter);
  EXPECT_EQ(got.confirmed, c.confirmed) << describe(got);
  EXPECT_EQ(got.candidates[0].Columns, c.columns) << describe(got);
  EXPECT_EQ(got.candidates[0].Consistency, c.consistency) << describe(got);
  expectSame(got, referenceDetect(c.text), c.text);
}

// 19 of 20 records with 3 semicolon fields (0.95) against 16 of 20 with 2
// comma fields (0.8): 0.95 - 0.8 is just below 0.15 in double precision.
std::string floatTieBelow() {
  std::string out;
  for (int i = 0; i < 20; ++i) {
    const bool semicolons = i < 19;
    const bool comma = i < 16;
    out += std::string(semicolons ? "a;b;c" : "abc") + (comma ? ",x" : "") + "\n";
  }
  return out;
}

// 20 of 20 against 17 of 20: 1 - 0.85 reaches 0.15.
std::string floatTieAbove() {
  std::string out;
  for (int i = 0; i < 20; ++i) out += std::string("a;b;c") + (i < 17 ? ",x" : "") + "\n";
  return out;
}

// 4 of 5 records (0.8) against none: confirmed at exactly the least consistency.
const char* const kExactlyLeast = "a|b\nc|d\ne|f\ng|h\nij\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Detect,
    testing::Values(
        Case{"Empty", "", ",", false, 1, 0},
        Case{"NoDelimiterAnywhere", "alpha\nbeta\ngamma\n", ",", false, 1, 0},
        Case{"OneSemicolonOneLine", "left;right", ";", true, 2, 1},
        Case{"CommaAndSemicolonTie", lines("a,b;c\n", 10), ",", false, 2, 1},
        Case{"HalfThreeHalfFour", lines("a,b,c\n", 100) + lines("a,b,c,d\n", 100), ",", false, 4,
             0.5},
        Case{"BlankRecordsTakeNoPart", lines("\n", 10) + lines("a,b,c\r\n", 10), ",", true, 3, 1},
        Case{"SpacesAreARecord", " \na\tb\nc\td\n", "\t", true, 2, 2.0 / 3},
        Case{"OnlyTheFirst200Count", lines("a;b\n", 200) + lines("a,b,c\n", 500), ";", true, 2, 1},
        Case{"FloatTieBelow", floatTieBelow(), ";", false, 3, 0.95},
        Case{"FloatTieAbove", floatTieAbove(), ";", true, 3, 1},
        Case{"ExactlyTheLeastConsistency", kExactlyLeast, "|", true, 2, 0.8},
        // A record strict quoting cannot read agrees when its literal
        // fields number as many as the readable records'; otherwise it
        // counts against its candidate.
        Case{"StrayQuoteAgrees", "id,name\n1,ab\"c\n2,d\n", ",", true, 2, 1},
        // Two of three records agree and nothing else splits: no question.
        Case{"StrayQuoteSplitsMore", "id,name\n1,ab\"c,e\n2,d\n", ",", true, 2, 2.0 / 3},
        // Decimal commas split as many records as the semicolon does (4 of
        // 6 each, after a short record and a long one); read under the
        // semicolon every comma stands between digits, so the semicolon is
        // chosen as if the comma split nothing.
        Case{"DecimalCommasBesideASemicolon",
             "id;name;amount\n1;Ana;75,20\n2;Bo;1.250,00\n3;Cy\n4;Di;9,5;x\n5;Ed;0,10\n", ";",
             true, 3, 4.0 / 6},
        // A space after each delimiter makes every quoted field unreadable
        // (no candidate reads a record), yet only the one delimiter splits
        // the lines, most of them alike: chosen and confirmed, each record
        // left to malformed-record.
        Case{"SpaceThenQuoteAfterEachComma", "\"zip\", \"state\"\n\"35004\", \"AL\"\n\"00918\", \"PR\"\n",
             ",", true, 1, 0},
        Case{"SpaceThenQuoteAfterEachSemicolon", "\"foo\"; \"bar\"\n\"baz\"; \"qux\"\n", ";", true,
             1, 0},
        // Prose with a quoted word: the comma splits one line in three.
        Case{"ProseWithAQuoteAfterAComma", "He said, \"hi\"\nplain\nwords\n", ",", false, 1, 0},
        // Both read a table; under the semicolon the cells after the header
        // are numbers and dates beside names that hold commas, under the
        // comma they all hold semicolons: the semicolon.
        Case{"ValuesDecideBetweenTwoTables",
             "no;name, first;since\n1001;Arquez, Hector;01/06/2000\n1002;Gomez, Hugo;30/06/2000\n"
             "1003;Heluane, Antonio;01/06/2000\n",
             ";", true, 3, 1},
        // Neither reads values more often: still a question.
        Case{"NoValuesBetweenTwoTables", "a;b, c\nd;e, f\ng;h, i\n", ",", false, 2, 1},
        // A comma in text is no decimal comma: still a question.
        Case{"TextCommasBesideASemicolon",
             "id;name;note\n1;Ana;ok, done\n2;Bo;1.250,00\n3;Cy\n4;Di;9,5;x\n5;Ed;0,10\n", ",",
             false, 2, 4.0 / 6},
        Case{"StrayQuoteAmongTen", lines("a,b\n", 9) + "1,ab\"c,d\n", ",", true, 2, 0.9},
        // Literally both split these lines the same; strictly only the
        // semicolon reads them, so it wins outright.
        Case{"CleanOutranksTextAfterQuote", "\"Field1,1,1\";Field2;\"Field3\";Field4;Field5;Field6\n",
             ";", true, 6, 1},
        Case{"CleanOutranksQuoteInField", "Field1;Field2;\"Field,3,\"\"3,3\";Field4;Field5;Field6\n",
             ";", true, 6, 1},
        Case{"QuotedDelimitersAndBreaks", "a;b;c\n\"x;y\";\"multi\nline\";z\n1;\"\"\"q\"\"\";3\n",
             ";", true, 3, 1},
        Case{"SingleFieldModeIsZero", "a\nb\nc\n", ",", false, 1, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DetectOrder, EqualConsistenciesKeepTheFixedOrder) {
  const Detection d = DetectDelimiter("a|b\tc\n");
  std::vector<std::string> order;
  for (const Candidate& c : d.candidates) order.push_back(c.Delimiter);
  EXPECT_EQ(order, (std::vector<std::string>{"\t", "|", ",", ";"}));
  EXPECT_FALSE(d.confirmed);
}

// Only the first 200 records count, also where strict quoting fails after
// them: the records before a failing one read alike whether the parse stops
// there or recovers.
TEST(DetectOrder, AFailureAfterTheSampleChangesNothing) {
  const std::string sampled = lines("\"1,5\",x\n", 300);
  const Detection clean = DetectDelimiter(sampled);
  const std::string broken = sampled + "a\"b,c\n";
  const Detection d = DetectDelimiter(broken);
  expectSame(d, referenceDetect(broken), "");
  expectSame(d, clean, "");
  EXPECT_EQ(d.candidates[0].Columns, 2);
  EXPECT_TRUE(d.confirmed);
}

// At equal consistency the candidate that strict quoting reads whole ranks
// before one it cannot, whatever the fixed order says.
TEST(DetectOrder, CleanRanksFirstAtEqualConsistency) {
  // Comma: two records of two fields, one of one, and "p"|w unreadable
  // (2/4). Pipe: two of one field and two of two, all readable (2/4).
  const char* const text = "a,b\na,b\nc|d\n\"p\"|w\n";
  const Detection e = DetectDelimiter(text);
  expectSame(e, referenceDetect(text), text);
  EXPECT_EQ(e.candidates[0].Delimiter, "|");
  EXPECT_EQ(e.candidates[1].Delimiter, ",");
  EXPECT_EQ(e.candidates[0].Consistency, e.candidates[1].Consistency);
}

// Confirmation that waits for the parse: a file of one column, and a lone
// candidate that splits anything but agrees on fewer than half the records,
// are confirmed once strict quoting reads every record; a stray quote
// anywhere, a second delimiter anywhere (one column), or literal quoting,
// leaves them a question. A lone candidate on which more than half agree
// needs no parse.
TEST(DetectPending, ConfirmedByACleanParse) {
  struct Case {
    const char* name;
    std::string text;
    const char* quoteMode;
    Pending pending;
    bool confirmed;
    const char* delimiter;
  };
  const std::string halves = lines("a,b\nc\n", 20);
  const Case cases[] = {
      {"OneColumn", lines("alpha\n\"beta, gamma\"\n", 150), "strict", Pending::OneColumn, true, ","},
      {"OneColumnSemicolonLater", lines("alpha\n", 250) + "x;y\n", "strict", Pending::OneColumn,
       false, ","},
      {"OneColumnStrayQuoteLater", lines("alpha\n", 250) + "x\"y\n", "strict", Pending::OneColumn,
       false, ","},
      {"OneColumnLiteral", lines("alpha\n", 20), "literal", Pending::OneColumn, false, ","},
      {"SoleSplitting", halves, "strict", Pending::CleanParse, true, ","},
      {"SoleSplittingStrayQuoteLater", halves + lines("a,b\n", 200) + "x\"y\n", "strict",
       Pending::None, true, ","},
      {"SoleSplittingStrayQuoteAfterSample", lines("a,b\nc\n", 120) + "x\"y\n", "strict",
       Pending::CleanParse, false, ","},
      // Half the records agree: confirmed whatever the parse, the stray
      // quote raised on its own record.
      {"SoleSplittingMostAgreeStrayQuote", lines("a,b\na,b\nc\n", 20) + "x\"y\n", "strict",
       Pending::None, true, ","},
      {"SoleSplittingMostAgreeLiteral", lines("a,b\na,b\nc\n", 20), "literal", Pending::None,
       true, ","},
      {"SoleSplittingHalfAgreeStrayQuote", lines("a,b\nc\n", 20) + "x\"y\n", "strict",
       Pending::None, false, ","},
      {"TwoSplitting", lines("a,b\nc\nd;e\n", 20), "strict", Pending::None, false, ","},
      {"Empty", "", "strict", Pending::None, false, ","},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detection alone = DetectDelimiter(c.text);
    EXPECT_EQ(alone.pending, c.pending);
    expectSame(alone, referenceDetect(c.text), c.name);
    TextArena arena;
    const DetectedParse both = DetectAndParse(c.text, c.quoteMode, arena);
    EXPECT_EQ(both.detection.confirmed, c.confirmed);
    EXPECT_EQ(both.detection.delimiter, c.delimiter);
  }
}

// A record past the field limit under one candidate alone makes that
// candidate the choice, confirmed: the limit is the reason the file cannot
// be read, not a question about its delimiter.
TEST(DetectLimits, ALoneCandidateOverTheFieldLimitIsTheChoice) {
  const std::string wide = "x" + std::string(kMaxFields, ';') + "\n";
  const std::string text = wide + lines("a,b;c\n", 5) + wide;
  const Detection d = DetectDelimiter(text);
  expectSame(d, referenceDetect(text), "");
  EXPECT_EQ(d.delimiter, ";");
  EXPECT_TRUE(d.confirmed);
  TextArena arena;
  const DetectedParse both = DetectAndParse(text, "strict", arena);
  ASSERT_TRUE(both.parsed.error.has_value());
  EXPECT_EQ(both.parsed.error->message(), kTooManyFields);
}

// Once the first 200 records measure alike under both parses, a failure
// further on makes no difference to the result, with or without quotes
// before the failure.
TEST(DetectOrder, ALaterFailureOfAnEquallyMeasuredCandidate) {
  for (const std::string& text :
       {lines("a,b\n", 250) + "x\"y,z\n", lines("\"a\",b\n", 250) + "\"open,z\n",
        lines("a;b\r\n", 199) + "\n" + lines("c;d\r\n", 5) + "q\"\n"}) {
    const Detection d = DetectDelimiter(text);
    expectSame(d, referenceDetect(text), text.substr(0, 40));
    EXPECT_EQ(d.candidates[0].Columns, 2);
    EXPECT_TRUE(d.confirmed);
  }
}

// Limits end a strict parse (and so switch to the literal one) wherever they
// are reached; a literal parse stopped by the field limit keeps only the
// records before the wide one.
TEST(DetectLimits, MatchTheParser) {
  const std::size_t records = kMaxRecords;
  const std::string fields(kMaxFields, ';');  // one field too many after an "x"
  const std::vector<std::string> texts = {
      lines("a;b\n", 5) + "x" + fields + "\n" + lines("c;d\n", 5),
      "x" + std::string(kMaxFields, ',') + "\n" + lines("a,b\n", 5),
      lines("a|b\n", records + 1),
      lines("\n", records) + "a|b\n",
      lines("\n", records - 1) + lines("a|b\n", 3),
      // Exactly at the record limit the strict parse holds, and its quoted
      // commas are not split.
      lines("\"a,b\",c,d,e,f,g,h,i,j,k\n", records),
      lines("\"a,b\",c\n", records + 1),
      // CR LF is one line break, also where it straddles two blocks.
      lines("\"a,b\",c\r\n", records - 10),
      // A record of one field too many at the very end, without a line break.
      lines("\"a,b\",c\n", 5) + "x" + std::string(kMaxFields, ','),
      lines("\"a,b\",c\n", 5) + "x" + std::string(kMaxFields - 1, ','),
      // Exactly at the cell limit and one cell past it.
      lines(std::string(kMaxFields - 1, ',') + "\n", kMaxCells / kMaxFields) +
          std::string(kMaxCells % kMaxFields - 1, ',') + "\n",
      lines(std::string(kMaxFields - 1, ',') + "\n", kMaxCells / kMaxFields) +
          std::string(kMaxCells % kMaxFields, ',') + "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    expectSame(DetectDelimiter(text), referenceDetect(text), text.substr(0, 80));
  }
}

std::string randomText(std::mt19937& rng, std::size_t maxLength) {
  static const char alphabet[] = {',', ';', '\t', '|', '"', '\r', '\n', 'a', ' '};
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::string text(length(rng), ' ');
  for (char& c : text) c = alphabet[pick(rng)];
  return text;
}

// Texts that look like real files, then damaged in a few places, reach the
// interesting states (long runs of quoted fields, late failures) far more
// often than uniformly random bytes.
std::string randomTable(std::mt19937& rng) {
  static const char* const cells[] = {"a",        "",  "\"a\"", "\"a,b\"", "\"a\"\"b\"",
                                      "\"a\nb\"", " ", "\"\"",  "a b"};
  static const char delimiters[] = {',', ';', '\t', '|'};
  static const char* const breaks[] = {"\n", "\r\n", "\r"};
  std::uniform_int_distribution<int> any(0, 1'000'000);
  const char delimiter = delimiters[any(rng) % 4];
  const char* lineBreak = breaks[any(rng) % 3];
  const int records = any(rng) % 300;
  const int width = 1 + any(rng) % 5;
  std::string text;
  for (int r = 0; r < records; ++r) {
    const int fields = any(rng) % 8 == 0 ? 1 + any(rng) % 6 : width;
    if (any(rng) % 15 == 0) text += lineBreak;  // a blank record
    for (int f = 0; f < fields; ++f) {
      if (f > 0) text += delimiter;
      text += cells[any(rng) % 9];
    }
    if (any(rng) % 30 != 0) text += lineBreak;
  }
  const int damage = any(rng) % 3;
  static const char bytes[] = {',', ';', '\t', '|', '"', '\r', '\n', 'a', ' '};
  for (int i = 0; i < damage && !text.empty(); ++i)
    text[any(rng) % text.size()] = bytes[any(rng) % 9];
  return text;
}

TEST(DetectRandom, SmallAlphabetEqualsTheReference) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = randomText(rng, i < 2000 ? 24 : 400);
    expectSame(DetectDelimiter(text), referenceDetect(text), text);
    if (HasFailure()) return;
  }
}

TEST(DetectRandom, DamagedTablesEqualTheReference) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = randomTable(rng);
    expectSame(DetectDelimiter(text), referenceDetect(text), text);
    if (HasFailure()) return;
  }
}

// On a large text the parse runs beside the detection under the delimiter
// the first records favour. Whether that guess holds or not, the result must
// be the detection and the parse run one after the other.
TEST(DetectAndParse, EqualsDetectionThenParseWhetherTheEarlyGuessHoldsOrNot) {
  auto repeat = [](const std::string& piece, const std::string& tail) {
    std::string text;
    while (text.size() < (std::size_t{1} << 20) + 1000) text += piece;
    return text + tail;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* quoteMode;
  };
  const Case cases[] = {
      // Quoted cells with doubled quotes and line breaks: the guess holds, and
      // the unescaped cells live in an arena handed over from the parse.
      {"GuessHolds", repeat("1,\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n", ""), "strict"},
      // Literally, the comma splits these records more evenly than the
      // semicolon, so it is the early guess; strictly, every record is two
      // fields under the semicolon, which the detection chooses.
      {"GuessFails", repeat("\"p,q\nr,s\";t\n\"p,q\nr\";t\n", ""), "strict"},
      {"MalformedAtTheEnd", repeat("a;b;c\n", "a;\"b\"c\n"), "strict"},
      {"OneColumn", repeat("alpha\n", ""), "strict"},
      {"Literal", repeat("a|\"b|c\n", ""), "literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextArena arena;
    const DetectedParse both = DetectAndParse(c.text, c.quoteMode, arena);
    Detection alone = DetectDelimiter(c.text);
    TextArena expectedArena;
    const ParseResult expected =
        Parse(c.text, alone.delimiter, c.quoteMode, expectedArena, OnMalformed::Recover);
    if (std::string_view(c.quoteMode) == "strict") confirmParsed(alone, c.text, expected);
    expectSame(both.detection, alone, c.name);
    EXPECT_EQ(both.parsed.error.has_value(), expected.error.has_value());
    if (expected.error && both.parsed.error) {
      EXPECT_EQ(both.parsed.error->message(), expected.error->message());
    }
    ASSERT_EQ(both.parsed.rows.size(), expected.rows.size());
    EXPECT_TRUE(both.parsed.rows == expected.rows);
    EXPECT_EQ(both.parsed.malformed, expected.malformed);
  }
  // The early guess of the second case really is another delimiter.
  EXPECT_EQ(DetectDelimiter(cases[1].text).delimiter, ";");
}

}  // namespace
}  // namespace tabulix
