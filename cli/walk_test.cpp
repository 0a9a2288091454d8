// The files a folder argument stands for, and the order they come in.
#include "cli/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/ordered.h"

namespace tabulix::cli {
namespace {

namespace fs = std::filesystem;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tabulix-walk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void file(const std::string& name, const std::string& text = "a,b\n") {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  // Paths relative to the root, with each error after a " ! ".
  std::vector<std::string> listed(const std::vector<std::string>& args, bool recursive) {
    std::vector<std::string> out;
    for (const Source& s : listSources(args, recursive)) {
      std::string line = s.path.starts_with(root_.string() + "/")
                             ? s.path.substr(root_.string().size() + 1)
                             : s.path;
      if (!s.error.empty()) line += " ! " + s.error;
      out.push_back(line);
    }
    return out;
  }

  fs::path root_;
};

TEST_F(WalkTest, AFolderStandsForItsTextFilesInByteOrder) {
  // Upper case before lower, a digit before a letter, whatever the locale;
  // the extension in any case; other files, dot names, links and FIFOs left out.
  for (const char* name : {"b.csv", "B.TSV", "a.txt", "10.csv", "2.csv", "notes.md", "data.json",
                           ".hidden.csv", "sub/inner.csv", "sub/deeper/last.tsv", "a.csv.bak"}) {
    file(name);
  }
  fs::create_symlink(root_ / "b.csv", root_ / "link.csv");
  fs::create_directory_symlink(root_ / "sub", root_ / "linked-folder");
  ASSERT_EQ(mkfifo((root_ / "pipe.csv").c_str(), 0600), 0);
  fs::create_directory(root_ / ".git");
  file(".git/inside.csv");

  const std::string dir = root_.string();
  EXPECT_EQ(listed({dir}, false),
            (std::vector<std::string>{"10.csv", "2.csv", "B.TSV", "a.txt", "b.csv"}));
  EXPECT_EQ(listed({dir + "/"}, true),
            (std::vector<std::string>{"10.csv", "2.csv", "B.TSV", "a.txt", "b.csv",
                                      "sub/deeper/last.tsv", "sub/inner.csv"}));
  // Files and folders keep the order of the arguments; a file named outright
  // is taken as it is, link, dot name and all, for the reader to judge.
  EXPECT_EQ(listed({dir + "/sub", dir + "/link.csv", dir + "/.hidden.csv", "missing.csv"}, false),
            (std::vector<std::string>{"sub/inner.csv", "link.csv", ".hidden.csv", "missing.csv"}));
  // A folder named outright through a link is walked.
  EXPECT_EQ(listed({dir + "/linked-folder"}, false),
            (std::vector<std::string>{"linked-folder/inner.csv"}));
}

TEST_F(WalkTest, AFolderWithNothingToCheckIsAnError) {
  file("notes.md");
  file("sub/inner.csv");
  const std::string dir = root_.string();
  EXPECT_EQ(listed({dir}, false),
            (std::vector<std::string>{dir + " ! The folder holds no .csv, .tsv or .txt file"}));
  EXPECT_EQ(listed({dir + "/sub", dir}, true),
            (std::vector<std::string>{"sub/inner.csv", "sub/inner.csv"}));
  fs::remove(root_ / "sub/inner.csv");
  EXPECT_EQ(listed({dir}, true),
            (std::vector<std::string>{
                dir + " ! The folder and its subfolders hold no .csv, .tsv or .txt file"}));
}

TEST_F(WalkTest, SizesComeWithTheFiles) {
  file("a.csv", std::string(5000, 'x'));
  const std::vector<Source> sources = listSources({root_.string(), (root_ / "a.csv").string()}, false);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].bytes, 5000);
  EXPECT_EQ(sources[1].bytes, 5000);
}

// The ordered runner: results in index order whatever order they finish in,
// and never more bytes or threads taken at once than the budget allows (a
// file that does not fit beside another runs alone).
TEST(RunInOrder, HandsResultsOnInOrderWithinTheBudget) {
  constexpr std::size_t kCount = 200;
  struct Case {
    Load budget;
    uint64_t threadsPerFile;
    uint64_t heldPerResult;
    uint64_t mostBytes, mostThreads;  // the peaks allowed
    bool sideBySide;                  // and whether files must have overlapped
  };
  const Case cases[] = {
      {{1, 8}, 1, 0, 16, 1, false},              // no two fit: one at a time
      {{35, 8}, 1, 0, 35, 3, true},              // two or three small ones
      {{uint64_t(1) << 40, 7}, 3, 0, 48, 6, true},  // the threads bind: two at a time
      {{uint64_t(1) << 40, 8}, 1, 0, 8 * 16, 8, true},  // the workers bind
      // Results waiting for their turn hold bytes too, however late the
      // calling thread hands them on.
      {{60, 8}, 1, 7, 60, 8, true},
  };
  for (const Case& c : cases) {
    std::mutex m;
    uint64_t bytes = 0, threads = 0, peakBytes = 0, peakThreads = 0, files = 0, peakFiles = 0;
    std::vector<std::size_t> emitted;
    auto cost = [&](std::size_t i) { return Load{uint64_t(10 + i % 7), c.threadsPerFile}; };
    runInOrder<std::size_t>(
        kCount, 8, c.budget, cost,
        [&](std::size_t i) {
          {
            std::lock_guard lock(m);
            bytes += cost(i).bytes;
            threads += cost(i).threads;
            peakBytes = std::max(peakBytes, bytes);
            peakThreads = std::max(peakThreads, threads);
            peakFiles = std::max(peakFiles, ++files);
          }
          // The first file is slow and later ones now and then finish first.
          std::this_thread::sleep_for(
              std::chrono::microseconds(i == 0 ? 20000 : (kCount - i) % 13 * 50));
          std::lock_guard lock(m);
          bytes += c.heldPerResult;  // the result waits for its turn
          bytes -= cost(i).bytes;
          threads -= cost(i).threads;
          --files;
          return i * 3;
        },
        [&](const std::size_t&) { return c.heldPerResult; },
        [&](std::size_t i, std::size_t r) {
          EXPECT_EQ(r, i * 3);
          emitted.push_back(i);
          // Now and then the output is slow to take what is handed on.
          if (i % 10 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::lock_guard lock(m);
          bytes -= c.heldPerResult;
        });
    const std::string label = std::to_string(c.budget.bytes) + "/" + std::to_string(c.budget.threads);
    ASSERT_EQ(emitted.size(), kCount) << label;
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(emitted[i], i) << label;
    EXPECT_LE(peakBytes, c.mostBytes) << label;
    EXPECT_LE(peakThreads, c.mostThreads) << label;
    EXPECT_EQ(peakFiles > 1, c.sideBySide) << label;
  }
}

}  // namespace
}  // namespace tabulix::cli
