#include "engine/scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tabulix {
namespace {

TEST(HeaderKey, TrimsUnicodeWhiteSpaceAndLowersEachCharacter) {
  EXPECT_EQ(headerKey(" ID "), "id");
  EXPECT_EQ(headerKey("\xC2\xA0Name\xE3\x80\x80"), "name");
  EXPECT_EQ(headerKey("\xEF\xBB\xBFid"), "\xEF\xBB\xBFid");  // a BOM is not white space
  EXPECT_EQ(headerKey("STRASSE"), "strasse");
  EXPECT_NE(headerKey("Stra\xC3\x9F" "e"), headerKey("STRASSE"));  // simple mapping only
  EXPECT_EQ(headerKey("\xC3\x84RGER"), "\xC3\xA4rger");
  EXPECT_EQ(headerKey(" \t "), "");
}

struct RowSpec {
  std::vector<std::string_view> cells;
  int64_t line = 1;
  bool blank = false;
};

RowSpec row(std::vector<std::string_view> cells, int64_t line = 1, bool blank = false) {
  return RowSpec{std::move(cells), line, blank};
}

Records rowsOf(const std::vector<RowSpec>& specs) {
  Records rows;
  for (const RowSpec& r : specs) rows.add(r.cells, r.line, r.blank);
  return rows;
}

TEST(Preview, CutsLongCellsOnACharacterBoundary) {
  TextArena arena;
  const std::string exact(2000, 'a');
  const std::string over(2001, 'b');
  // Byte 2000 is the middle of a three-byte character that starts at 1999.
  const std::string multi = std::string(1999, 'c') + "\xE2\x82\xAC" + "tail";
  const Records rows = rowsOf({row({exact, over, multi}, 7, false)});
  Records cut = preview(rows, arena);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].Line, 7);
  EXPECT_EQ(cut[0].Cells[0], exact);
  EXPECT_EQ(cut[0].Cells[1], std::string(2000, 'b') + "\xE2\x80\xA6");
  EXPECT_EQ(cut[0].Cells[2], std::string(1999, 'c') + "\xE2\x80\xA6");
  EXPECT_EQ(rows[0].Cells[1].size(), 2001u);  // the records passed in are unchanged
}

TEST(Preview, KeepsTheFirstHundredRecords) {
  TextArena arena;
  std::vector<RowSpec> specs;
  for (int i = 0; i < 150; ++i) specs.push_back(row({"x"}, i * 2 + 1));
  const Records rows = rowsOf(specs);
  Records cut = preview(rows, arena);
  ASSERT_EQ(cut.size(), 100u);
  EXPECT_EQ(cut.back().Line, 199);
}

struct Finding {
  std::string code;
  int64_t row;
  int64_t column;
  bool operator==(const Finding&) const = default;
};

std::vector<Finding> findings(const Document& d) {
  std::vector<Finding> out;
  for (const Issue& i : d.Issues) out.push_back({i.Code, i.Row, i.Column});
  return out;
}

TEST(Scan, NoRecordsRaisesNothing) {
  Document d;
  d.scan(Records());
  EXPECT_EQ(d.Columns, 0);
  EXPECT_EQ(d.MaxColumns, 0);
  EXPECT_TRUE(d.Counts.empty());
}

TEST(Scan, ExpectedColumnsWithoutHeaderIsTheMostCommonCountTiesToTheLarger) {
  Document d;
  d.scan(rowsOf({row({"a", "b", "c"}), row({"a", "b", "c"}), row({"a", "b"}), row({"a", "b"})}));
  EXPECT_EQ(d.Columns, 3);
  EXPECT_EQ(d.MaxColumns, 3);
  ASSERT_EQ(d.Issues.size(), 2u);
  EXPECT_EQ(d.Issues[0].Message, "Expected 3 fields, found 2. No extra fields will be removed.");
  EXPECT_EQ(d.Issues[0].Row, 3);
  EXPECT_EQ(d.Issues[1].Row, 4);
}

