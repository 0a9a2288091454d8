#include "export.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "text.h"

namespace tabulix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExists =
    "An output file already exists. Choose a new filename; nothing was overwritten";

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every way the writer keeps a file out of sight, each forced in turn on the
// folder the tests run in (the writer itself starts at the first).
constexpr Staging kEveryWay[] = {Staging::Unnamed, Staging::Hidden, Staging::InPlace};

const char* wayName(Staging staging) {
  switch (staging) {
    case Staging::Unnamed: return "unnamed";
    case Staging::Hidden: return "hidden";
    case Staging::InPlace: return "in place";
  }
  return "?";
}

Plan exportablePlan() {
  Plan p;
  p.CanExport = true;
  p.Data = "\xEF\xBB\xBF" "id,name\r\n007,\"Smith, J\"\r\n";
  p.Report.CreatedUTC = "2024-06-11T08:15:42Z";
  p.Report.SourceName = "source.csv";
  p.Report.OutputSHA256 = sha256Hex(p.Data);
  p.Report.Output = {"utf8bom", ",", "\r\n"};
  p.Report.InputRows = 2;
  p.Report.OutputRows = 2;
  p.Report.Findings["identifier-risk"] = 1;
  p.Report.Remaining["identifier-risk"] = 1;
  p.Report.Changes = {{"serialization", 1, "Writes"}};
  p.Report.Notes = {"n1", "n2", "n3", "n4"};
  return p;
}

// A reviewed plan, which holds its records, not its bytes: the copy is
// serialised again, in several pieces side by side, as it is written.
Plan reviewedPlan() {
  std::string text = "id,name\n";
  for (int i = 0; i < 120'000; ++i) text += std::to_string(i) + ",\"Smith, J\"\n";
  const Document doc = Analyze(std::move(text), "source.csv", ParseOptions{"utf8", ",", true, "strict"});
  Plan p = ReviewExport(doc, {}, {"utf8bom", ",", "\r\n"}, "2024-06-11T08:15:42Z");
  return p;
}

// A fresh folder holding one source file; the test runs inside it.
class ExportTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tabulix-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_ = fs::current_path();
    fs::current_path(dir_);
    writeBytes(dir_ / "source.csv", "id,name\n007,\"Smith, J\"\n");
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }

  // Names of the files in the folder, folders shown with a final '/'.
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      std::string name = fs::relative(entry.path(), dir_).string();
      if (entry.is_directory() && !entry.is_symlink()) name += '/';
      out.insert(name);
    }
    return out;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path saved_;
};

TEST_F(ExportTest, WritesTheCopyAndItsReportBesideIt) {
  const Plan plan = exportablePlan();
  Result<std::string> report = ExportCopy("source.csv", "out.csv", plan);
  ASSERT_TRUE(report.ok()) << report.message();
  EXPECT_EQ(*report, "out.csv.report.json");
  EXPECT_EQ(listing(), (std::set<std::string>{"source.csv", "out.csv", "out.csv.report.json"}));

  const std::string copy = readBytes(dir_ / "out.csv");
  EXPECT_EQ(copy, plan.Data);
  const std::string text = readBytes(dir_ / "out.csv.report.json");
  EXPECT_EQ(text, reportJson(plan.Report) + "\n");
  EXPECT_EQ(text.rfind("{\n  \"application\": \"Tabulix\",\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_NE(text.find("\"outputSHA256\": \"" + sha256Hex(copy) + "\""), std::string::npos);
  EXPECT_EQ(text.find("Smith"), std::string::npos);  // no cell content in the report

  EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");
}

// Colleagues may read a copy saved into a shared folder as they read any
// document saved there: 0666 less the umask, whichever way the file is kept
// out of sight while it is written.
TEST_F(ExportTest, FilesGetTheUsualPermissionsUnderTheUmask) {
  const mode_t saved = umask(0);
  int n = 0;
  for (Staging staging : kEveryWay) {
    ScopedFileSystem scoped(systemFileSystem(staging));
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
      umask(mask);
      const std::string out = "out" + std::to_string(++n) + ".csv";
      Result<std::string> report = ExportCopy("source.csv", out, exportablePlan());
      ASSERT_TRUE(report.ok()) << report.message();
      for (const std::string& name : {out, *report}) {
        struct stat st {};
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << name << " under umask 0" << std::oct << mask;
      }
    }
  }
  umask(saved);
  EXPECT_EQ(listing().size(), 1u + 2u * static_cast<std::size_t>(n));  // no hidden file left
}

TEST_F(ExportTest, ReportPathKeepsTheFormGiven) {
  fs::create_directory(dir_ / "sub");
  Result<std::string> report = ExportCopy(path("source.csv"), "./sub//Out.TSV", exportablePlan());
  ASSERT_TRUE(report.ok()) << report.message();
  EXPECT_EQ(*report, "./sub//Out.TSV.report.json");
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "Out.TSV.report.json"));
}

