// File names and folders as users have them, and an export ended by force.
// The same cases run against the Windows program under wine64
// (scripts/test-windows); WindowsCli holds what only Windows reads so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_support.h"

namespace tabulix {
namespace {

namespace fs = std::filesystem;
using clitest::CliTest;
using clitest::Outcome;
using clitest::readBytes;

const std::string kExample = std::string(TABULIX_EXAMPLES) + "/excel-semicolon-bom.csv";
constexpr const char* kExists =
    "An output file already exists. Choose a new filename; nothing was overwritten";

class FileNamesCli : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The report then depends only on the source and the options.
    ASSERT_EQ(setenv("TABULIX_TEST_CREATED_UTC", "2024-06-11T08:15:42Z", 1), 0);
  }
  void TearDown() override {
    unsetenv("TABULIX_TEST_CREATED_UTC");
    CliTest::TearDown();
  }

  std::set<std::string> namesIn(const fs::path& folder) const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
  }

  const std::string folder_ = "donn\xC3\xA9""es \xE6\x97\xA5\xE6\x9C\xAC";                 // données 日本
  const std::string source_ = folder_ + "/\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.csv";            // é 日本.csv
  const std::string output_ = folder_ + "/\xE5\x87\xBA\xE5\x8A\x9B \xC3\xA9.csv";          // 出力 é.csv
};

TEST_F(FileNamesCli, NonAsciiNamesInANonAsciiFolderDiagnoseAndExportAndAreNeverReplaced) {
  fs::create_directory(dir_ / fs::u8path(folder_));
  fs::copy_file(kExample, dir_ / fs::u8path(source_));
  // The same export to a plain name is what both files must equal.
  ASSERT_EQ(run({"export", "--pad-rows", source_, "plain.csv"}).status, 0);

  const Outcome diagnosed = run({"diagnose", "--json", source_});
  EXPECT_EQ(diagnosed.status, 0) << diagnosed.err;
  EXPECT_EQ(diagnosed.out.rfind("{\"name\":\"\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.csv\",", 0), 0u)
      << diagnosed.out;

  const Outcome exported = run({"export", "--pad-rows", "--json", source_, output_});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out.rfind("{\"cancelled\":false,\"filename\":\"\xE5\x87\xBA\xE5\x8A\x9B \xC3\xA9.csv\","
                               "\"reportFilename\":\"\xE5\x87\xBA\xE5\x8A\x9B \xC3\xA9.csv.report.json\",",
                               0),
            0u)
      << exported.out;
  const fs::path copy = dir_ / fs::u8path(output_);
  const fs::path report = dir_ / fs::u8path(output_ + ".report.json");
  const std::string copyBytes = readBytes(dir_ / "plain.csv");
  const std::string reportBytes = readBytes(dir_ / "plain.csv.report.json");
  EXPECT_EQ(readBytes(copy), copyBytes);
  EXPECT_EQ(readBytes(report), reportBytes);

  // Either name taken: nothing written, nothing replaced, nothing left over.
  const std::string refused = "tabulix-cli: " + output_ + ": " + kExists + "\n";
  const Outcome both = run({"export", "--pad-rows", source_, output_});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, refused);
  fs::rename(copy, dir_ / "moved.csv");
  const Outcome reportOnly = run({"export", "--pad-rows", source_, output_});
  EXPECT_EQ(reportOnly.status, 2);
  EXPECT_EQ(reportOnly.err, refused);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(readBytes(report), reportBytes);
  EXPECT_EQ(namesIn(dir_ / fs::u8path(folder_)),
            (std::set<std::string>{fs::u8path(source_).filename().string(),
                                   fs::u8path(output_ + ".report.json").filename().string()}));
}

