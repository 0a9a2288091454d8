// What a script reads from `diagnose --json` and `review --json`, compared
// byte for byte with the copies committed in cli/golden/: every file in
// examples/ and cli/testdata/ with the default options, and the source and
// output options on one file. The report's creation time is fixed, so a
// golden file changes only when the JSON does. scripts/update-goldens writes
// them anew; the diff is what the commit's reviewer reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/test_support.h"

namespace tabulix::clitest {
namespace {

const fs::path kGolden = TABULIX_GOLDEN;
constexpr const char* kCreatedUTC = "2024-06-11T08:15:42Z";

struct Case {
  std::string golden;             // under cli/golden/
  std::string command;            // "diagnose" or "review"
  std::vector<std::string> options;
  std::string file;               // "examples/NAME" or "testdata/NAME"
  int status = -1;                // when not -1, the exit status a script relies on
};

// The folders whose every file has a golden diagnosis and review.
const std::map<std::string, fs::path>& sourceFolders() {
  static const std::map<std::string, fs::path> folders = {
      {"examples", TABULIX_EXAMPLES},
      {"testdata", TABULIX_TESTDATA},
  };
  return folders;
}

// Exit statuses of `diagnose` whose cause the file was made to show.
const std::map<std::string, int> kDiagnoseStatus = {
    {"testdata/clean.csv", 0},
    {"testdata/excel-style.csv", 0},
    {"testdata/libreoffice-style.csv", 0},
    {"testdata/latin1.csv", 1},         // encoding-choice
    {"testdata/uneven.csv", 0},         // uneven-row is a warning
    {"examples/broken-quote.csv", 1},   // malformed-record
    {"examples/utf16-tab-export.tsv", 0},
};

std::vector<Case> defaultCases() {
  std::vector<Case> cases;
  for (const auto& [label, folder] : sourceFolders()) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string file = label + "/" + name;
      const auto status = kDiagnoseStatus.find(file);
      cases.push_back({file + ".diagnose.json", "diagnose", {}, file,
                       status == kDiagnoseStatus.end() ? -1 : status->second});
      cases.push_back({file + ".review.json", "review", {}, file});
    }
  }
  return cases;
}

// Options that change the result, on one file. Spellings that mean the same
// share one golden file, so they are proven alike.
std::vector<Case> optionCases() {
  const std::string file = "testdata/excel-style.csv";
  const std::string diagnosed = file + ".diagnose";
  const std::string reviewed = file + ".review";
  return {
      {diagnosed + ".json", "diagnose", {"--delimiter", "auto"}, file},
      {diagnosed + ".delimiter-comma.json", "diagnose", {"--delimiter", "comma"}, file},
      {diagnosed + ".delimiter-comma.json", "diagnose", {"--delimiter", ","}, file},
      {diagnosed + ".delimiter-semicolon.json", "diagnose", {"--delimiter", "semicolon"}, file},
      {diagnosed + ".delimiter-semicolon.json", "diagnose", {"--delimiter", ";"}, file},
      {diagnosed + ".delimiter-tab.json", "diagnose", {"--delimiter", "tab"}, file},
      {diagnosed + ".delimiter-tab.json", "diagnose", {"--delimiter", "\t"}, file},
      {diagnosed + ".delimiter-pipe.json", "diagnose", {"--delimiter", "pipe"}, file},
      {diagnosed + ".windows1252-no-header.json", "diagnose",
       {"--encoding", "windows1252", "--no-header"}, file},
      {diagnosed + ".literal.json", "diagnose", {"--quote-mode", "literal"}, file},

      {reviewed + ".json", "review", {}, file, 0},
      {reviewed + ".headers-formula.json", "review", {"--headers", "--formula-protection"}, file, 0},
      {reviewed + ".pad-keep-uneven.json", "review", {"--pad-rows", "--keep-uneven"}, file, 0},
      {reviewed + ".utf8-tab-lf.json", "review",
       {"--output-encoding", "utf8", "--output-delimiter", "tab", "--line-ending", "LF"}, file, 0},
      {reviewed + ".pipe-crlf.json", "review",
       {"--output-delimiter", "pipe", "--line-ending", "crlf"}, file, 0},
      {reviewed + ".xlsx-formula.json", "review",
       {"--output-format", "xlsx", "--formula-protection", "--headers"}, file, 0},

      // A legacy code page chosen by name reads the records as written.
      // (The multi-byte pages, which the Windows build does not read, have
      // their own test: CliTest.EachCodePageChosenByNameExportsItsTextInUtf8.)
      {"testdata/cyrillic-windows1251.csv.review.windows1251.json", "review",
       {"--encoding", "windows1251"}, "testdata/cyrillic-windows1251.csv", 0},
  };
}