TEST(Scan, HeaderFixesTheExpectedCount) {
  const Records rows = rowsOf({row({"a", "b"}), row({"1", "2", "3"}), row({"1", "2", "3"}),
                               row({"1", "2", "3"})});
  Document without;
  without.scan(rows);
  EXPECT_EQ(without.Columns, 3);
  EXPECT_EQ(findings(without), (std::vector<Finding>{{"uneven-row", 1, 0}}));

  Document with;
  with.Header = true;
  with.scan(rows);
  EXPECT_EQ(with.Columns, 2);
  // Longer records than the header's are their own finding, not uneven ones.
  EXPECT_EQ(with.Counts.at("long-row"), 3);
  EXPECT_EQ(with.Counts.count("uneven-row"), 0u);
  EXPECT_EQ(with.Issues[0].Message,
            "Expected 2 fields, found 3. Keep the record as it is or leave it out of the copy.");
}

TEST(Scan, EachLengthFindingNamesItsRecordsOwnCount) {
  Document d;
  d.Header = true;
  d.scan(rowsOf({row({"a", "b", "c", "d"}), row({"1", "2", "3"}), row({"1", "2", "3", "4", "5"}),
                 row({""}, 4, true), row({"1", "2"})}));
  EXPECT_EQ(findings(d), (std::vector<Finding>{{"uneven-row", 2, 0},
                                               {"long-row", 3, 0},
                                               {"blank-row", 4, 0},
                                               {"uneven-row", 5, 0}}));
  EXPECT_EQ(d.Issues[0].Message, "Expected 4 fields, found 3. No extra fields will be removed.");
  EXPECT_EQ(d.Issues[3].Message, "Expected 4 fields, found 2. No extra fields will be removed.");
}

TEST(Scan, BlankRecordsAreJudgedByTheirFields) {
  Document d;
  d.Header = true;
  // An empty line (parser-blank) and a line of two commas (not parser-blank).
  d.scan(rowsOf({row({"id", "name", "x"}), row({""}, 2, true), row({"", "", ""}, 3, false)}));
  // Each is one finding: a blank record is not also a short one.
  EXPECT_EQ(findings(d), (std::vector<Finding>{{"blank-row", 2, 0}, {"blank-row", 3, 0}}));
}

TEST(Scan, OnlyBlankLinesKeepTheFirstCount) {
  Document d;
  d.scan(rowsOf({row({""}, 1, true), row({""}, 2, true)}));
  EXPECT_EQ(d.Columns, 1);
  EXPECT_EQ(d.Counts.size(), 1u);
  EXPECT_EQ(d.Counts.at("blank-row"), 2);

  Document h;
  h.Header = true;
  h.scan(rowsOf({row({""}, 1, true), row({""}, 2, true)}));
  EXPECT_EQ(h.Counts.at("empty-header"), 1);
}

TEST(Scan, OrderWithinARecordAndHeaderFindingsLast) {
  Document d;
  d.Header = true;
  d.scan(rowsOf({row({"id", " ID ", "name", "", "Name", "=total"}), row({"\t0123", "x"})}));
  EXPECT_EQ(findings(d), (std::vector<Finding>{
                             {"formula-risk", 1, 6},
                             {"uneven-row", 2, 0},
                             {"formula-risk", 2, 1},
                             {"identifier-risk", 2, 1},
                             {"duplicate-header", 1, 2},
                             {"empty-header", 1, 4},
                             {"duplicate-header", 1, 5},
                         }));
}

