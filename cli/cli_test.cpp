// Runs the built tabulix-cli on fixture files and checks what a script sees:
// standard output, standard error, the exit status and the files on disk.
#include <fcntl.h>
#include <iconv.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_support.h"
#include "engine/text.h"

namespace tabulix {
namespace {

namespace fs = std::filesystem;
using clitest::CliTest;
using clitest::Outcome;
using clitest::readBytes;

const std::string kTestdata = TABULIX_TESTDATA;
const std::string kExamples = TABULIX_EXAMPLES;

std::string fixture(const std::string& name) { return kTestdata + "/" + name; }

TEST_F(CliTest, HelpPrintsUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"diagnose", "--help"}, {"export", "--json", "--help"}, {"-h"},
           {"diagnose", fixture("clean.csv"), "-h"}, {"review", "--delimiter", "colon", "--help"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("tabulix-cli export   [SOURCE] [REPAIRS] [OUTPUT] [--json] FILE OUTPUT_PATH"),
              std::string::npos);
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(CliTest, BadUsageIsStatusTwoWithNothingOnStandardOutput) {
  const std::string clean = fixture("clean.csv");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"inspect", clean},
      {"diagnose"},
      {"diagnose", "--verbose", clean},
      {"diagnose", "--headers", clean},             // a repair has no meaning here
      {"diagnose", "--line-ending", "lf", clean},   // nor an output option
      {"diagnose", "--json", clean, clean},
      {"review", clean, clean},
      // Values the engine has no name for are refused before the file is read.
      {"diagnose", "--delimiter", "colon", clean},
      {"diagnose", "--encoding", "latin1", clean},
      {"review", "--quote-mode", "lenient", clean},
      {"export", clean, "out.csv", "--output-encoding", "utf16le"},
      {"export", clean, "out.csv", "--line-ending", "cr"},
      {"diagnose", "--encoding"},
      {"review", "--delimiter"},
      {"export", clean},
      {"export", "--json", clean},
      {"export", clean, "out.csv", "more.csv"},
      {"-json", "diagnose", clean},
      {"review", "--output-format", "ods", clean},
      // A workbook has no encoding, delimiter or line ending to choose.
      {"export", clean, "out.xlsx", "--output-delimiter", "tab"},
      {"review", "--output-format", "xlsx", "--line-ending", "lf", clean},
  };
  for (const auto& args : cases) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(o.out, "") << testing::PrintToString(args);
    EXPECT_NE(o.err.find("tabulix-cli --help"), std::string::npos) << o.err;
  }
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(CliTest, VersionComesFromTheOneVersion) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"},
                                                                {"export", "--version"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "tabulix-cli " TABULIX_VERSION "\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(run({"--version"}).out, "tabulix-cli 1.0.0\n");
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"diagnose", "--json", fixture("clean.csv")}, {"--help"}, {"--version"}}) {
    const Outcome full = run(args, "/dev/full");
    EXPECT_EQ(full.status, 2) << args[0];
    EXPECT_EQ(full.err, "tabulix-cli: cannot write to standard output: No space left on device\n");
    const Outcome closed = run(args, "-");  // standard output closed
    EXPECT_EQ(closed.status, 2) << args[0];
    EXPECT_EQ(closed.err, "tabulix-cli: cannot write to standard output: Bad file descriptor\n");
  }
}

// An export whose two files were saved before standard output failed says
// so, and keeps its status: the user is told what is on disk.
TEST_F(CliTest, AnExportSavedBeforeStandardOutputFailsSaysSo) {
  const std::string source = fixture("clean.csv");
  for (const bool json : {false, true}) {
    const std::string out = json ? "j.csv" : "t.csv";
    std::vector<std::string> args{"export", source, out};
    if (json) args.push_back("--json");
    const Outcome o = run(args, "/dev/full");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "tabulix-cli: " + out + ": Saved " + out + " and " + out +
                         ".report.json; standard output could not be written: No space left on "
                         "device\n");
    EXPECT_EQ(readBytes(dir_ / (out + ".report.json")).back(), '\n');
    EXPECT_TRUE(fs::exists(dir_ / out));
  }
  // Refused before anything was saved: a failure as before.
  const Outcome refused = run({"export", source, "t.csv"}, "/dev/full");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("An output file already exists"), std::string::npos) << refused.err;
}

