// Runs the built tabulix-cli on fixture files and checks what a script sees:
// standard output, standard error, the exit status and the files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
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
           {"--help"}, {"diagnose", "--help"}, {"export", "--json", "--help"}}) {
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
      {"diagnose", clean, "--json"},                // options come first
      {"diagnose", clean, clean},
      {"diagnose", "--encoding"},
      {"review", "--delimiter"},
      {"export", clean},
      {"export", "--json", clean},
      {"export", clean, "out.csv", "more.csv"},
      {"-json", "diagnose", clean},
  };
  for (const auto& args : cases) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(o.out, "") << testing::PrintToString(args);
    EXPECT_NE(o.err.find("tabulix-cli --help"), std::string::npos) << o.err;
  }
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  const Outcome o = run({"diagnose", "--json", fixture("clean.csv")}, "/dev/full");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "tabulix-cli: cannot write to standard output: No space left on device\n");
}

TEST_F(CliTest, UnreadableSourcesGiveTheReadersMessage) {
  struct Case {
    std::string path;
    std::string err;
  };
  fs::create_directory(dir_ / "folder.csv");
  const Case cases[] = {
      {"missing.csv", "Cannot read the selected file: No such file or directory\n"},
      {fixture("clean.csv") + ".bak", "Open a .csv, .tsv or .txt delimited text file\n"},
      {"folder.csv", "Choose a regular text file\n"},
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

TEST_F(CliTest, UnsupportedEncodingNameIsAnErrorFinding) {
  const Outcome upper = run({"diagnose", "--encoding", "UTF8", fixture("excel-style.csv")});
  EXPECT_EQ(upper.status, 1);
  EXPECT_NE(upper.out.find("encoding-error (error) x1: Unsupported source encoding"),
            std::string::npos)
      << upper.out;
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
  const Outcome cr = run({"review", "--line-ending", "cr", fixture("excel-style.csv")});
  EXPECT_EQ(cr.status, 1);
  EXPECT_NE(cr.out.find("  - Choose CRLF or LF\n"), std::string::npos) << cr.out;
  EXPECT_NE(cr.out.find("The plan cannot be exported."), std::string::npos);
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
            "Kunde,Name,Column_3,Name_2,Betrag\n"
            "00417,M\xC3\xBCller GmbH,x,y,\"1.250,00\"\n"
            "00418,Weber; Hans,,,'=SUMME(E2:E3)\n"
            "00419,\"R\xC3\xBC" "ckruf \"\"dringend\"\"\",a,b,'@kosten\n");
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

TEST_F(CliTest, ExportRefusalsWriteNothing) {
  const std::string source = copyIn(fixture("clean.csv"), "clean.csv");
  std::ofstream(dir_ / "taken.csv") << "theirs";
  std::ofstream(dir_ / "free.csv.report.json") << "their report";
  const std::set<std::string> before = listing();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"export", source, "taken.csv"}, 2,
       "An output file already exists. Choose a new filename; nothing was overwritten\n"},
      {{"export", source, "free.csv"}, 2,
       "An output file already exists. Choose a new filename; nothing was overwritten\n"},
      {{"export", source, "CLEAN.CSV"}, 2,
       "The original file cannot be replaced. Choose a new filename\n"},
      {{"export", source, "out.csv.bak"}, 2, "Choose a .csv, .tsv or .txt output filename\n"},
      {{"export", source, "no/such/folder/out.csv"}, 2, "No such file or directory\n"},
      // Blockers, each on a line of its own in the plan's order.
      {{"export", "--headers", "--no-header", "--output-encoding", "utf16le", source, "out.csv"}, 1,
       "Choose UTF-8 or UTF-8 BOM\nHeader repair requires the first-record-is-header option.\n"},
      {{"export", "--json", "--delimiter", "::", source, "out.csv"}, 1,
       "Parsing must succeed with at least one record before export.\n"
       "Choose the source delimiter explicitly.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(listing(), before) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(readBytes(dir_ / "taken.csv"), "theirs");
  EXPECT_EQ(readBytes(dir_ / "free.csv.report.json"), "their report");
  EXPECT_EQ(readBytes(dir_ / "clean.csv"), readBytes(fixture("clean.csv")));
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