// A large export ended by force (SIGKILL; taskkill /F on Windows) at moments
// spread over its run: each name is then absent or whole, and the report
// never stands without its copy.
TEST_F(FileNamesCli, ExportEndedByForceLeavesEachNameAbsentOrWhole) {
  {
    std::string big = "id,name,amount,note\n";
    for (int i = 0; big.size() < (std::size_t{12} << 20); ++i) {
      big += std::to_string(i) + ",\"Name " + std::to_string(i * 7919 % 100003) +
             ", long\",=" + std::to_string(i % 977) + ".25,caf\xC3\xA9 " + std::string(120, 'x') + "\n";
    }
    std::ofstream(dir_ / "big.csv", std::ios::binary) << big;
  }
  const std::vector<std::string> options = {"export", "--formula-protection", "--json", "big.csv"};
  std::vector<std::string> whole = options;
  whole.push_back("whole.csv");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(run(whole).status, 0);
  const auto took = std::chrono::steady_clock::now() - began;
  const std::string copyBytes = readBytes(dir_ / "whole.csv");
  const std::string reportBytes = readBytes(dir_ / "whole.csv.report.json");

  int nothing = 0, copyOnly = 0, both = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "k" + std::to_string(round) + ".csv";
    std::vector<std::string> args = options;
    args.push_back(name);
    const pid_t pid = start(args, (dir_ / ".stdout").string(), (dir_ / ".stderr").string());
    std::this_thread::sleep_for(took * round / kRounds);
    if (underWindows()) {
      const std::string kill = std::string(std::getenv("TABULIX_CLI_RUNNER")) +
                               " taskkill /F /IM tabulix-cli.exe >/dev/null 2>&1";
      (void)!std::system(kill.c_str());
    } else {
      ::kill(pid, SIGKILL);
    }
    (void)wait(pid);
    const fs::path copy = dir_ / name;
    const fs::path report = dir_ / (name + ".report.json");
    if (fs::exists(copy)) {
      EXPECT_EQ(readBytes(copy), copyBytes) << name;
    }
    if (fs::exists(report)) {
      EXPECT_EQ(readBytes(report), reportBytes) << name;
      EXPECT_TRUE(fs::exists(copy)) << name;
    }
    (fs::exists(report) ? both : fs::exists(copy) ? copyOnly : nothing) += 1;
  }
  // What a kill can leave besides: a hidden file on its way to a name.
  for (const std::string& left : listing()) {
    EXPECT_TRUE(left == "big.csv" || left.rfind("whole.csv", 0) == 0 || left.rfind("k", 0) == 0 ||
                left.rfind(".tabulix-", 0) == 0 || left.rfind(".std", 0) == 0)
        << left;
  }
  std::printf("  export of 12 MiB in %lld ms; after a kill: nothing %d, copy only %d, both %d\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              nothing, copyOnly, both);
}

class WindowsCli : public FileNamesCli {
 protected:
  void SetUp() override {
    if (!underWindows()) GTEST_SKIP() << "Windows only (scripts/test-windows)";
    FileNamesCli::SetUp();
  }
};

// Either separator ends a folder, and the source is recognised however its
// name is spelled: letter case and separators are the system's to ignore.
TEST_F(WindowsCli, BothSeparatorsAndAnyLetterCaseNameTheSameFiles) {
  fs::create_directory(dir_ / fs::u8path(folder_));
  fs::copy_file(kExample, dir_ / fs::u8path(source_));
  fs::create_directory(dir_ / "out");
  const std::string backslashed = folder_ + "\\\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.csv";
  const Outcome diagnosed = run({"diagnose", "--json", backslashed});
  EXPECT_EQ(diagnosed.out.rfind("{\"name\":\"\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.csv\",", 0), 0u)
      << diagnosed.out << diagnosed.err;
  for (const std::string output : {"out\\a \xC3\xA9.csv", "out/b.csv"}) {
    const Outcome o = run({"export", "--pad-rows", "--json", backslashed, output});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string base = output.substr(4);
    EXPECT_EQ(o.out.rfind("{\"cancelled\":false,\"filename\":\"" + base + "\",", 0), 0u) << o.out;
    EXPECT_TRUE(fs::exists(dir_ / "out" / fs::u8path(base)));
    EXPECT_TRUE(fs::exists(dir_ / "out" / fs::u8path(base + ".report.json")));
  }
  // The source under another spelling: DONNÉES 日本\É 日本.CSV.
  const std::string shouted = "DONN\xC3\x89""ES \xE6\x97\xA5\xE6\x9C\xAC\\\xC3\x89 \xE6\x97\xA5\xE6\x9C\xAC.CSV";
  const Outcome same = run({"export", "--pad-rows", source_, shouted});
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(same.err, "tabulix-cli: " + shouted +
                          ": The original file cannot be replaced. Choose a new filename\n");
  EXPECT_EQ(readBytes(dir_ / fs::u8path(source_)), readBytes(kExample));
}

}  // namespace
}  // namespace tabulix