TEST_F(CliTest, UnreadableSourcesGiveTheReadersMessage) {
  struct Case {
    std::string path;
    std::string err;
  };
  fs::create_directory(dir_ / "folder.csv");
  const Case cases[] = {
      {"missing.csv",
       "tabulix-cli: missing.csv: Cannot read the selected file: No such file or directory\n"},
      {fixture("clean.csv") + ".bak",
       "tabulix-cli: " + fixture("clean.csv") + ".bak: Open a .csv, .tsv or .txt delimited text file\n"},
      {"folder.csv", "tabulix-cli: folder.csv: Choose a regular text file\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"diagnose", "review"}) {
      const Outcome o = run({command, "--json", c.path});
      EXPECT_EQ(o.status, 2) << c.path;
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, c.err);
    }
    const Outcome o = run({"export", c.path, "out.csv"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(listing(), std::set<std::string>{"folder.csv"});
}

TEST_F(CliTest, OptionsAfterTheFileCountAsBefore) {
  const std::string file = fixture("excel-style.csv");
  const Outcome before = run({"diagnose", "--json", "--delimiter", "comma", file});
  const Outcome after = run({"diagnose", file, "--json", "--delimiter=comma"});
  EXPECT_EQ(after.status, before.status);
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.out.rfind("{", 0), 0u) << after.out;
}

TEST_F(CliTest, AnUnknownValueIsAUsageErrorNamingTheChoices) {
  const Outcome o = run({"diagnose", "--delimiter", "colon", fixture("clean.csv")});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "tabulix-cli: Unknown delimiter \"colon\" for --delimiter; choose auto, comma, "
            "semicolon, tab or pipe\n"
            "tabulix-cli: run \"tabulix-cli --help\" for usage\n");
}

TEST_F(CliTest, DiagnoseSummaryNamesTheFindings) {
  const Outcome o = run({"diagnose", fixture("libreoffice-style.csv")});
  EXPECT_EQ(o.status, 0);
  for (const char* part : {"libreoffice-style.csv\n", "utf8 (confirmed)", "comma (confirmed)",
                           "Line endings  LF", "5 records, 4 fields expected",
                           "blank-row (info) x1", "at record 5\n",
                           "identifier-risk (warning) x3",
                           "at record 2 field 1, record 3 field 1, record 4 field 1\n"}) {
    EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
  }
}

TEST_F(CliTest, ReviewSummaryListsTheBlockers) {
  const Outcome uneven = run({"review", "--delimiter", "comma", fixture("uneven.csv")});
  EXPECT_EQ(uneven.status, 1);
  EXPECT_NE(uneven.out.find("  - Choose to pad short rows or explicitly keep uneven row lengths.\n"),
            std::string::npos)
      << uneven.out;
  EXPECT_NE(uneven.out.find("The plan cannot be exported."), std::string::npos);
}

TEST_F(CliTest, ReviewStatusFollowsTheBlockers) {
  const std::string uneven = fixture("uneven.csv");
  EXPECT_EQ(run({"review", "--delimiter", "comma", uneven}).status, 1);
  EXPECT_EQ(run({"review", "--delimiter", "comma", "--pad-rows", uneven}).status, 0);
  EXPECT_EQ(run({"review", "--delimiter", "comma", "--keep-uneven", uneven}).status, 0);
  EXPECT_EQ(run({"review", "--headers", "--no-header", fixture("clean.csv")}).status, 1);
  EXPECT_EQ(run({"review", fixture("latin1.csv")}).status, 1);
  EXPECT_EQ(run({"review", "--encoding", "windows1252", fixture("latin1.csv")}).status, 0);
}