TEST_F(ExportTest, AnEmptyCopyIsWritten) {
  Plan plan = exportablePlan();
  plan.Data.clear();
  ASSERT_TRUE(ExportCopy("source.csv", "empty.txt", plan).ok());
  EXPECT_EQ(readBytes(dir_ / "empty.txt"), "");
}

TEST_F(ExportTest, RefusesBeforeWritingAnything) {
  writeBytes(dir_ / "taken.csv", "theirs");
  writeBytes(dir_ / "free.csv.report.json", "their report");
  ASSERT_EQ(symlink("nowhere.csv", path("dangling.csv").c_str()), 0);
  ASSERT_EQ(symlink("source.csv", path("link.csv").c_str()), 0);
  fs::create_directory(dir_ / "folder.csv");
  fs::create_directory(dir_ / "archive.d");
  fs::create_directory(dir_ / "\xC3\x84rger");
  writeBytes(dir_ / "\xC3\x84rger" / "Q.csv", "q");
  const std::set<std::string> before = listing();

  struct Case {
    std::string source;
    std::string output;
    std::string message;
  };
  const std::string same = "The original file cannot be replaced. Choose a new filename";
  const std::string ext = "Choose a .csv, .tsv or .txt output filename";
  const Case cases[] = {
      {"source.csv", "out.csv.bak", ext},
      {"source.csv", "out", ext},
      {"source.csv", "", ext},
      {"source.csv", "archive.d/data", ext},
      {"source.csv", "out.csv/", ext},
      {"source.csv", "out.json", ext},
      {"source.csv", "out.c sv", ext},
      {"source.csv", "source.csv", same},
      {"source.csv", "SOURCE.CSV", same},
      {"source.csv", "./archive.d/../Source.Csv", same},
      {"source.csv", path("source.csv"), same},
      {path("source.csv"), "source.csv", same},
      {"./source.csv", "//" + path("source.csv").substr(1), same},
      {"source.csv", "archive.d/./.././/source.csv", same},
      {"\xC3\x84rger/Q.csv", "\xC3\xA4rger/q.csv", same},  // Ä and ä fold alike
      {"source.csv", "taken.csv", kExists},
      {"source.csv", "free.csv", kExists},  // only the report name is taken
      {"source.csv", "dangling.csv", kExists},
      {"source.csv", "link.csv", kExists},  // another name of the source
      {"source.csv", "folder.csv", kExists},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ExportCopy(c.source, c.output, exportablePlan());
    ASSERT_FALSE(r.ok()) << c.output;
    EXPECT_EQ(r.message(), c.message) << c.source << " -> " << c.output;
    EXPECT_EQ(listing(), before) << c.output;
  }
  EXPECT_EQ(readBytes(dir_ / "taken.csv"), "theirs");
  EXPECT_EQ(readBytes(dir_ / "free.csv.report.json"), "their report");
  EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");
}

TEST_F(ExportTest, ABlockedPlanIsRefusedBeforeAnyNameIsExamined) {
  Plan plan = exportablePlan();
  plan.CanExport = false;
  for (const char* output : {"out.csv", "out.bak", "source.csv"}) {
    Result<std::string> r = ExportCopy("source.csv", output, plan);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Resolve the review blockers first");
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"source.csv"}));
}

TEST_F(ExportTest, APathWithAnEmbeddedNulIsRefused) {
  // The system would read it only up to the NUL, as new.csv: a name that
  // was never checked.
  const std::string output("new.csv\0.txt", 12);
  Result<std::string> r = ExportCopy("source.csv", output, exportablePlan());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), std::strerror(EINVAL));
  EXPECT_EQ(listing(), (std::set<std::string>{"source.csv"}));
  EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");
}

TEST_F(ExportTest, AMissingFolderFailsAtCreationWithTheSystemMessage) {
  Result<std::string> r = ExportCopy("source.csv", "missing/out.csv", exportablePlan());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), std::strerror(ENOENT));
  // A file where a folder is expected: lstat says ENOTDIR, which is absence too.
  r = ExportCopy("source.csv", "source.csv/out.csv", exportablePlan());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), std::strerror(ENOTDIR));
  EXPECT_EQ(listing(), (std::set<std::string>{"source.csv"}));
}

