#include "engine/read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <filesystem>
#include <string>

#include "engine/unprivileged_test_support.h"

namespace tabulix {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tabulix-read-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = path_ + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ReadFile, AcceptsOnlyTheThreeExtensionsInAnyCase) {
  TempDir dir;
  for (const char* name : {"data.CSV", "Data.Txt", ".csv", "x.tsv"}) {
    const std::string p = dir.file(name, "a,b\n");
    Result<std::string> r = ReadFile(p);
    ASSERT_TRUE(r.ok()) << name << ": " << r.message();
    EXPECT_EQ(*r, "a,b\n");
  }
  for (const char* name : {"data.csv.bak", "noextension", "archive.d/data", "archive.d\\data", "x.xlsx"}) {
    Result<std::string> r = ReadFile(dir.path() + "/" + name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.message(), "Open a .csv, .tsv or .txt delimited text file") << name;
  }
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutHanging) {
  TempDir dir;
  const std::string folder = dir.path() + "/folder.csv";
  fs::create_directory(folder);
  EXPECT_EQ(ReadFile(folder).message(), "Choose a regular text file");

  // A FIFO with no writer would block an ordinary open for ever.
  const std::string fifo = dir.path() + "/pipe.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(fifo).message(), "Choose a regular text file");

  EXPECT_EQ(ReadFile("/dev/null.csv").message(),
            "Cannot read the selected file: No such file or directory");

  // A NUL byte inside the path must not shorten it to another file's name.
  const std::string real = dir.file("real", "secret\n");
  EXPECT_EQ(ReadFile(real + std::string("\0.csv", 5)).message(),
            "Cannot read the selected file: Invalid argument");
}

TEST(ReadFile, SizeLimitIsInclusive) {
  TempDir dir;
  const std::string exact = dir.file("exact.csv", "");
  ASSERT_EQ(truncate(exact.c_str(), kMaxFileBytes), 0);  // sparse: quick to make
  Result<std::string> r = ReadFile(exact);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->size(), static_cast<std::size_t>(kMaxFileBytes));

  const std::string over = dir.file("over.csv", "");
  ASSERT_EQ(truncate(over.c_str(), kMaxFileBytes + 1), 0);
  EXPECT_EQ(ReadFile(over).message(), "The selected file exceeds the 1 GiB limit");
}

TEST(ReadFile, UnreadableFileKeepsTheSystemMessage) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);  // the folder open to all, the file to none
  const std::string p = dir.file("secret.csv", "a\n");
  chmod(p.c_str(), 0);
  EXPECT_EQ(AsUnprivileged([&] { return ReadFile(p).message(); }),
            "Cannot read the selected file: Permission denied");
}

// The buffer is filled by reads without being zero-filled first, in huge
// pages where it is large: every byte must still be the file's, also past
// the first page and at the very end.
TEST(ReadFile, LargeFileComesBackByteForByte) {
  TempDir dir;
  std::string content(5 * 1024 * 1024 + 12345, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : content) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>('a' + x % 26);
  }
  const std::string p = dir.file("big.csv", content);
  Result<std::string> r = ReadFile(p);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(*r == content);
}

// The command line's reader refuses exactly what ReadFile refuses, with the
// same sentences, and gives the same bytes: empty files, files in ordinary
// pages and files in 2 MiB pages, whose last page the file fills only in part.
TEST(ReadSource, SameBytesAndRefusalsAsReadFile) {
  TempDir dir;
  fs::create_directory(dir.path() + "/folder.csv");
  const std::string over = dir.file("over.csv", "");
  ASSERT_EQ(truncate(over.c_str(), kMaxFileBytes + 1), 0);
  std::string large(6 * 1024 * 1024 + 777, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : large) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>('a' + x % 26);
  }
  const std::string paths[] = {
      dir.file("data.csv", "a,b\r\n1,2\r\n"),
      dir.file("empty.csv", ""),
      dir.file("large.csv", large),
      dir.file("data.xlsx", "a,b\n"),
      dir.path() + "/folder.csv",
      dir.path() + "/missing.csv",
      over,
  };
  for (const std::string& p : paths) {
    const Result<std::string> read = ReadFile(p);
    const Result<std::shared_ptr<const SourceBytes>> source = ReadSource(p);
    ASSERT_EQ(source.ok(), read.ok()) << p;
    if (read.ok()) {
      EXPECT_TRUE((*source)->bytes() == *read) << p;
    } else {
      EXPECT_EQ(source.message(), read.message()) << p;
    }
  }
}

}  // namespace
}  // namespace tabulix