TEST_F(CliTest, ExportWritesTheReviewedCopyAndItsReport) {
  const std::string source = fixture("excel-style.csv");
  const Outcome o = run({"export", "--headers", "--formula-protection", "--output-encoding", "utf8",
                         "--line-ending", "lf", "--json", source, "fixed.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            R"({"cancelled":false,"filename":"fixed.csv","reportFilename":"fixed.csv.report.json",)"
            R"("remaining":{"identifier-risk":3}})"
            "\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"fixed.csv", "fixed.csv.report.json"}));

  const std::string copy = readBytes(dir_ / "fixed.csv");
  EXPECT_EQ(copy,
            "Kunde;Name;Column_3;Name_2;Betrag\n"
            "00417;M\xC3\xBCller GmbH;x;y;1.250,00\n"
            "00418;\"Weber; Hans\";;;'=SUMME(E2:E3)\n"
            "00419;\"R\xC3\xBC" "ckruf \"\"dringend\"\"\";a;b;'@kosten\n");
  const std::string report = readBytes(dir_ / "fixed.csv.report.json");
  EXPECT_NE(report.find("\"outputSHA256\": \"" + sha256Hex(copy) + "\""), std::string::npos);
  EXPECT_NE(report.find("\"sourceName\": \"excel-style.csv\""), std::string::npos);
  EXPECT_EQ(report.back(), '\n');

  const Outcome human = run({"export", "--pad-rows", "--output-delimiter", "tab", source,
                             "sub-less.tsv"});
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find("Wrote sub-less.tsv and sub-less.tsv.report.json\n"), std::string::npos)
      << human.out;
}

// The copy keeps the source's delimiter unless another is chosen; a chosen
// one that stands inside cells is named on standard error (count and first
// cell), since those cells get quoted and a spreadsheet set up for the
// source's delimiter reads each record as one column. The report's output
// block says which delimiter was written.
TEST_F(CliTest, TheCopyKeepsTheSourcesDelimiterUnlessAnotherIsChosen) {
  struct Case {
    std::string name;
    std::string source;
    std::string chosen;  // --output-delimiter, or empty for the default
    std::string copy;
    std::string warning;  // empty: none
    std::string reported;  // the report's "delimiter" as JSON
  };
  const std::string semicolonWithDecimalCommas = "item;price\na;15,43\nb;2,5\nc;7\n";
  const Case cases[] = {
      {"comma.csv", "name,note\na,x;y\n", "", "name,note\na,x;y\n", "", ","},
      {"comma.csv", "name,note\na,x;y\n", "semicolon", "name;note\na;\"x;y\"\n",
       "1 cell holds the semicolon itself, the first at record 2 field 2 (\"x;y\"). With a semicolon "
       "delimiter they are written in quotes, and a spreadsheet set up for commas shows each record "
       "in one column",
       ";"},
      {"semicolon.csv", semicolonWithDecimalCommas, "", "item;price\na;15,43\nb;2,5\nc;7\n", "", ";"},
      {"semicolon.csv", semicolonWithDecimalCommas, "semicolon", "item;price\na;15,43\nb;2,5\nc;7\n",
       "", ";"},
      {"semicolon.csv", semicolonWithDecimalCommas, ",",
       "item,price\na,\"15,43\"\nb,\"2,5\"\nc,7\n",
       "2 cells hold the comma itself, the first at record 2 field 2 (\"15,43\"). With a comma "
       "delimiter they are written in quotes, and a spreadsheet set up for semicolons shows each "
       "record in one column",
       ","},
      {"tabs.tsv", "x\ty\n1,5\t2\n", "", "x\ty\n1,5\t2\n", "", "\\t"},
      {"tabs.tsv", "x\ty\n1,5\t2\n", "pipe", "x|y\n1,5|2\n", "", "|"},
      {"pipe.txt", "x|y\na b|c\n", "", "x|y\na b|c\n", "", "|"},
      {"pipe.txt", "x|y\na b|c\n", "tab", "x\ty\na b\tc\n", "", "\\t"},
      // One column: no delimiter to keep, so the comma.
      {"column.csv", "code\nA1\nB2\n", "", "code\nA1\nB2\n", "", ","},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.chosen.empty() ? "default" : c.chosen));
    const std::string source = std::to_string(n) + "-" + c.name;
    const std::string copy = std::to_string(n++) + "-copy.csv";
    std::ofstream(dir_ / source, std::ios::binary) << c.source;
    std::vector<std::string> args{"export", "--output-encoding", "utf8", "--line-ending", "lf"};
    if (!c.chosen.empty()) args.insert(args.end(), {"--output-delimiter", c.chosen});
    args.insert(args.end(), {source, copy});
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readBytes(dir_ / copy), c.copy);
    EXPECT_EQ(o.err, c.warning.empty() ? "" : "tabulix-cli: " + source + ": warning: " + c.warning + "\n");
    EXPECT_NE(readBytes(dir_ / (copy + ".report.json")).find("\"delimiter\": \"" + c.reported + "\""),
              std::string::npos);
  }
  // review says the same before anything is written, its plan JSON alone on
  // standard output.
  const Outcome review = run({"review", "--json", "--output-delimiter", "comma", "2-semicolon.csv"});
  EXPECT_EQ(review.status, 0);
  EXPECT_EQ(review.out.front(), '{');
  EXPECT_NE(review.err.find(": warning: 2 cells hold the comma itself"), std::string::npos) << review.err;

  // Its summary shows the first records' bytes where the copy is written
  // otherwise than the source (here the delimiter, the mark and the line
  // ending), and not where it is written as the source was.
  const Outcome text = run({"review", "--output-delimiter", "comma", "2-semicolon.csv"});
  EXPECT_NE(text.out.find("\n  Written       \\ufeffitem,price\\r\\na,\"15,43\"\\r\\nb,\"2,5\"\\r\\n\n"),
            std::string::npos)
      << text.out;
  std::ofstream(dir_ / "same.csv", std::ios::binary) << "\xEF\xBB\xBFitem;price\r\na;15,43\r\n";
  const Outcome same = run({"review", "same.csv"});
  EXPECT_NE(same.out.find("  Output        utf8bom, semicolon, CRLF\n"), std::string::npos) << same.out;
  EXPECT_EQ(same.out.find("Written"), std::string::npos) << same.out;
}