// tabulix-cli begins the copy while the review is still finishing the plan:
// the same files come of it, and a copy begun but not finished (refused,
// blocked, or begun for other bytes) leaves nothing of itself behind.
TEST_F(ExportTest, ACopyBegunAheadIsFinishedAsAnyOtherOrLeavesNothing) {
  const Plan plan = exportablePlan();
  Plan blocked = plan;
  blocked.CanExport = false;
  writeBytes(dir_ / "taken.csv", "theirs");
  const std::set<std::string> before = listing();
  for (Staging staging : kEveryWay) {
    const char* how = wayName(staging);
    ScopedFileSystem scoped(systemFileSystem(staging));
    { StartedCopy dropped = StartCopy("source.csv", "gone.csv", plan.Data); }
    Result<std::string> r = ExportCopy("source.csv", "gone.csv", blocked,
                                       StartCopy("source.csv", "gone.csv", plan.Data));
    EXPECT_EQ(r.message(), "Resolve the review blockers first") << how;
    r = ExportCopy("source.csv", "taken.csv", plan,
                   StartCopy("source.csv", "taken.csv", plan.Data));
    EXPECT_EQ(r.message(), kExists) << how;
    EXPECT_EQ(listing(), before) << how << ": no hidden name left either";

    for (const std::string& begun : {plan.Data, std::string("other bytes")}) {
      r = ExportCopy("source.csv", "out.csv", plan, StartCopy("source.csv", "out.csv", begun));
      ASSERT_TRUE(r.ok()) << how << ": " << r.message();
      EXPECT_EQ(readBytes(dir_ / "out.csv"), plan.Data) << how;
      EXPECT_EQ(readBytes(dir_ / "out.csv.report.json"), reportJson(plan.Report) + "\n") << how;
      fs::remove(dir_ / "out.csv");
      fs::remove(dir_ / "out.csv.report.json");
      EXPECT_EQ(listing(), before) << how;
    }
  }
  EXPECT_EQ(readBytes(dir_ / "taken.csv"), "theirs");
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The real file system with one call replaced for the file whose final name
// ends with `suffix`.
FileSystem failing(Staging staging, const std::string& suffix, const std::string& call,
                   long result) {
  FileSystem real = systemFileSystem(staging);
  FileSystem fs = real;
  auto targeted = std::make_shared<int>(-1);  // fd of the file under attack
  auto progressed = std::make_shared<bool>(false);
  fs.create = [=](Staged& staged) {
    const bool target = endsWith(staged.path, suffix);
    if (target && call == "create") return static_cast<int>(result);
    const int fd = real.create(staged);
    if (target) *targeted = fd;
    return fd;
  };
  fs.write = [=](int fd, const char* data, std::size_t size) -> long {
    if (fd != *targeted) return real.write(fd, data, size);
    if (call == "write") return result;
    if (call == "short-write") {
      // Writes part of the bytes, then makes no more progress.
      if (!*progressed && size > 1) {
        *progressed = true;
        return real.write(fd, data, size / 2);
      }
      return 0;
    }
    return real.write(fd, data, size);
  };
  fs.flush = [=](int fd) {
    if (fd == *targeted && call == "flush") return static_cast<int>(result);
    return real.flush(fd);
  };
  fs.close = [=](int fd) {
    const int rc = real.close(fd);
    if (fd == *targeted && call == "close") return static_cast<int>(result);
    return rc;
  };
  fs.publish = [=](Staged& staged) {
    if (endsWith(staged.path, suffix) && call == "publish") return static_cast<int>(result);
    return real.publish(staged);
  };
  fs.lstat = [=](const std::string& p) {
    if (endsWith(p, suffix) && call == "lstat") return static_cast<int>(result);
    return real.lstat(p);
  };
  fs.syncFolder = [=](const std::string& p) {
    if (call == "syncFolder") return static_cast<int>(result);
    return real.syncFolder(p);
  };
  return fs;
}

TEST_F(ExportTest, FailuresLeaveExactlyWhatTheFailureTableSays) {
  const std::string shortWrite = "Short write: the file system accepted fewer bytes than given";
  const std::string reportFailed = "CSV copy was saved, but its report could not be saved: ";
  struct Case {
    std::string target;  // which file's call fails
    std::string call;
    long result;
    std::string message;
    std::set<std::string> onDisk;
  };
  const std::set<std::string> nothingNew{"source.csv"};
  const std::set<std::string> copyOnly{"source.csv", "out.csv"};
  const Case cases[] = {
      {"out.csv", "lstat", -EACCES, std::strerror(EACCES), nothingNew},
      {".report.json", "lstat", -ELOOP, std::strerror(ELOOP), nothingNew},
      {"out.csv", "create", -EACCES, std::strerror(EACCES), nothingNew},
      {"out.csv", "write", -ENOSPC, std::strerror(ENOSPC), nothingNew},
      {"out.csv", "short-write", 0, shortWrite, nothingNew},
      {"out.csv", "flush", -EIO, std::strerror(EIO), nothingNew},
      {"out.csv", "close", -EIO, std::strerror(EIO), nothingNew},
      {".report.json", "create", -EROFS, reportFailed + std::strerror(EROFS), copyOnly},
      {".report.json", "write", -EDQUOT, reportFailed + std::strerror(EDQUOT), copyOnly},
      {".report.json", "short-write", 0, reportFailed + shortWrite, copyOnly},
      {".report.json", "flush", -EIO, reportFailed + std::strerror(EIO), copyOnly},
      {".report.json", "close", -EIO, reportFailed + std::strerror(EIO), copyOnly},
      // Publishing: the name is taken after all, or the folder refuses it.
      {"out.csv", "publish", -EEXIST, std::strerror(EEXIST), nothingNew},
      {"out.csv", "publish", -EMLINK, std::strerror(EMLINK), nothingNew},
      {".report.json", "publish", -EEXIST, reportFailed + std::strerror(EEXIST), copyOnly},
      // A report whose name may not last is not kept.
      {"", "syncFolder", -EIO, reportFailed + std::strerror(EIO), copyOnly},
  };
  // A plan that holds its bytes, and one whose copy is serialised again.
  for (const Plan& plan : {exportablePlan(), reviewedPlan()}) {
    ASSERT_TRUE(plan.CanExport);
    const char* kind = plan.SerialisedAtExport ? "serialised" : "held";
    for (Staging staging : kEveryWay) {
      const char* how = wayName(staging);
      for (const Case& c : cases) {
        {
          ScopedFileSystem scoped(failing(staging, c.target, c.call, c.result));
          Result<std::string> r = ExportCopy("source.csv", "out.csv", plan);
          ASSERT_FALSE(r.ok()) << kind << " " << how << " " << c.target << " " << c.call;
          EXPECT_EQ(r.message(), c.message) << kind << " " << how << " " << c.target << " " << c.call;
        }
        // The listing shows hidden names too: none is left.
        EXPECT_EQ(listing(), c.onDisk) << kind << " " << how << " " << c.target << " " << c.call;
        if (c.onDisk.count("out.csv")) {
          EXPECT_TRUE(readBytes(dir_ / "out.csv") == outputBytes(plan)) << kind;
        }
        fs::remove(dir_ / "out.csv");
      }
    }
  }
}

// A reviewed plan's copy is serialised again when it is written: it is
// published only when its bytes are those the review took the digest of,
// so a report never names other bytes than its copy's; otherwise nothing
// is left, under every way of keeping the copy out of sight.
TEST_F(ExportTest, AReviewedPlanIsSerialisedAgainAndPublishedOnlyAsReviewed) {
  const Plan plan = reviewedPlan();
  ASSERT_TRUE(plan.SerialisedAtExport && plan.Data.empty());
  const std::string bytes = outputBytes(plan);
  ASSERT_GT(bytes.size(), std::size_t{2} << 20);  // several pieces, several write-back steps
  ASSERT_EQ(plan.Report.OutputSHA256, sha256Hex(bytes));
  Plan altered = plan;
  altered.Report.OutputSHA256 = sha256Hex("other bytes");
  Plan edited = plan;  // records that no longer read as reviewed
  edited.Output = plan.Output.edited(3);
  for (std::size_t r = 0; r < plan.Output.size(); ++r) edited.Output.keep(r, true);
  for (Staging staging : kEveryWay) {
    const char* how = wayName(staging);
    ScopedFileSystem scoped(systemFileSystem(staging));
    for (const Plan* wrong : {&altered, &edited}) {
      Result<std::string> r = ExportCopy("source.csv", "out.csv", *wrong);
      EXPECT_EQ(r.message(), kCopyDiffers) << how;
      EXPECT_EQ(listing(), std::set<std::string>{"source.csv"}) << how;
    }
    Result<std::string> r = ExportCopy("source.csv", "out.csv", plan);
    ASSERT_TRUE(r.ok()) << how << ": " << r.message();
    EXPECT_TRUE(readBytes(dir_ / "out.csv") == bytes) << how;
    EXPECT_EQ(readBytes(dir_ / "out.csv.report.json"), reportJson(plan.Report) + "\n") << how;
    fs::remove(dir_ / "out.csv");
    fs::remove(dir_ / "out.csv.report.json");
  }
}

TEST_F(ExportTest, PartialAndInterruptedWritesAreContinued) {
  FileSystem real = systemFileSystem();
  FileSystem fs = real;
  auto calls = std::make_shared<int>(0);
  fs.write = [=](int fd, const char* data, std::size_t) -> long {
    ++*calls;
    if (*calls % 3 == 0) return -EINTR;
    return real.write(fd, data, 1);  // one byte at a time
  };
  const Plan plan = exportablePlan();
  {
    ScopedFileSystem scoped(fs);
    Result<std::string> r = ExportCopy("source.csv", "out.csv", plan);
    ASSERT_TRUE(r.ok()) << r.message();
  }
  EXPECT_EQ(readBytes(dir_ / "out.csv"), plan.Data);
  EXPECT_EQ(readBytes(dir_ / "out.csv.report.json"), reportJson(plan.Report) + "\n");
}

// Another program creates a file of the name after the existence check: the
// create-new-only open refuses, and that file is left exactly as it was.
TEST_F(ExportTest, AFileAppearingAfterTheCheckIsNeverTouched) {
  const std::string theirs("their bytes\r\n\0\xFF", 15);
  for (const std::string target : {"out.csv", "out.csv.report.json"}) {
    FileSystem real = systemFileSystem();
    FileSystem fs = real;
    fs.create = [=](Staged& staged) {
      if (staged.path == target) writeBytes(staged.path, theirs);
      return real.create(staged);
    };
    Result<std::string> r = Error("not run");
    {
      ScopedFileSystem scoped(fs);
      r = ExportCopy("source.csv", "out.csv", exportablePlan());
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(readBytes(dir_ / target), theirs) << target;
    if (target == "out.csv") {
      EXPECT_EQ(r.message(), std::strerror(EEXIST));
      EXPECT_EQ(listing(), (std::set<std::string>{"source.csv", "out.csv"}));
    } else {
      EXPECT_EQ(r.message(), std::string("CSV copy was saved, but its report could not be saved: ") +
                                 std::strerror(EEXIST));
      EXPECT_EQ(readBytes(dir_ / "out.csv"), exportablePlan().Data);
    }
    fs::remove(dir_ / "out.csv");
    fs::remove(dir_ / "out.csv.report.json");
  }
}

TEST_F(ExportTest, WriteExclusiveNeverReplacesOrFollows) {
  writeBytes(dir_ / "target.csv", "kept");
  ASSERT_EQ(symlink("target.csv", path("link.csv").c_str()), 0);
  ASSERT_EQ(symlink("absent.csv", path("dangling.csv").c_str()), 0);
  for (Staging staging : kEveryWay) {
    ScopedFileSystem scoped(systemFileSystem(staging));
    const std::set<std::string> before = listing();
    for (const char* name : {"source.csv", "link.csv", "dangling.csv", "."}) {
      Status s = writeExclusive(path(name), "new");
      ASSERT_FALSE(s.ok()) << name;
      EXPECT_EQ(s.message(), std::strerror(EEXIST)) << name;
    }
    EXPECT_EQ(listing(), before);  // no hidden name left either
    EXPECT_EQ(readBytes(dir_ / "target.csv"), "kept");
    EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");
    EXPECT_FALSE(fs::exists(dir_ / "absent.csv"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.csv"));

    const std::string fresh = std::string("fresh ") + wayName(staging) + ".csv";
    ASSERT_TRUE(writeExclusive(path(fresh), "new").ok());
    EXPECT_EQ(readBytes(dir_ / fresh), "new");
    EXPECT_EQ(listing().size(), before.size() + 1);
  }
}

// Hidden files that a killed export left behind are removed the next time
// an export writes into that folder, once a day old and held by no export;
// nothing else is touched.
TEST_F(ExportTest, OldLeftoversAreRemovedWhenTheFolderIsNextWritten) {
  const auto age = [this](const std::string& name, long seconds) {
    const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  constexpr long kDay = 24L * 60 * 60;
  const std::string leftover = ".tabulix-0123456789abcdef.tmp";
  writeBytes(dir_ / leftover, "half a copy");
  age(leftover, 2 * kDay);
  struct Kept {
    std::string name;
    const char* why;
  };
  const Kept kept[] = {
      {".tabulix-1111111111111111.tmp", "less than a day old"},
      {".tabulix-2222222222222222.tmp", "held by an export"},
      {".tabulix-3333333333333333.tmp", "a link"},
      {".tabulix-4444444444444444.tmp", "a folder"},
      {".tabulix-0123456789ABCDEF.tmp", "not a name the writer gives"},
      {".tabulix-0123.tmp", "not a name the writer gives"},
      {"tabulix-0123456789abcdef.tmp", "not hidden"},
      {".tabulix-0123456789abcdef.tmp.bak", "not a name the writer gives"},
  };
  for (const Kept& k : kept) {
    if (k.name == ".tabulix-3333333333333333.tmp") {
      ASSERT_EQ(symlink("source.csv", path(k.name).c_str()), 0);
    } else if (k.name == ".tabulix-4444444444444444.tmp") {
      fs::create_directory(dir_ / k.name);
    } else {
      writeBytes(dir_ / k.name, "theirs");
    }
    age(k.name, k.name == ".tabulix-1111111111111111.tmp" ? kDay - 3600 : 2 * kDay);
  }
  const int held = open(path(".tabulix-2222222222222222.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(ExportCopy("source.csv", "out.csv", exportablePlan()).ok());
  close(held);
  EXPECT_FALSE(fs::exists(dir_ / leftover));
  for (const Kept& k : kept) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / k.name))) << k.name << ": " << k.why;
  }
  EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");

  // A refused export writes nothing into the folder and tidies nothing.
  writeBytes(dir_ / leftover, "half a copy");
  age(leftover, 2 * kDay);
  EXPECT_FALSE(ExportCopy("source.csv", "out.csv", exportablePlan()).ok());
  EXPECT_TRUE(fs::exists(dir_ / leftover));
}

// A folder of the file-system type under test, removed again afterwards.
class TestFolder {
 public:
  // kind: "working" (where the tests run), "tmpfs", "ext4" (an image on a
  // loop device), "fat" (a FAT32 image: the kernel's vfat where it can be
  // mounted, else the FUSE driver), "fuse-ext4" (an ext4 image through FUSE:
  // links, but neither unnamed files nor renames that refuse to replace, as
  // on some network shares). Empty path() when it cannot be made here.
  explicit TestFolder(const std::string& kind) {
    char pattern[] = "/tmp/tabulix-kill-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    base_ = pattern;
    if (kind == "working") {
      path_ = base_;
      return;
    }
    if (geteuid() != 0) {
      // Without root, the shared-memory folder is a tmpfs on most systems.
      struct statfs st {};
      char shm[] = "/dev/shm/tabulix-kill-XXXXXX";
      if (kind == "tmpfs" && statfs("/dev/shm", &st) == 0 && st.f_type == TMPFS_MAGIC &&
          mkdtemp(shm) != nullptr) {
        shm_ = path_ = shm;
      }
      return;
    }
    const std::string mnt = base_ + "/mnt";
    fs::create_directory(mnt);
    const std::string image = base_ + "/fs.img";
    std::vector<std::string> commands;
    if (kind == "tmpfs") {
      commands = {"mount -t tmpfs -o size=128m tmpfs " + mnt};
    } else if (kind == "ext4") {
      commands = {"truncate -s 160M " + image + " && mkfs.ext4 -q -F " + image +
                  " >/dev/null 2>&1 && mount -o loop " + image + " " + mnt};
    } else if (kind == "fat") {
      const std::string made = "truncate -s 64M " + image + " && mkfs.vfat -F 32 " + image +
                               " >/dev/null 2>&1 && ";
      commands = {made + "mount -t vfat -o loop " + image + " " + mnt,
                  made + "fusefat -o rw+ " + image + " " + mnt + " >/dev/null 2>&1"};
    } else if (kind == "fuse-ext4") {
      commands = {"truncate -s 160M " + image + " && mkfs.ext4 -q -F " + image +
                  " >/dev/null 2>&1 && fuse2fs -o fakeroot " + image + " " + mnt +
                  " >/dev/null 2>&1"};
    }
    for (const std::string& command : commands) {
      if (std::system((command + " 2>/dev/null").c_str()) != 0) continue;
      mounted_ = mnt;
      path_ = mnt + "/export";
      fs::create_directory(path_);
      struct statfs st {};
      fuse_ = statfs(mnt.c_str(), &st) == 0 && st.f_type == FUSE_SUPER_MAGIC;
      break;
    }
  }
  ~TestFolder() {
    // Best effort on the way out: a folder that will not unmount is left to the system.
    if (!mounted_.empty() && std::system(("umount " + mounted_).c_str()) != 0) {
    }
    if (!shm_.empty()) fs::remove_all(shm_);
    if (!base_.empty()) fs::remove_all(base_);
  }
  const std::string& path() const { return path_; }
  bool fuse() const { return fuse_; }
  // The way the writer is to take here by itself, and whether by a link.
  std::pair<Staging, bool> way(const std::string& kind) const {
    // Where no unnamed file can be had, the hidden name goes by a rename
    // that refuses to replace (the kernel's vfat), else by a link (ext4
    // through FUSE); FAT through FUSE has neither.
    if (kind == "fuse-ext4") return {Staging::Hidden, true};
    if (kind == "fat") return {fuse_ ? Staging::InPlace : Staging::Hidden, false};
    return {Staging::Unnamed, false};
  }

 private:
  std::string base_, mounted_, shm_, path_;
  bool fuse_ = false;
};

constexpr const char* kKinds[] = {"working", "tmpfs", "ext4", "fat", "fuse-ext4"};

// The real file system, noting the way each file it creates took.
FileSystem noting(FileSystem real, std::shared_ptr<std::vector<Staged>> created) {
  FileSystem fs = real;
  fs.create = [real, created](Staged& staged) {
    const int fd = real.create(staged);
    if (fd >= 0) created->push_back(staged);
    return fd;
  };
  return fs;
}

// Each file system gets the first way it allows, the export comes out whole
// on every one, and no hidden name is left.
TEST(ExportFileSystems, EachGetsTheFirstWayItAllows) {
  const Plan plan = exportablePlan();
  for (const char* kind : kKinds) {
    TestFolder folder(kind);
    if (folder.path().empty()) {
      std::printf("  %s: cannot be made here (needs root and a loop device), skipped\n", kind);
      continue;
    }
    const auto [expected, byLink] = folder.way(kind);
    struct Run {
      Staging from;
      Staging way;
      bool byLink;
    };
    // Where the writer takes an unnamed file, the hidden name is tried too.
    std::vector<Run> runs{{Staging::Unnamed, expected, byLink}};
    if (expected == Staging::Unnamed) runs.push_back({Staging::Hidden, Staging::Hidden, false});
    int n = 0;
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(kind) + " from " + wayName(run.from));
      auto created = std::make_shared<std::vector<Staged>>();
      const std::string out = folder.path() + "/out" + std::to_string(++n) + ".csv";
      {
        ScopedFileSystem scoped(noting(systemFileSystem(run.from), created));
        Result<std::string> r = ExportCopy(folder.path() + "/source.csv", out, plan);
        ASSERT_TRUE(r.ok()) << r.message();
      }
      ASSERT_EQ(created->size(), 2u);  // the copy and its report
      for (const Staged& file : *created) {
        EXPECT_EQ(file.how, run.way) << file.path << " went " << wayName(file.how);
        EXPECT_EQ(file.byLink, run.byLink) << file.path;
      }
      EXPECT_EQ(readBytes(out), plan.Data);
      EXPECT_EQ(readBytes(out + ".report.json"), reportJson(plan.Report) + "\n");
      std::printf("  %s%s: %s%s\n", kind, folder.fuse() ? " (FUSE)" : "",
                  wayName(created->at(0).how), created->at(0).byLink ? ", by a link" : "");
    }
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
  }
}

// However the files are kept, the report's name appears only beside a
// whole copy: a report means the copy is complete.
TEST_F(ExportTest, AReportAppearsOnlyBesideAWholeCopy) {
  const Plan plan = exportablePlan();
  for (Staging staging : kEveryWay) {
    SCOPED_TRACE(wayName(staging));
    FileSystem real = systemFileSystem(staging);
    FileSystem fs = real;
    auto checks = std::make_shared<int>(0);
    const auto copyIsWhole = [this, plan, checks] {
      ++*checks;
      EXPECT_EQ(readBytes(dir_ / "out.csv"), plan.Data);
    };
    fs.create = [real, copyIsWhole](Staged& staged) {
      const int fd = real.create(staged);
      if (endsWith(staged.path, ".report.json") && staged.how == Staging::InPlace) copyIsWhole();
      return fd;
    };
    fs.publish = [real, copyIsWhole](Staged& staged) {
      if (endsWith(staged.path, ".report.json") && staged.how != Staging::InPlace) copyIsWhole();
      return real.publish(staged);
    };
    {
      ScopedFileSystem scoped(fs);
      ASSERT_TRUE(ExportCopy("source.csv", "out.csv", plan).ok());
    }
    EXPECT_EQ(*checks, 1);
    fs::remove(dir_ / "out.csv");
    fs::remove(dir_ / "out.csv.report.json");
  }
}

// A plan of `size` bytes, its copy written a quarter MiB per call so that
// the kills land inside the writing too, not only around it.
Plan largePlan(std::size_t size) {
  Plan p = exportablePlan();
  p.Data.resize(size);
  uint32_t x = 12345;
  for (char& c : p.Data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  p.Report.OutputSHA256 = sha256Hex(p.Data);
  return p;
}

// Exports in a child process; with `killAfter` >= 0 the child is killed
// with SIGKILL that many microseconds after it was started. Returns the
// microseconds the child ran.
long exportInChild(const Plan& plan, const std::string& folder, Staging staging, long killAfter) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    FileSystem slow = systemFileSystem(staging);
    FileSystem real = slow;
    slow.write = [real](int fd, const char* data, std::size_t size) {
      return real.write(fd, data, std::min<std::size_t>(size, 256u << 10));
    };
    ScopedFileSystem scoped(slow);
    Result<std::string> r = ExportCopy(folder + "/source.csv", folder + "/out.csv", plan);
    _exit(r.ok() ? 0 : 1);
  }
  if (killAfter >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(killAfter));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (killAfter < 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// Whatever moment an export is killed at, each of its two names is absent or
// holds exactly the bytes of the plan, the report is never there without its
// whole copy, and no other visible name appears (an unnamed file leaves none
// at all). Where files are written under their own names (FAT through
// FUSE), a killed export can leave the start of its copy, never a report
// beside it.
TEST(ExportKill, EachNameIsAbsentOrWhole) {
  int folders = 0;
  for (const char* kind : kKinds) {
    TestFolder folder(kind);
    if (folder.path().empty()) {
      std::printf("  %s: cannot be made here (needs root and a loop device), skipped\n", kind);
      continue;
    }
    ++folders;
    // Through FUSE a file system writes about 12 MiB a second: a smaller
    // copy keeps the twenty kills short there.
    const Plan plan = largePlan(folder.fuse() ? 2u << 20 : 16u << 20);
    const std::string report = reportJson(plan.Report) + "\n";
    const bool inPlace = folder.way(kind).first == Staging::InPlace;
    std::vector<Staging> ways{Staging::Unnamed};
    if (folder.way(kind).first == Staging::Unnamed) ways.push_back(Staging::Hidden);
    for (Staging staging : ways) {
      const char* how = wayName(staging);
      const std::string run = folder.path() + "/" + how;
      fs::create_directory(run);
      writeBytes(run + "/source.csv", "id\n1\n");
      const long whole = exportInChild(plan, run, staging, -1);
      fs::remove(run + "/out.csv");
      fs::remove(run + "/out.csv.report.json");

      int absent = 0, partial = 0, copyOnly = 0, both = 0;
      constexpr int kMoments = 20;
      for (int k = 0; k < kMoments; ++k) {
        // The last moment falls after a whole export, whatever its jitter.
        exportInChild(plan, run, staging, whole * k / (kMoments - 2));
        const bool copy = fs::exists(run + "/out.csv");
        const bool rep = fs::exists(run + "/out.csv.report.json");
        SCOPED_TRACE(std::string(kind) + " " + how + " kill " + std::to_string(k));
        const std::string copied = copy ? readBytes(run + "/out.csv") : "";
        const bool copyWhole = copy && copied == plan.Data;
        if (copy && !copyWhole) {
          // Only in place, and only the start of the copy.
          EXPECT_TRUE(inPlace) << "a partial copy of " << copied.size() << " bytes";
          EXPECT_EQ(plan.Data.compare(0, copied.size(), copied), 0) << "not the copy's start";
          EXPECT_FALSE(rep) << "a report beside a partial copy";
          ++partial;
        }
        if (rep) {
          const std::string written = readBytes(run + "/out.csv.report.json");
          if (inPlace) {
            EXPECT_EQ(report.compare(0, written.size(), written), 0);
          } else {
            EXPECT_EQ(written, report);
          }
        }
        EXPECT_TRUE(copyWhole || !rep) << "a report without its whole copy";
        if (copyWhole) (rep ? both : copyOnly)++;
        if (!copy) ++absent;
        for (const auto& entry : fs::directory_iterator(run)) {
          const std::string name = entry.path().filename().string();
          if (name == "source.csv" || name == "out.csv" || name == "out.csv.report.json") continue;
          EXPECT_TRUE(isHiddenName(name)) << "another name appeared: " << name;
          EXPECT_TRUE(staging == Staging::Hidden || folder.way(kind).first == Staging::Hidden)
              << "an unnamed file left a name: " << name;
          fs::remove(entry.path());
        }
        fs::remove(run + "/out.csv");
        fs::remove(run + "/out.csv.report.json");
      }
      std::printf(
          "  %s%s, from %s: export of %zu MiB %ld us; after a kill: nothing %d, start of the copy %d, "
          "copy only %d, both %d\n",
          kind, folder.fuse() ? " (FUSE)" : "", how, plan.Data.size() >> 20, whole, absent,
          partial, copyOnly, both);
    }
  }
  EXPECT_GT(folders, 0);
}

TEST(AbsoluteCleanPath, ResolvesLexically) {
  struct Case {
    const char* path;
    const char* clean;
  };
  const Case cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../..", "/"},
      {"/../a", "/a"},
      {"/a/.../b", "/a/.../b"},
      {"/a/..b/c..", "/a/..b/c.."},
      {"/A\\B/c", "/A\\B/c"},  // a backslash is a character of the name here
  };
  for (const Case& c : cases) {
    Result<std::string> r = absoluteCleanPath(c.path);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.clean) << c.path;
  }
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(*absoluteCleanPath("x.csv"), *absoluteCleanPath(cwd + "/x.csv"));
  EXPECT_EQ(*absoluteCleanPath(""), *absoluteCleanPath(cwd));
  EXPECT_EQ(*absoluteCleanPath("./a/../x.csv/"), *absoluteCleanPath(cwd + "/x.csv"));
}

}  // namespace
}  // namespace tabulix
