#include "export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

  for (const char* name : {"out.csv", "out.csv.report.json"}) {
    struct stat st {};
    ASSERT_EQ(stat(path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");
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
  symlink("nowhere.csv", path("dangling.csv").c_str());
  symlink("source.csv", path("link.csv").c_str());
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

// The real file system with one call replaced.
FileSystem failing(const std::string& suffix, const std::string& call, long result) {
  FileSystem real = systemFileSystem();
  FileSystem fs = real;
  auto targeted = std::make_shared<int>(-1);  // fd of the file under attack
  auto progressed = std::make_shared<bool>(false);
  fs.create = [=](const std::string& p) {
    const bool target = p.size() >= suffix.size() &&
                        p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (target && call == "create") return static_cast<int>(result);
    const int fd = real.create(p);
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
  fs.lstat = [=](const std::string& p) {
    const bool target = p.size() >= suffix.size() &&
                        p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (target && call == "lstat") return static_cast<int>(result);
    return real.lstat(p);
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
  };
  const Plan plan = exportablePlan();
  for (const Case& c : cases) {
    {
      ScopedFileSystem scoped(failing(c.target, c.call, c.result));
      Result<std::string> r = ExportCopy("source.csv", "out.csv", plan);
      ASSERT_FALSE(r.ok()) << c.target << " " << c.call;
      EXPECT_EQ(r.message(), c.message) << c.target << " " << c.call;
    }
    EXPECT_EQ(listing(), c.onDisk) << c.target << " " << c.call;
    if (c.onDisk.count("out.csv")) {
      EXPECT_EQ(readBytes(dir_ / "out.csv"), plan.Data);
    }
    fs::remove(dir_ / "out.csv");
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
    fs.create = [=](const std::string& p) {
      if (p == target) writeBytes(p, theirs);
      return real.create(p);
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
  symlink("target.csv", path("link.csv").c_str());
  symlink("absent.csv", path("dangling.csv").c_str());
  for (const char* name : {"source.csv", "link.csv", "dangling.csv", "."}) {
    Status s = writeExclusive(path(name), "new");
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.message(), std::strerror(EEXIST)) << name;
  }
  EXPECT_EQ(readBytes(dir_ / "target.csv"), "kept");
  EXPECT_EQ(readBytes(dir_ / "source.csv"), "id,name\n007,\"Smith, J\"\n");
  EXPECT_FALSE(fs::exists(dir_ / "absent.csv"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.csv"));

  ASSERT_TRUE(writeExclusive(path("fresh.csv"), "new").ok());
  EXPECT_EQ(readBytes(dir_ / "fresh.csv"), "new");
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
