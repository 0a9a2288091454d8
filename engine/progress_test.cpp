#include "progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "document.h"
#include "export.h"
#include "parse.h"
#include "read.h"
#include "review.h"

namespace tabulix {
namespace {

namespace fs = std::filesystem;

// A text of `records` records of mixed cells, about 36 bytes each.
std::string table(std::size_t records) {
  std::string text = "id,name,amount,when,code\n";
  for (std::size_t i = 0; i < records; ++i) {
    text += std::to_string(i) + ",\"Smith, J\",12.5," + std::to_string(i % 28 + 1) +
            "/3/2020,=A" + std::to_string(i % 9) + "\n";
  }
  return text;
}

TEST(Progress, TheFractionIsOfTheWholeCallAndNeverGoesBack) {
  Progress progress({{Step::Read, 1}, {Step::Parse, 2}, {Step::Scan, 1}});
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0);
  progress.begin(Step::Read, 200);
  progress.add(100);
  EXPECT_EQ(progress.seen().step, Step::Read);
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0.125);
  progress.add(500);  // more than announced: the step is whole, no more
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0.25);
  progress.begin(Step::Parse, 10);
  progress.add(5);
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0.5);
  // A step outside the plan is named, and the bar waits where it was.
  progress.begin(Step::Review, 10);
  progress.add(10);
  EXPECT_EQ(progress.seen().step, Step::Review);
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0.5);
  // Going back to an earlier step (a second parse) does not move the bar back.
  progress.begin(Step::Read, 10);
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0.5);
  progress.begin(Step::Scan, 0);  // nothing to do: the step has not begun
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 0.75);
  EXPECT_FALSE(progress.cancelled());
  progress.cancel();
  EXPECT_TRUE(progress.cancelled());
}

// The ticker passes on what it counted at its pace and at its end, and
// nothing is lost or counted twice between the parts of a stage.
TEST(Progress, TickersPassOnEveryUnitOnce) {
  Progress progress({{Step::Scan, 1}});
  progress.begin(Step::Scan, 3000);
  {
    ProgressTicker a(&progress, 1000);
    ProgressTicker b(&progress, 1000);
    for (int i = 0; i < 999; ++i) EXPECT_TRUE(a.tick());
    EXPECT_DOUBLE_EQ(progress.seen().fraction, 0);
    EXPECT_TRUE(a.tick());
    EXPECT_NEAR(progress.seen().fraction, 1.0 / 3, 1e-12);
    for (int i = 0; i < 1500; ++i) EXPECT_TRUE(b.tick());
  }
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 2500.0 / 3000);
  progress.cancel();
  ProgressTicker c(&progress, 2);
  EXPECT_TRUE(c.tick());
  EXPECT_FALSE(c.tick());
  ProgressTicker unwatched(nullptr, 2);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(unwatched.tick());
}

// Watching a diagnosis changes nothing in it, and its bar ends full.
TEST(Progress, AWatchedDiagnosisIsTheUnwatchedOne) {
  const auto bytes = std::make_shared<const std::string>(table(250000));  // about 9 MiB
  ASSERT_GT(bytes->size(), 2 * kProgressBytes);
  const ParseOptions options{"auto", "auto", true, "strict"};
  Progress progress({{Step::Parse, 1}, {Step::Scan, 1}});
  const Document watched = Analyze(bytes, "t.csv", options, &progress);
  const Document plain = Analyze(bytes, "t.csv", options);
  EXPECT_FALSE(progress.cancelled());
  EXPECT_DOUBLE_EQ(progress.seen().fraction, 1.0);
  EXPECT_EQ(watched.RowCount, plain.RowCount);
  EXPECT_EQ(watched.Counts, plain.Counts);
  EXPECT_EQ(watched.Issues, plain.Issues);
  EXPECT_EQ(watched.FieldCounts, plain.FieldCounts);
  EXPECT_TRUE(watched.Parsed);

  Progress review({{Step::Review, 1}});
  const ExportOptions out{"utf8", ",", "\n"};
  Repairs repairs;
  repairs.FormulaProtection = true;
  const Plan a = ReviewExport(watched, repairs, out, "2026-01-01T00:00:00Z", &review);
  const Plan b = ReviewExport(watched, repairs, out, "2026-01-01T00:00:00Z");
  EXPECT_DOUBLE_EQ(review.seen().fraction, 1.0);
  ASSERT_TRUE(a.CanExport);
  EXPECT_EQ(outputBytes(a), outputBytes(b));
  EXPECT_EQ(a.Report.OutputSHA256, b.Report.OutputSHA256);
  EXPECT_EQ(a.Report.Remaining, b.Report.Remaining);
}