TEST_F(CliTest, AnExportToAnXlsxNameIsAWorkbookWhoseDigestIsInItsReport) {
  const std::string source = fixture("excel-style.csv");
  const Outcome o = run({"export", "--headers", source, "fixed.xlsx"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("Output        xlsx workbook, 5 columns (0 as numbers, 5 as text)\n"),
            std::string::npos)
      << o.out;
  const std::string copy = readBytes(dir_ / "fixed.xlsx");
  EXPECT_EQ(copy.substr(0, 4), std::string("PK\x03\x04", 4));
  const std::string report = readBytes(dir_ / "fixed.xlsx.report.json");
  EXPECT_NE(report.find("\"outputSHA256\": \"" + sha256Hex(copy) + "\""), std::string::npos);
  EXPECT_NE(report.find("\"outputFormat\": \"xlsx\""), std::string::npos);
  // The same plan again: the same bytes.
  ASSERT_EQ(run({"export", "--headers", source, "again.xlsx"}).status, 0);
  EXPECT_EQ(readBytes(dir_ / "again.xlsx"), copy);

  // A workbook under a delimited-text name is refused, and nothing is written.
  const Outcome refused = run({"export", "--output-format", "xlsx", source, "fixed.csv"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("Choose a .xlsx output filename for a workbook"), std::string::npos)
      << refused.err;
  EXPECT_EQ(listing(), (std::set<std::string>{"fixed.xlsx", "fixed.xlsx.report.json", "again.xlsx",
                                              "again.xlsx.report.json"}));
}

TEST_F(CliTest, ExportRefusalsWriteNothing) {
  const std::string source = copyIn(fixture("clean.csv"), "clean.csv");
  const std::string uneven = copyIn(fixture("uneven.csv"), "uneven.csv");
  const std::string latin1 = copyIn(fixture("latin1.csv"), "latin1.csv");
  std::ofstream(dir_ / "taken.csv") << "theirs";
  std::ofstream(dir_ / "free.csv.report.json") << "their report";
  const std::set<std::string> before = listing();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out = "";
  };
  const Case cases[] = {
      {{"export", source, "taken.csv"}, 2,
       "tabulix-cli: taken.csv: An output file already exists. Choose a new filename; nothing was "
       "overwritten\n"},
      {{"export", source, "free.csv"}, 2,
       "tabulix-cli: free.csv: An output file already exists. Choose a new filename; nothing was "
       "overwritten\n"},
      {{"export", source, "CLEAN.CSV"}, 2,
       "tabulix-cli: CLEAN.CSV: The original file cannot be replaced. Choose a new filename\n"},
      {{"export", source, "out.csv.bak"}, 2,
       "tabulix-cli: out.csv.bak: Choose a .csv, .tsv or .txt output filename\n"},
      {{"export", source, "no/such/folder/out.csv"}, 2,
       "tabulix-cli: no/such/folder/out.csv: No such file or directory\n"},
      // Blockers, each on a line of its own in the plan's order, then their hints.
      {{"export", "--headers", "--no-header", "--delimiter", "comma", uneven, "out.csv"}, 1,
       "tabulix-cli: uneven.csv: Choose to pad short rows or explicitly keep uneven row lengths.\n"
       "tabulix-cli: uneven.csv: Header repair requires the first-record-is-header option.\n"
       "tabulix-cli: hint: --pad-rows fills short records, --keep-uneven keeps them as they are\n"
       "tabulix-cli: hint: --headers needs a header row: leave out --no-header\n"},
      // With --json: one JSON value naming the blockers, nothing on standard error.
      {{"export", "--json", "--encoding", "utf8", "--delimiter", "comma", latin1, "out.csv"}, 1, "",
       R"({"blockers":["Parsing must succeed with at least one record before export.",)"
       R"("Choose the source delimiter explicitly."]})"
       "\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(listing(), before) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(readBytes(dir_ / "taken.csv"), "theirs");
  EXPECT_EQ(readBytes(dir_ / "free.csv.report.json"), "their report");
  EXPECT_EQ(readBytes(dir_ / "clean.csv"), readBytes(fixture("clean.csv")));
}

// The files written with iconv in each legacy page: chosen by name, the page
// reads them and the copy holds their text in UTF-8, byte for byte what
// iconv makes of them; a file of another page is refused with the sentence
// that names the page. The Windows build does not read the two multi-byte
// pages and says so.
TEST_F(CliTest, EachCodePageChosenByNameExportsItsTextInUtf8) {
  struct Case {
    const char* file;
    const char* encoding;
    const char* iconvName;
  };
  const Case cases[] = {
      {"russian-windows1251.csv", "windows1251", "CP1251"},
      {"czech-polish-windows1250.csv", "windows1250", "CP1250"},
      {"french-macroman.csv", "macroman", "MACINTOSH"},
      {"japanese-shiftjis.csv", "shiftjis", "SHIFT_JIS"},
      {"chinese-gb18030.csv", "gb18030", "GB18030"},
  };
  const fs::path pages = fs::path(TABULIX_TESTDATA) / ".." / ".." / "engine" / "testdata" / "codepages";
  for (const Case& c : cases) {
    const std::string source = readBytes(pages / c.file);
    iconv_t cd = iconv_open("UTF-8", c.iconvName);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << c.iconvName;
    std::string expected(source.size() * 4, '\0');
    char* in = const_cast<char*>(source.data());
    char* out = expected.data();
    std::size_t inLeft = source.size(), outLeft = expected.size();
    ASSERT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1)) << c.file;
    iconv_close(cd);
    expected.resize(expected.size() - outLeft);

    const std::string copy = (dir_ / (std::string(c.encoding) + ".csv")).string();
    const Outcome o = run({"export", "--encoding", c.encoding, "--output-encoding", "utf8", "--line-ending",
                           "lf", (pages / c.file).string(), copy});
    const bool multiByte = std::string(c.encoding) == "shiftjis" || std::string(c.encoding) == "gb18030";
    if (underWindows() && multiByte) {
      EXPECT_EQ(o.status, 1) << c.file;
      EXPECT_FALSE(fs::exists(copy));
      const Outcome d = run({"diagnose", "--encoding", c.encoding, (pages / c.file).string()});
      EXPECT_NE(d.out.find("This build of Tabulix does not read "), std::string::npos) << d.out;
      continue;
    }
    EXPECT_EQ(o.status, 0) << c.file << ": " << o.err;
    EXPECT_EQ(readBytes(copy), expected) << c.file;
    EXPECT_NE(readBytes(copy + ".report.json").find("\"sourceEncoding\": \"" + std::string(c.encoding) + "\""),
              std::string::npos);
  }
  // A byte the page leaves undefined (98 in Windows-1251, which ICU reads
  // as a control) refuses the file with the page's sentence; the export
  // writes nothing and its hint names the likeliest page instead.
  std::ofstream(dir_ / "undefined.csv", std::ios::binary) << "a,b\n\xD2\x98\xE8,1\n";
  const Outcome diagnosed = run({"diagnose", "--encoding", "windows1251", "undefined.csv"});
  EXPECT_EQ(diagnosed.status, 1);
  EXPECT_NE(diagnosed.out.find("encoding-error (error) x1: Undefined Windows-1251 bytes detected. This encoding "
                               "cannot safely represent the input. The bytes read most likely as "),
            std::string::npos)
      << diagnosed.out;
  const Outcome refused = run({"export", "--encoding", "windows1251", "undefined.csv", "out.csv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(", the likeliest; diagnose shows how "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("--encoding windows1251"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
}

// Each blocker gets the one option that lifts it, with the value to give
// where the file suggests one; following the hint does lift it.
TEST_F(CliTest, EachBlockerNamesTheOptionThatLiftsIt) {
  std::ofstream(dir_ / "quotes.csv") << "id,name\n1,\"open\n2,x\n";
  std::ofstream(dir_ / "empty.csv") << "";
  std::ofstream(dir_ / "semi.csv") << "a;b,c\n1;2,3\n";
  struct Case {
    std::vector<std::string> args;  // before the file
    std::string file;
    std::string hint;
    std::vector<std::string> lifted;  // the options that lift it (empty: none does)
  };
  const Case cases[] = {
      {{}, fixture("latin1.csv"),
       "--encoding windows1252 confirms the detected encoding, Windows-1252 (Western European); "
       "diagnose shows how windows1250, windows1251 and macroman read it too",
       {"--encoding", "windows1252"}},
      // Russian in Windows-1251 reads as Windows-1252 too, but is not one.
      {{}, fixture("cyrillic-windows1251.csv"),
       "--encoding windows1251 reads it as Windows-1251 (Cyrillic), the likeliest; diagnose shows "
       "how macroman, windows1252 and windows1250 read it too",
       {"--encoding", "windows1251"}},
      {{}, "semi.csv", "--delimiter comma, the best candidate", {"--delimiter", "comma"}},
      {{"--delimiter", "comma"}, fixture("uneven.csv"),
       "--pad-rows fills short records, --keep-uneven keeps them as they are", {"--pad-rows"}},
      {{"--delimiter", "comma"}, "quotes.csv",
       "--keep-malformed keeps them as the literal text of their lines, --leave-out-malformed "
       "leaves them out",
       {"--leave-out-malformed"}},
      {{"--headers", "--no-header"}, fixture("clean.csv"),
       "--headers needs a header row: leave out --no-header", {"--headers"}},
      {{"--delimiter", "comma"}, "empty.csv", "no option lifts this: the file holds no record", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"review"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.file);
    const Outcome review = run(args);
    EXPECT_EQ(review.status, 1) << c.hint;
    EXPECT_NE(review.out.find("\nTo lift the blockers:\n  " + c.hint + "\n"), std::string::npos)
        << review.out;

    args[0] = "export";
    args.push_back("out.csv");
    const Outcome blocked = run(args);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("\ntabulix-cli: hint: " + c.hint + "\n"), std::string::npos)
        << blocked.err;

    if (c.lifted.empty()) continue;
    std::vector<std::string> fixed{"review"};
    for (const std::string& a : c.args) {
      // The hint's option replaces the offending one.
      if (!fixed.empty() && fixed.back() == c.lifted[0]) {
        fixed.pop_back();
        continue;
      }
      if (a == "--no-header" && c.lifted[0] == "--headers") continue;
      fixed.push_back(a);
    }
    fixed.insert(fixed.end(), c.lifted.begin(), c.lifted.end());
    fixed.push_back(c.file);
    const Outcome lifted = run(fixed);
    EXPECT_EQ(lifted.out.find(c.hint), std::string::npos)
        << testing::PrintToString(fixed) << "\n" << lifted.out;
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"quotes.csv", "empty.csv", "semi.csv"}));
}

