// The system's own file calls under the export writer (export_linux.cpp,
// export_windows.cpp), on the real file system of each: these run on Linux
// and, through scripts/test-windows, on Windows under wine64.
#include "publish.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "export.h"
#include "review.h"
#include "text.h"
#include "wide.h"

namespace tabulix {
namespace {

namespace fs = std::filesystem;

// The engine takes names as UTF-8 on every system; std::filesystem's narrow
// form is the ANSI code page on Windows.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
fs::path pathOf(const std::string& utf8Text) {
  return fs::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Plan exportablePlan() {
  Plan p;
  p.CanExport = true;
  p.Data = "\xEF\xBB\xBF" "id,name\r\n007,\"Smith, J\"\r\n";
  p.Report.CreatedUTC = "2024-06-11T08:15:42Z";
  p.Report.SourceName = "source.csv";
  p.Report.OutputSHA256 = sha256Hex(p.Data);
  p.Report.Output = {"utf8bom", ",", "\r\n"};
  return p;
}

// A fresh folder with a non-ASCII name (données 日本) holding one source.
class SystemFiles : public testing::Test {
 protected:
  void SetUp() override {
    const auto seed = std::random_device{}();
    dir_ = fs::temp_directory_path() /
           pathOf("tabulix-donn\xC3\xA9" "es-\xE6\x97\xA5\xE6\x9C\xAC-" + std::to_string(seed));
    ASSERT_TRUE(fs::create_directory(dir_));
    writeBytes(dir_ / "source.csv", "id,name\n007,\"Smith, J\"\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return utf8(dir_ / pathOf(name)); }

  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(utf8(entry.path().filename()));
    return out;
  }

  fs::path dir_;
};

const std::string kCopy = "\xE5\x87\xBA\xE5\x8A\x9B \xC3\xA9.csv";  // 出力 é.csv

TEST_F(SystemFiles, ACopyAndItsReportAreWrittenUnderNamesInAnyScript) {
  Result<std::string> report = ExportCopy(path("source.csv"), path(kCopy), exportablePlan());
  ASSERT_TRUE(report.ok()) << report.message();
  EXPECT_EQ(*report, path(kCopy + ".report.json"));
  EXPECT_EQ(readBytes(dir_ / pathOf(kCopy)), exportablePlan().Data);
  EXPECT_EQ(listing(), (std::set<std::string>{"source.csv", kCopy, kCopy + ".report.json"}));
}

// Another program takes the name at the last moment, after every check and
// with the copy whole out of sight: the move or link that names the copy
// refuses, their file keeps its bytes, and nothing of ours is left.
TEST_F(SystemFiles, ANameTakenJustBeforePublishingIsNeverReplaced) {
  const std::string theirs("their bytes\r\n\0\xFF", 15);
  for (const std::string& taken : {kCopy, kCopy + ".report.json"}) {
    FileSystem real = systemFileSystem();
    FileSystem fs = real;
    fs.publish = [&](Staged& staged) {
      if (staged.path == path(taken)) writeBytes(pathOf(staged.path), theirs);
      return real.publish(staged);
    };
    Result<std::string> r = Error("not run");
    {
      ScopedFileSystem scoped(fs);
      r = ExportCopy(path("source.csv"), path(kCopy), exportablePlan());
    }
    ASSERT_FALSE(r.ok()) << taken;
    EXPECT_NE(r.message().find(std::strerror(EEXIST)), std::string::npos) << r.message();
    EXPECT_EQ(readBytes(dir_ / pathOf(taken)), theirs) << taken;
    const std::set<std::string> left = listing();
    for (const std::string& name : left) {
      EXPECT_FALSE(isHiddenName(name)) << name << " left behind";
    }
    if (taken == kCopy) {
      EXPECT_EQ(left, (std::set<std::string>{"source.csv", kCopy}));
    } else {
      EXPECT_EQ(readBytes(dir_ / pathOf(kCopy)), exportablePlan().Data);
    }
    fs::remove(dir_ / pathOf(kCopy));
    fs::remove(dir_ / pathOf(kCopy + ".report.json"));
  }
}

TEST_F(SystemFiles, WriteExclusiveNeverReplacesInEveryWayOfStaging) {
  writeBytes(dir_ / "taken.csv", "kept");
  for (Staging staging : {Staging::Unnamed, Staging::Hidden, Staging::InPlace}) {
    ScopedFileSystem scoped(systemFileSystem(staging));
    const std::set<std::string> before = listing();
    for (const char* name : {"taken.csv", "source.csv"}) {
      const Status s = writeExclusive(path(name), "new");
      ASSERT_FALSE(s.ok()) << name;
      EXPECT_EQ(s.message(), std::strerror(EEXIST)) << name;
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readBytes(dir_ / "taken.csv"), "kept");
    const std::string fresh = "fresh " + std::to_string(static_cast<int>(staging)) + " \xC3\xA9.csv";
    ASSERT_TRUE(writeExclusive(path(fresh), "new").ok());
    EXPECT_EQ(readBytes(dir_ / pathOf(fresh)), "new");
  }
}

// Names past the classic limit of 260 characters (Windows takes them in
// their long form); the folders stay below it, as the C++ library's own
// calls, which remove them afterwards, need on Windows.
TEST_F(SystemFiles, NamesPastTwoHundredAndSixtyCharactersAreWritten) {
  fs::path deep = dir_;
  for (int i = 0; i < 3; ++i) deep /= pathOf("dossier \xC3\xA9 " + std::string(36, char('a' + i)));
  fs::create_directories(deep);
  const std::string output = utf8(deep / pathOf(std::string(90, 'x') + kCopy));
  ASSERT_GT(utf16FromUtf8(utf8(fs::absolute(pathOf(output)))).size(), 260u);
  ASSERT_TRUE(ExportCopy(path("source.csv"), output, exportablePlan()).ok());
  EXPECT_EQ(systemFileSystem().lstat(output), 0);
  EXPECT_EQ(systemFileSystem().lstat(output + ".report.json"), 0);
  EXPECT_FALSE(writeExclusive(output, "new").ok());
  for (const std::string& name : {output, output + ".report.json"}) {
    EXPECT_EQ(systemFileSystem().remove(name), 0) << name;
  }
  EXPECT_TRUE(fs::is_empty(deep));
}

// What a killed export left is removed when the folder is next written, once
// a day old; a fresh one and other names stay.
TEST_F(SystemFiles, OldLeftoversGoWhenTheFolderIsNextWritten) {
  const auto age = [&](const std::string& name, std::chrono::hours hours) {
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - hours);
  };
  const std::string old = ".tabulix-0123456789abcdef.tmp";
  const std::string fresh = ".tabulix-1111111111111111.tmp";
  const std::string other = ".tabulix-0123.tmp";
  for (const std::string& name : {old, fresh, other}) writeBytes(dir_ / name, "half a copy");
  age(old, std::chrono::hours(48));
  age(fresh, std::chrono::hours(23));
  age(other, std::chrono::hours(48));
  ASSERT_TRUE(ExportCopy(path("source.csv"), path(kCopy), exportablePlan()).ok());
  EXPECT_FALSE(fs::exists(dir_ / old));
  EXPECT_TRUE(fs::exists(dir_ / fresh));
  EXPECT_TRUE(fs::exists(dir_ / other));
}

}  // namespace
}  // namespace tabulix