TEST(Scan, CountsGoOnPastTheStoredLimit) {
  Document d;
  d.Header = true;
  std::vector<RowSpec> rows = {row({"a", "a", ""})};
  for (int i = 0; i < 250; ++i) rows.push_back(row({"=1", "x", "y"}));
  for (int i = 0; i < 5; ++i) rows.push_back(row({"short"}));  // first raised after the limit
  rows.push_back(row({"=2", "", ""}));
  d.scan(rowsOf(rows));
  EXPECT_EQ(d.Counts.at("formula-risk"), 251);
  EXPECT_EQ(d.Counts.at("uneven-row"), 5);
  EXPECT_EQ(d.Counts.at("duplicate-header"), 1);
  EXPECT_EQ(d.Counts.at("empty-header"), 1);
  EXPECT_EQ(d.Issues.size(), 200u);
  for (const Issue& i : d.Issues) EXPECT_EQ(i.Code, "formula-risk");
}

std::vector<std::pair<int64_t, int64_t>> fieldsOf(const Document& d, const std::string& code) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto it = d.FieldCounts.find(code);
  if (it == d.FieldCounts.end()) return out;
  for (const FieldCount& f : it->second) out.emplace_back(f.Column, f.Count);
  return out;
}

TEST(Scan, CountsEveryCellRiskByFieldMostAffectedFirst) {
  // 300 records: far more findings than the 200 stored issues.
  Document d;
  d.Header = true;
  std::vector<RowSpec> rows = {row({"name", "zip", "formula", "account", "", "name"})};
  std::vector<std::string> accounts;
  for (int i = 0; i < 300; ++i) accounts.push_back("00" + std::to_string(i));
  for (int i = 0; i < 300; ++i) {
    const bool third = i % 3 == 0;
    rows.push_back(row({"x", "01234", third ? "=A1" : "-3.5", accounts[i], "", i < 2 ? "@x" : ""}));
  }
  d.scan(rowsOf(rows));
  ASSERT_EQ(d.Issues.size(), 200u);
  EXPECT_EQ(d.Counts.at("identifier-risk"), 600);
  EXPECT_EQ(d.Counts.at("formula-risk"), 102);
  EXPECT_EQ(fieldsOf(d, "identifier-risk"),
            (std::vector<std::pair<int64_t, int64_t>>{{2, 300}, {4, 300}}));
  EXPECT_EQ(fieldsOf(d, "formula-risk"),
            (std::vector<std::pair<int64_t, int64_t>>{{3, 100}, {6, 2}}));
  // Header findings came after the stored limit and are still placed.
  EXPECT_EQ(fieldsOf(d, "empty-header"), (std::vector<std::pair<int64_t, int64_t>>{{5, 1}}));
  // The repeat is the finding; the first holder of the name is placed too,
  // with no finding of its own, so the page can name both fields.
  EXPECT_EQ(fieldsOf(d, "duplicate-header"),
            (std::vector<std::pair<int64_t, int64_t>>{{6, 1}, {1, 0}}));
  // Only findings that name a field are counted by field.
  EXPECT_EQ(d.FieldCounts.size(), 4u);

  // The marks cover the preview's 100 records only, in the order raised.
  int64_t last = 0;
  std::size_t formula = 0, identifier = 0;
  for (const PreviewFinding& m : d.PreviewFindings) {
    EXPECT_LE(m.Row, 100);
    EXPECT_GE(m.Row, last);
    last = m.Row;
    (m.Code == tabulix::Finding::FormulaRisk ? formula : identifier) += 1;
  }
  EXPECT_EQ(identifier, 2u * 99u);  // records 2 to 100
  EXPECT_EQ(formula, 33u + 2u);     // every third record from 2, and the two "@x"
  ASSERT_GE(d.PreviewFindings.size(), 3u);
  EXPECT_EQ(d.PreviewFindings[0], (PreviewFinding{2, 2, tabulix::Finding::IdentifierRisk}));
  EXPECT_EQ(d.PreviewFindings[1], (PreviewFinding{2, 3, tabulix::Finding::FormulaRisk}));
  EXPECT_EQ(d.PreviewFindings[2], (PreviewFinding{2, 4, tabulix::Finding::IdentifierRisk}));
}