// Another program rewrites the source in place while it is exported: the
// report's source digest is always that of the bytes the copy came from.
// The two versions differ only in each record's last field, so the source
// behind any copy, a mix of both included, is rebuilt from the copy itself.
TEST_F(CliTest, TheReportNamesTheBytesTheCopyCameFrom) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 30000; ++n) {
    lines.push_back(std::to_string(n) + ",name " + std::to_string(n) + "," + std::string(100, 'x') +
                    ",");
  }
  const auto version = [&](const std::vector<char>& letters) {
    std::string text = "id,name,note,version\n";
    for (std::size_t i = 0; i < lines.size(); ++i) (text += lines[i]) += std::string(1, letters[i]) + "\n";
    return text;
  };
  const std::string a = version(std::vector<char>(lines.size(), 'A'));
  const std::string b = version(std::vector<char>(lines.size(), 'B'));
  std::ofstream(dir_ / "source.csv", std::ios::binary) << a;

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = open((dir_ / "source.csv").c_str(), O_WRONLY | O_CLOEXEC);
    for (int turn = 0; fd >= 0 && !stop; ++turn) {
      const std::string& data = turn % 2 == 0 ? b : a;
      for (std::size_t off = 0; off < data.size(); off += 256 << 10) {
        const std::size_t n = std::min<std::size_t>(256 << 10, data.size() - off);
        if (pwrite(fd, data.data() + off, n, static_cast<off_t>(off)) < 0) break;
      }
    }
    if (fd >= 0) close(fd);
  });
  int mixed = 0;
  for (int k = 0; k < 12; ++k) {
    const std::string out = "out" + std::to_string(k) + ".csv";
    const Outcome o = run({"export", "source.csv", out});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string copy = readBytes(dir_ / out);
    std::vector<char> letters;
    for (std::size_t end = copy.find("\r\n"); end != std::string::npos;
         end = copy.find("\r\n", end + 2)) {
      letters.push_back(copy[end - 1]);
    }
    letters.erase(letters.begin());  // the header
    ASSERT_EQ(letters.size(), lines.size());
    mixed += std::count(letters.begin(), letters.end(), 'A') % static_cast<long>(lines.size()) != 0;
    const std::string report = readBytes(dir_ / (out + ".report.json"));
    EXPECT_NE(report.find("\"sourceSHA256\": \"" + sha256Hex(version(letters)) + "\""),
              std::string::npos)
        << "export " << k;
  }
  stop = true;
  writer.join();
  std::printf("  12 exports while the source was rewritten, %d of a mix of both versions\n", mixed);
}