// A folder of its own holding one large source file.
class CancelTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tabulix-cancel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    text_ = table(150000);
    std::ofstream(dir_ / "source.csv", std::ios::binary) << text_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename());
    return out;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::string text_;
};

// Each stage, asked to stop, stops with the sentence (or, returning records,
// says so in what it returns).
TEST_F(CancelTest, EveryStageStopsWhenCancelled) {
  Progress progress;
  progress.cancel();

  Result<std::string> read = ReadFile(path("source.csv"), &progress);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), kCancelled);

  TextArena arena;
  const ParseResult parsed =
      Parse(text_, ",", "strict", arena, OnMalformed::Recover, 0, &progress);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error->message(), kCancelled);
  EXPECT_LT(parsed.rows.size(), 150000u);

  const Document document = Analyze(text_, "source.csv", ParseOptions{"auto", ",", true, "strict"});
  const Plan plan =
      ReviewExport(document, Repairs{}, ExportOptions{"utf8", ",", "\n"}, "2026-01-01T00:00:00Z",
                   &progress);
  EXPECT_FALSE(plan.CanExport);
  EXPECT_EQ(plan.Blockers, std::vector<std::string>{std::string(kCancelled)});
  EXPECT_TRUE(outputBytes(plan).empty());

  const Plan exportable = ReviewExport(document, Repairs{}, ExportOptions{"utf8", ",", "\n"});
  ASSERT_TRUE(exportable.CanExport);
  Result<std::string> written =
      ExportCopy(path("source.csv"), path("out.csv"), exportable, &progress);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.message(), kCancelled);
  EXPECT_EQ(listing(), std::set<std::string>{"source.csv"});
}

// An export cancelled while its copy is being written leaves no file, named
// or hidden, whichever way the folder keeps files out of sight.
TEST_F(CancelTest, AnExportCancelledWhileWritingLeavesNothing) {
  const Document document = Analyze(text_, "source.csv", ParseOptions{"auto", ",", true, "strict"});
  const Plan plan = ReviewExport(document, Repairs{}, ExportOptions{"utf8", ",", "\n"});
  ASSERT_TRUE(plan.CanExport);
  ASSERT_GT(outputSize(plan), 4u << 20);
  for (Staging staging : {Staging::Unnamed, Staging::Hidden, Staging::InPlace}) {
    SCOPED_TRACE(static_cast<int>(staging));
    Progress progress({{Step::Write, 1}});
    FileSystem files = systemFileSystem(staging);
    int writes = 0;
    const auto write = files.write;
    files.write = [&](int fd, const char* data, std::size_t size) {
      if (++writes == 2) progress.cancel();  // the user clicks while the copy is written
      return write(fd, data, size);
    };
    ScopedFileSystem scoped(std::move(files));
    Result<std::string> written = ExportCopy(path("source.csv"), path("out.csv"), plan, &progress);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.message(), kCancelled);
    EXPECT_GT(progress.seen().fraction, 0);
    EXPECT_LT(progress.seen().fraction, 1);
    EXPECT_EQ(listing(), std::set<std::string>{"source.csv"});
  }
}

}  // namespace
}  // namespace tabulix