// The status the JSON itself implies: an error finding fails a diagnosis,
// a plan that cannot be exported fails a review.
int statusOf(const Case& c, const std::string& json) {
  if (c.command == "diagnose") {
    return json.find(R"("severity":"error")") == std::string::npos ? 0 : 1;
  }
  return json.rfind(R"({"canExport":true,)", 0) == 0 ? 0 : 1;
}

class GoldenTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(setenv("TABULIX_TEST_CREATED_UTC", kCreatedUTC, 1), 0);
  }
  void TearDown() override {
    unsetenv("TABULIX_TEST_CREATED_UTC");
    CliTest::TearDown();
  }
};

TEST_F(GoldenTest, JsonMatchesTheCommittedCopies) {
  const char* update = std::getenv("TABULIX_UPDATE_GOLDEN");
  const bool updating = update != nullptr && *update != '\0';

  std::vector<Case> cases = defaultCases();
  for (Case& c : optionCases()) cases.push_back(std::move(c));

  std::set<std::string> written;
  for (const Case& c : cases) {
    const std::string label = c.command + " " + testing::PrintToString(c.options) + " " + c.file;
    const std::string folder = c.file.substr(0, c.file.find('/'));
    const fs::path source = sourceFolders().at(folder) / c.file.substr(folder.size() + 1);

    std::vector<std::string> args{c.command};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--json");
    args.push_back(source.string());
    const Outcome o = run(args);
    EXPECT_EQ(o.err, "") << label;
    EXPECT_EQ(o.status, statusOf(c, o.out)) << label;
    if (c.status != -1) {
      EXPECT_EQ(o.status, c.status) << label;
    }

    const fs::path golden = kGolden / c.golden;
    if (updating && written.insert(c.golden).second) {
      fs::create_directories(golden.parent_path());
      std::ofstream(golden, std::ios::binary) << o.out;
      continue;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run scripts/update-goldens";
    EXPECT_EQ(o.out, readBytes(golden)) << label << " differs from " << golden
                                        << "; if the change is meant, run scripts/update-goldens";
    written.insert(c.golden);
  }

  // The batch forms over both folders, copied here so that the paths they
  // name are the same on every machine: the text summaries with their
  // totals, and the SARIF log.
  for (const auto& [label, folder] : sourceFolders()) {
    fs::create_directory(dir_ / label);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir_ / label / entry.path().filename());
    }
  }
  for (const auto& [name, format] :
       {std::pair{"batch/examples-testdata.txt", "text"}, {"batch/examples-testdata.sarif", "sarif"}}) {
    const Outcome o = run({"diagnose", "--format", format, "examples", "testdata"});
    EXPECT_EQ(o.err, "") << name;
    EXPECT_EQ(o.status, 1) << name;  // a parse error among the examples
    const fs::path golden = kGolden / name;
    if (updating) {
      fs::create_directories(golden.parent_path());
      std::ofstream(golden, std::ios::binary) << o.out;
    } else {
      EXPECT_EQ(o.out, readBytes(golden)) << name << " differs from " << golden
                                          << "; if the change is meant, run scripts/update-goldens";
    }
    written.insert(name);
  }

  // A golden file that no case writes any more would pass unread.
  std::vector<fs::path> unused;
  for (const auto& entry : fs::recursive_directory_iterator(kGolden)) {
    const std::string name = fs::relative(entry.path(), kGolden).generic_string();
    if (entry.is_regular_file() && written.count(name) == 0) unused.push_back(entry.path());
  }
  for (const fs::path& path : unused) {
    if (updating) {
      fs::remove(path);
    } else {
      ADD_FAILURE() << path << " belongs to no case; run scripts/update-goldens";
    }
  }
}

}  // namespace
}  // namespace tabulix::clitest