TEST(Scan, ARepeatedHeaderNamesEveryFieldHoldingTheName) {
  Document d;
  d.Header = true;
  d.scan(rowsOf({row({"email", "id", "Email ", "ID", "name", "email"})}));
  EXPECT_EQ(d.Counts.at("duplicate-header"), 3);
  EXPECT_EQ(fieldsOf(d, "duplicate-header"),
            (std::vector<std::pair<int64_t, int64_t>>{{3, 1}, {4, 1}, {6, 1}, {1, 0}, {2, 0}}));
}

TEST(Scan, CountsTheRecordsWithALineBreakInACell) {
  struct Case {
    std::string text;
    int64_t multiline;
  };
  const Case cases[] = {
      {"a,b\n1,2\n", 0},
      {"a,b\n\"x\ny\",2\n3,4\n", 1},
      {"a,b\r\n1,\"p\r\nq\"\r\n\r\n5,\"r\rs\"", 2},  // CR LF, a blank record, the last with a CR
      {"a,b\n\n\n1,2\n", 0},                                 // blank lines are records of their own
  };
  for (const Case& c : cases) {
    const Document d = Analyze(c.text, "in.csv", ParseOptions{"utf8", ",", true, "strict"});
    EXPECT_EQ(d.MultilineRecords, c.multiline) << c.text;
  }
}

TEST(Scan, FieldCountsTieByFieldNumberAndAddUpOverScans) {
  Document d;
  d.scan(rowsOf({row({"=1", "=2", "0012"}), row({"=1", "x", "0012"})}));
  EXPECT_EQ(fieldsOf(d, "formula-risk"), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 1}}));
  d.scan(rowsOf({row({"a", "=2", "x"}), row({"b", "=3", "y"})}));
  EXPECT_EQ(fieldsOf(d, "formula-risk"), (std::vector<std::pair<int64_t, int64_t>>{{2, 3}, {1, 2}}));
  EXPECT_EQ(fieldsOf(d, "identifier-risk"), (std::vector<std::pair<int64_t, int64_t>>{{3, 2}}));
}

