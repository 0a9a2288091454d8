#include "engine/document.h"
#include "engine/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/json.h"
#include "engine/review.h"
#include "engine/text.h"

namespace tabulix {
namespace {

ParseOptions automatic(bool header = true) { return ParseOptions{"auto", "auto", header, "strict"}; }

std::vector<std::string> codes(const Document& d) {
  std::vector<std::string> out;
  for (const Issue& i : d.Issues) out.push_back(i.Code);
  return out;
}

TEST(BaseName, FollowsTheSeparatorAndDriveRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ana/data.csv", "data.csv"}, {"C:\\data\\Sales.CSV", "Sales.CSV"},
      {"C:report.txt", "report.txt"},     {"a/b\\c.tsv", "c.tsv"},
      {"plain.csv", "plain.csv"},         {"dir/", ""},
  };
  for (auto [path, base] : cases) EXPECT_EQ(baseName(path), base) << path;
}

TEST(Analyze, ZeroBytesWithAutomaticChoices) {
  Document d = Analyze(std::string(), "empty.csv", automatic());
  EXPECT_EQ(d.Encoding, "utf8");
  EXPECT_TRUE(d.EncodingConfirmed);
  EXPECT_EQ(d.LineEnding, "None");
  EXPECT_EQ(d.RawPreview, "");
  EXPECT_TRUE(d.Parsed);
  EXPECT_EQ(d.RowCount, 0);
  EXPECT_EQ(codes(d), (std::vector<std::string>{"delimiter-choice", "empty-file"}));
  EXPECT_EQ(d.SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Analyze, DecodingFailureEndsEarlyWithOneFinding) {
  Document d = Analyze(std::string("a,b\n\xC3\n"), "/x/bad.csv",
                       ParseOptions{"utf8", "auto", true, ""});
  EXPECT_EQ(d.Name, "bad.csv");
  EXPECT_EQ(d.Bytes, 6);
  EXPECT_EQ(d.Encoding, "utf8");
  EXPECT_TRUE(d.EncodingConfirmed);
  EXPECT_EQ(d.QuoteMode, "strict");
  EXPECT_TRUE(d.Header);
  EXPECT_EQ(d.Delimiter, "");
  EXPECT_EQ(d.LineEnding, "");
  EXPECT_FALSE(d.Parsed);
  EXPECT_EQ(d.RowCount, 0);
  EXPECT_TRUE(d.Preview.empty());
  ASSERT_EQ(d.Issues.size(), 1u);
  EXPECT_EQ(d.Issues[0].Code, "encoding-error");
  // UTF-8 chosen for bytes only a code page reads: the error says which.
  EXPECT_EQ(d.Issues[0].Message,
            "Invalid UTF-8 bytes. Choose the source encoding explicitly; invalid bytes are never "
            "replaced silently. The bytes read most likely as Windows-1252 (Western European); "
            "compare the decoded samples of the candidates");
}

TEST(Analyze, FallbackEncodingAsksForConfirmation) {
  Document d = Analyze(std::string("name,city\nJos\xE9,M\xE1laga\n"), "w.csv", automatic());
  EXPECT_EQ(d.Encoding, "windows1252");
  EXPECT_FALSE(d.EncodingConfirmed);
  EXPECT_EQ(codes(d), (std::vector<std::string>{"encoding-choice"}));
  ASSERT_EQ(d.Preview.size(), 2u);
  EXPECT_EQ(d.Preview[1].Cells[0], "Jos\xC3\xA9");
}

TEST(Analyze, ExplicitDelimiters) {
  Document semi = Analyze(std::string("a;b\n1;2\n"), "s.csv", ParseOptions{"auto", ";", true, ""});
  EXPECT_EQ(semi.Delimiter, ";");
  EXPECT_TRUE(semi.DelimiterConfirmed);
  EXPECT_TRUE(semi.Candidates.empty());
  EXPECT_TRUE(codes(semi).empty());

  Document odd = Analyze(std::string("a::b\n"), "s.csv", ParseOptions{"auto", "::", true, ""});
  EXPECT_EQ(odd.Delimiter, "::");
  EXPECT_FALSE(odd.DelimiterConfirmed);
  EXPECT_EQ(codes(odd), (std::vector<std::string>{"delimiter-choice", "parse-error", "empty-file"}));
  EXPECT_EQ(odd.Issues[1].Message, "Choose comma, semicolon, tab or pipe");
  EXPECT_EQ(odd.RowCount, 0);

  // "AUTO" in capitals is an explicit delimiter, not detection.
  Document caps = Analyze(std::string("a,b\n"), "s.csv", ParseOptions{"auto", "AUTO", true, ""});
  EXPECT_EQ(caps.Delimiter, "AUTO");
  EXPECT_FALSE(caps.DelimiterConfirmed);
}

TEST(Analyze, QuoteModes) {
  Document lit = Analyze(std::string("a,\"b\n"), "q.csv", ParseOptions{"", ",", true, "literal"});
  EXPECT_EQ(lit.QuoteMode, "literal");
  EXPECT_EQ(codes(lit), (std::vector<std::string>{"literal-quotes"}));

  Document caps = Analyze(std::string("a,b\n"), "q.csv", ParseOptions{"", ",", true, "Literal"});
  EXPECT_EQ(caps.QuoteMode, "Literal");
  EXPECT_EQ(codes(caps), (std::vector<std::string>{"parse-error", "empty-file"}));
  EXPECT_EQ(caps.Issues[0].Message, "Choose strict or literal quote interpretation");
}

TEST(Analyze, LineEndingFinding) {
  Document cr = Analyze(std::string("a,b\r1,2\r"), "c.csv", ParseOptions{"", ",", false, ""});
  EXPECT_EQ(cr.LineEnding, "CR");
  ASSERT_EQ(codes(cr), (std::vector<std::string>{"line-endings"}));
  EXPECT_EQ(cr.Issues[0].Severity, "info");
  Document mixed = Analyze(std::string("a,b\r\n1,2\n"), "c.csv", ParseOptions{"", ",", false, ""});
  EXPECT_EQ(codes(mixed), (std::vector<std::string>{"line-endings"}));
}

// A stray quote costs its record alone: the records around it are read
// exactly, quoted delimiters included; the bad one is the literal text of
// its line, raised once with its line and field.
TEST(Analyze, AStrayQuoteCostsOneRecord) {
  std::string text = "h1,h2\n";
  for (int i = 0; i < 8; ++i) text += "x,0" + std::to_string(i) + "\n";
  text += "bad,a\"b\n\"Widget, large\",2\n";
  Document d = Analyze(text, "p.csv", ParseOptions{"", ",", true, ""});
  EXPECT_TRUE(d.Parsed);
  EXPECT_EQ(d.RowCount, 11);
  EXPECT_EQ(d.MalformedRows, (std::vector<int64_t>{9}));
  EXPECT_EQ(d.Counts.at("malformed-record"), 1);
  EXPECT_EQ(d.Counts.count("parse-error"), 0u);
  EXPECT_EQ(d.Counts.at("identifier-risk"), 8);
  ASSERT_EQ(d.Issues[0].Code, "malformed-record");
  EXPECT_EQ(d.Issues[0].Row, 10);
  EXPECT_EQ(d.Issues[0].Column, 0);
  EXPECT_EQ(d.Issues[0].Message,
            "Line 10, column 2: Quote inside an unquoted field. Strict quoting cannot read this "
            "record, shown here as the literal text of its line. Keep it so or leave it out of "
            "the copy.");
  auto cells = [&](std::size_t r) {
    return std::vector<std::string_view>(d.Rows[r].Cells.begin(), d.Rows[r].Cells.end());
  };
  EXPECT_EQ(cells(9), (std::vector<std::string_view>{"bad", "a\"b"}));
  EXPECT_EQ(cells(10), (std::vector<std::string_view>{"Widget, large", "2"}));
  EXPECT_EQ(d.Rows[10].Line, 11);
}

// A limit still ends the parse; the records before it are diagnosed.
TEST(Analyze, ALimitKeepsTheRecordsBeforeIt) {
  std::string text = "h1,h2\n";
  for (int i = 0; i < 8; ++i) text += "x,0" + std::to_string(i) + "\n";
  // Appended in place: g++ 12 warns falsely (-Wrestrict) on "x" + a long string.
  text += 'x';
  text.append(kMaxFields, ',');
  text += '\n';
  Document d = Analyze(text, "p.csv", ParseOptions{"", ",", true, ""});
  EXPECT_FALSE(d.Parsed);
  EXPECT_EQ(d.RowCount, 9);
  EXPECT_EQ(d.Preview.size(), 9u);
  EXPECT_EQ(d.Counts.at("parse-error"), 1);
  EXPECT_EQ(d.Counts.at("identifier-risk"), 8);
}

// A file's first part (one past the byte limit) is diagnosed as the records
// before a limit are: the records are there, the limit is the parse error
// that blocks the export. A parse that stopped at a limit of its own inside
// the first part names that one; bytes that cannot be decoded name only that.
TEST(Analyze, AFirstPartIsDiagnosedWithTheByteLimitAsItsParseError) {
  struct Case {
    std::string text;
    std::vector<std::string> issues;  // the stored findings' messages, in order
    int64_t rows;
  };
  const Case cases[] = {
      {"id,amount\n1,=2\n2,3\n",
       {"The selected file exceeds the 1 GiB limit",
        "Spreadsheet software may interpret this cell as a formula. Protection is optional and "
        "changes cell text."},
       3},
      {"a,b\nx" + std::string(kMaxFields, ',') + "\n", {"Tabulix supports at most 16,384 fields in a record"}, 1},
      {std::string("a,b\n1,\0\n", 9), {"NUL characters detected. Choose the correct encoding or a delimited text file"}, 0},
  };
  for (const Case& c : cases) {
    const Document d = Analyze(c.text, "big.csv", automatic(), Extent::FirstPart);
    std::vector<std::string> messages;
    for (const Issue& i : d.Issues) messages.push_back(i.Message);
    EXPECT_EQ(messages, c.issues) << c.text.substr(0, 20);
    EXPECT_FALSE(d.Parsed);
    EXPECT_EQ(d.RowCount, c.rows);
    EXPECT_EQ(d.Bytes, static_cast<int64_t>(c.text.size()));
    const Plan plan = ReviewExport(d, Repairs{}, ExportOptions{"utf8", ",", "\n"}, "2026-12-31T00:00:00Z");
    EXPECT_FALSE(plan.CanExport);
    ASSERT_FALSE(plan.Blockers.empty());
    EXPECT_EQ(plan.Blockers.front(), kBlockParse);
    EXPECT_TRUE(plan.Data.empty());
  }
  // The same bytes read whole: parsed and exportable.
  const Document whole = Analyze(cases[0].text, "big.csv", automatic());
  EXPECT_TRUE(whole.Parsed);
  EXPECT_EQ(whole.Counts.count("parse-error"), 0u);
}

TEST(Analyze, ExcerptCutAtFourThousandBytes) {
  const std::string exact(4000, 'a');
  EXPECT_EQ(Analyze(exact, "e.csv", automatic()).RawPreview, exact);
  EXPECT_EQ(Analyze(std::string(4001, 'a'), "e.csv", automatic()).RawPreview,
            std::string(4000, 'a') + "\xE2\x80\xA6");
  // A two-byte character whose second byte sits at position 4000.
  const std::string split = std::string(3999, 'a') + "\xC3\xA9" + "zz";
  EXPECT_EQ(Analyze(split, "e.csv", automatic()).RawPreview,
            std::string(3999, 'a') + "\xE2\x80\xA6");
}

TEST(Analyze, CountsAndStoredIssuesStayConsistent) {
  std::string text = "a\n";
  for (int i = 0; i < 250; ++i) text += "=x\n";
  Document d = Analyze(text, "f.csv", ParseOptions{"", ",", true, ""});
  EXPECT_EQ(d.Counts.at("formula-risk"), 250);
  EXPECT_EQ(d.Issues.size(), 200u);
  EXPECT_EQ(d.Preview.size(), 100u);
  EXPECT_EQ(d.RowCount, 251);
}

TEST(Analyze, IsDeterministicAndKeepsCellsAlive) {
  const std::string text = "\xEF\xBB\xBFid;\"Name \"\"quoted\"\"\"\r\n0012;\"multi\r\nline\"\r\n";
  Document a = Analyze(text, "d.csv", automatic());
  Document b = Analyze(text, "d.csv", automatic());
  EXPECT_EQ(documentJson(a), documentJson(b));
  // A copy of the document shares the storage the cells point into.
  Document copy;
  {
    Document original = Analyze(text, "d.csv", automatic());
    copy = original;
  }
  ASSERT_EQ(copy.Rows.size(), 2u);
  EXPECT_EQ(copy.Rows[0].Cells[1], "Name \"quoted\"");
  EXPECT_EQ(copy.Rows[1].Cells[1], "multi\r\nline");
  EXPECT_EQ(copy.Rows[1].Line, 2);
}

// A large file is hashed beside the other stages; the digest must still be
// that of every raw byte, on the early return of a decoding failure too.
TEST(Analyze, LargeFileDigestCoversEveryByte) {
  std::string text = "id,name\n";
  while (text.size() < (3u << 20)) text += "0001,caf\xC3\xA9 au lait with a longer description\n";
  Document ok = Analyze(text, "big.csv", automatic());
  EXPECT_EQ(ok.SHA256, sha256Hex(text));
  EXPECT_TRUE(ok.Parsed);

  text += "\xFF";
  Document bad = Analyze(text, "big.csv", ParseOptions{"utf8", "auto", true, ""});
  EXPECT_EQ(bad.Counts.at("encoding-error"), 1);
  EXPECT_EQ(bad.SHA256, sha256Hex(text));
}

TEST(Analyze, Utf8CellsPointIntoTheBytesRead) {
  auto bytes = std::make_shared<const std::string>("\xEF\xBB\xBFid,name\n1,\"a \"\"b\"\"\"\n");
  Document d = Analyze(bytes, "v.csv", automatic());
  ASSERT_EQ(d.RowCount, 2);
  ASSERT_NE(d.Storage, nullptr);
  EXPECT_EQ(d.Storage->input, bytes);
  EXPECT_EQ(d.Storage->converted, nullptr);  // UTF-8 needs no copy of its text
  const char* begin = bytes->data();
  const char* end = begin + bytes->size();
  EXPECT_EQ(d.Rows[0].Cells[0].data(), begin + 3);
  EXPECT_TRUE(d.Rows[1].Cells[0].data() >= begin && d.Rows[1].Cells[0].data() < end);
  EXPECT_EQ(d.Rows[1].Cells[1], "a \"b\"");  // unescaped into the document's arena
}

TEST(Analyze, Utf16SourceIsConvertedOnce) {
  std::string text = "\xFF\xFE";
  for (char c : std::string("a\tb\r\n1\t2\r\n")) {
    text.push_back(c);
    text.push_back('\0');
  }
  Document d = Analyze(text, "u.tsv", automatic());
  EXPECT_EQ(d.Encoding, "utf16le");
  EXPECT_EQ(d.Delimiter, "\t");
  EXPECT_TRUE(d.DelimiterConfirmed);
  EXPECT_EQ(d.LineEnding, "CRLF");
  ASSERT_EQ(d.RowCount, 2);
  EXPECT_EQ(d.Rows[1].Cells[1], "2");
}

// A file that got its byte-order mark twice: decoding takes the first, the
// second stays as the first character of the first field, and is reported
// there instead of hiding in the name. One mark, or one further on, is not.
TEST(Analyze, ASecondByteOrderMarkIsReportedWhereItStays) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string bytes;
    ParseOptions options;
    bool reported;
  };
  const Case cases[] = {
      {"two marks, UTF-8", bom + bom + "id,name\n1,a\n", automatic(), true},
      {"two marks, without a header", bom + bom + "1,a\n2,b\n", automatic(false), true},
      {"two marks, UTF-16", std::string("\xFF\xFE\xFF\xFEi\0d\0,\0n\0\n\0", 14), automatic(), true},
      {"one mark", bom + "id,name\n1,a\n", automatic(), false},
      {"one mark, read as utf8", bom + "id,name\n1,a\n", ParseOptions{"utf8", ",", true, "strict"},
       false},
      {"a mark in a later field", bom + "id," + bom + "name\n1,a\n", automatic(), false},
  };
  for (const Case& c : cases) {
    const Document d = Analyze(c.bytes, "twice.csv", c.options);
    ASSERT_GT(d.RowCount, 0) << c.what;
    const auto count = d.Counts.find("extra-bom");
    EXPECT_EQ(count != d.Counts.end(), c.reported) << c.what;
    if (!c.reported) continue;
    EXPECT_EQ(count->second, 1) << c.what;
    const Issue& issue = d.Issues.front();
    EXPECT_EQ(issue.Code, "extra-bom") << c.what;
    EXPECT_EQ(issue.Severity, "warning");
    EXPECT_EQ(issue.Row, 1);
    EXPECT_EQ(issue.Column, 1);
    EXPECT_EQ(d.Rows.front().Cells.front().substr(0, 3), bom) << "the mark is kept in the text";
    // The copy keeps it too, and its report says so.
    const Plan plan = ReviewExport(d, Repairs{}, ExportOptions{"utf8bom", ",", "\r\n"});
    EXPECT_EQ(plan.Report.Remaining.count("extra-bom"), 1u) << c.what;
  }
}

}  // namespace
}  // namespace tabulix