// Names and option values come from files and command lines that others
// made: on a terminal they are shown with every control and invisible
// character escaped, so that an output name cannot retitle the window,
// recolour, reorder or hide what is shown, nor pose as an escape.
TEST_F(CliTest, WhatAScriptEchoesCannotDriveTheTerminal) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},     // OSC title, BEL
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},       // CSI colour, DEL
      {"tab\there\r", "tab\\there\\x0d"},
      {"\xc2\x9b" "2J\xc2\x85", "\\u009b2J\\u0085"},  // C1 CSI, NEL
      {"\xe2\x80\xaetxt.exe", "\\u202etxt.exe"},       // right-to-left override
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\\u061c\\u200e\\u200f\\u202a\\u2066\\u2069"},
      {"bad\xff\xc3(\xe2\x80", "bad\\xff\\xc3(\\xe2\\x80"},  // not UTF-8
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},  // separators
      // Zero-width space, joiner, word joiner, byte-order mark, vowel separator.
      {"in\xe2\x80\x8bvo\xe2\x80\x8dice\xe2\x81\xa0\xef\xbb\xbf\xe1\xa0\x8e",
       "in\\u200bvo\\u200dice\\u2060\\ufeff\\u180e"},
      {"M\xc3\xbcller \xe2\x80\x94 \xe6\x97\xa5\xf0\x9f\x98\x80",
       "M\xc3\xbcller \xe2\x80\x94 \xe6\x97\xa5\xf0\x9f\x98\x80"},  // text stays text
  };
  const std::string source = fixture("clean.csv");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "o" + std::to_string(++n) + c.raw + ".csv";
    const std::string shown = "o" + std::to_string(n) + c.shown + ".csv";
    // The "Wrote" line of an export.
    const Outcome wrote = run({"export", source, name});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_NE(wrote.out.find("\nWrote " + shown + " and " + shown + ".report.json\n"),
              std::string::npos)
        << wrote.out;
    // Standard error: a path, and an option value in a usage error.
    const Outcome taken = run({"export", source, name});
    EXPECT_EQ(taken.err, "tabulix-cli: " + shown +
                             ": An output file already exists. Choose a new filename; nothing "
                             "was overwritten\n");
    const Outcome usage = run({"diagnose", "--" + c.raw, source});
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')),
              "tabulix-cli: Unknown option --" + c.shown + " for diagnose");
    // The summary's file name.
    fs::copy_file(source, dir_ / ("s" + name));
    const Outcome summary = run({"diagnose", "s" + name});
    EXPECT_EQ(summary.out.substr(0, summary.out.find('\n')), "s" + shown);
  }
  // A path that spells an escape is not taken for one: its backslashes are
  // doubled (a base name never holds one; it is a separator there).
  std::ofstream(dir_ / "x\\x1b[2J.csv") << "taken";
  EXPECT_EQ(run({"export", source, "x\\x1b[2J.csv"}).err,
            "tabulix-cli: x\\\\x1b[2J.csv: An output file already exists. Choose a new filename; "
            "nothing was overwritten\n");
  const Outcome spelled = run({"diagnose", "--\\u202e", source});
  EXPECT_EQ(spelled.err.substr(0, spelled.err.find('\n')),
            "tabulix-cli: Unknown option --\\\\u202e for diagnose");
  // --json stays exact JSON: the name arrives as the page would receive it.
  const Outcome json = run({"export", "--json", source, "j\x1b\xc2\x9b\xe2\x80\xae.csv"});
  EXPECT_EQ(json.out,
            "{\"cancelled\":false,\"filename\":\"j\\u001b\xc2\x9b\xe2\x80\xae.csv\","
            "\"reportFilename\":\"j\\u001b\xc2\x9b\xe2\x80\xae.csv.report.json\","
            "\"remaining\":{}}\n");
}

TEST_F(CliTest, ExportsTheExampleFiles) {
  struct Case {
    std::string example;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"excel-semicolon-bom.csv", {"--pad-rows", "--formula-protection"}},
      {"utf16-tab-export.tsv", {"--output-delimiter", "tab"}},
      {"windows1252-comma.csv", {"--encoding", "windows1252"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"export"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(kExamples + "/" + c.example);
    args.push_back("out-" + c.example);
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << c.example << ": " << o.err;
    EXPECT_TRUE(fs::exists(dir_ / ("out-" + c.example + ".report.json"))) << c.example;
  }
  // The copy of the UTF-16 file is UTF-8 with a BOM.
  const std::string copy = readBytes(dir_ / "out-utf16-tab-export.tsv");
  EXPECT_EQ(copy.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(isValidUtf8(copy));
}

}  // namespace
}  // namespace tabulix