// Twenty real gene symbols beside the dates they were sampled: exactly the
// symbols a spreadsheet turns into dates or numbers raise, and the column of
// ISO dates, a date column, raises nothing.
TEST(Scan, GeneListRaisesExactlyTheSymbolsASpreadsheetConverts) {
  std::ifstream in(std::string(TABULIX_TESTDATA) + "/../../examples/gene-list.csv", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  const Document d = Analyze(bytes, "gene-list.csv", {"auto", "auto", true, "strict"});
  EXPECT_EQ(findings(d), (std::vector<Finding>{
                             {"date-risk", 3, 1},    // SEPT2
                             {"date-risk", 6, 1},    // MARCH1
                             {"date-risk", 9, 1},    // DEC1
                             {"number-risk", 11, 1}, // 2310009E13
                         }));
  EXPECT_EQ(d.Issues[0].Message, "Excel opens this cell as a date; LibreOffice keeps it as text.");
}

// Full dates, times and E-notation codes raise only where their column is not
// wholly of their kind; dates without a year and lost digits raise anywhere;
// an identifier risk is never also a number risk.
TEST(Scan, ColumnRulesForDatesAndNumbers) {
  struct Case {
    const char* what;
    bool header;
    std::vector<std::string_view> column;  // one cell per record; "" is empty
    std::vector<Finding> expected;
  };
  const Case cases[] = {
      {"an all-ISO date column, an empty cell and a header",
       true, {"sampled", "2020-05-07", "", "2021-01-31"}, {}},
      {"ISO dates among text", true, {"when", "2020-05-07", "unknown"},
       {{"date-risk", 2, 1}}},
      {"without a header row the name makes the column mixed", false, {"sampled", "2020-05-07"},
       {{"date-risk", 2, 1}}},
      {"a date without a year raises in a date column too", true, {"d", "2020-05-07", "1-2"},
       {{"date-risk", 3, 1}}},
      {"a column of times", true, {"t", "1:30", "10:30:15"}, {}},
      {"a time among scores", true, {"score", "3:15", "n/a"}, {{"date-risk", 2, 1}}},
      {"an E-notation code among codes", true, {"clone", "2310009E13", "1110001A07"},
       {{"number-risk", 2, 1}}},
      {"E-notation in a column of numbers", true, {"p", "1E5", "2.5", "-3e-4"}, {}},
      {"digits lost in a column of numbers", true, {"x", "0.12345678901234567", "2"},
       {{"number-risk", 2, 1}}},
      {"a 13-digit integer in a column of numbers", true, {"ean", "4006381333931", "12"},
       {{"number-risk", 2, 1}}},
      {"identifier risks only", true, {"id", "0123456789012", "12345678901234567"},
       {{"identifier-risk", 2, 1}, {"identifier-risk", 3, 1}}},
      {"numbers and text that change nothing", true, {"v", "12.50", "-.42", "SEPTIN2", "13-15", "TRUE"},
       {}},
  };
  for (const Case& c : cases) {
    Document d;
    d.Header = c.header;
    std::vector<RowSpec> rows;
    for (std::string_view cell : c.column) rows.push_back(row({cell}));
    d.scan(rowsOf(rows));
    std::vector<Finding> cells = findings(d);
    std::erase_if(cells, [](const Finding& f) { return f.code == "blank-row"; });
    EXPECT_EQ(cells, c.expected) << c.what;
  }
}

// The column-dependent risks are raised once the records are read: after
// every other record finding, in the order found, before the header findings.
TEST(Scan, ColumnDependentRisksComeAfterTheRecordsAndBeforeTheHeaders) {
  Document d;
  d.Header = true;
  d.scan(rowsOf({row({"a", "a"}), row({"2020-05-07", "1-2"}), row({"x", "=1"}), row({"1:30", "ok"})}));
  EXPECT_EQ(findings(d), (std::vector<Finding>{
                             {"date-risk", 2, 2},
                             {"formula-risk", 3, 2},
                             {"date-risk", 2, 1},
                             {"date-risk", 4, 1},
                             {"duplicate-header", 1, 2},
                         }));
  EXPECT_EQ(d.Counts.at("date-risk"), 3);
  EXPECT_EQ(fieldsOf(d, "date-risk"), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 1}}));
  EXPECT_EQ(d.PreviewFindings.size(), 4u);
}

// A file large enough to be read in parts side by side gives what one part
// would: every finding counted by field, the first 200 stored in record
// order, marks only for the preview, and a column's verdict from all parts.
TEST(Scan, ALargeFileReadInPartsCountsStoresAndMarksAsOne) {
  std::vector<std::string> third(60000, "text");
  third[45000] = "2020-05-07";  // a date among text, far into the file
  std::vector<RowSpec> rows;
  for (std::size_t i = 0; i < third.size(); ++i) rows.push_back(row({"=1", "SEPT2", third[i]}));
  Document d;
  d.scan(rowsOf(rows));
  EXPECT_EQ(d.Counts.at("formula-risk"), 60000);
  EXPECT_EQ(d.Counts.at("date-risk"), 60001);
  EXPECT_EQ(fieldsOf(d, "date-risk"), (std::vector<std::pair<int64_t, int64_t>>{{2, 60000}, {3, 1}}));
  ASSERT_EQ(d.Issues.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(d.Issues[i].Code, i % 2 == 0 ? "formula-risk" : "date-risk") << i;
    EXPECT_EQ(d.Issues[i].Row, static_cast<int64_t>(i / 2 + 1)) << i;
  }
  EXPECT_EQ(d.PreviewFindings.size(), 200u);
  EXPECT_EQ(d.PreviewFindings.back().Row, 100);
}

}  // namespace
}  // namespace tabulix
