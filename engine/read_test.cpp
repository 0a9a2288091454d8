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

#include "engine/sanitizer_test_support.h"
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

// Where a file that goes on past the limit is cut: after the last line that
// ends within the bytes read, never inside a character.
TEST(FirstPart, EndsAfterTheLastLineWithinTheBytes) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"a,b\n1,2\n3,4", 8},
      {"a,b\n1,2\n", 8},             // the last line ends on the last byte
      {"a,b\r\n1,2\r\n3,4\r", 10},   // a CR as the last byte may begin a CR LF
      {"a\rb\rc", 4},                // CR line endings
      {"a\r\nb\rc", 5},              // a CR after the last LF
      {"abc", 3},                    // no line break: every whole character
      {"ab\xC3", 2},                 // ... never the lead byte of a cut one
      {"a\xE2\x82", 1},
      {"a\xE2\x82\xAC", 4},
      {"\xF0\x9F\x98", 0},
      {std::string("\xFF\xFE" "a\0\n\0b\0", 8), 6},              // UTF-16LE: after the LF unit
      {std::string("\xFF\xFE" "a\0\n\0a\x0A", 8), 6},            // U+0A61 holds 0A, no LF
      {std::string("\xFF\xFE" "a\0\n\0b\0\n", 9), 6},            // an LF unit cut in half
      {std::string("\xFF\xFE" "a\0\x3D\xD8\0", 7), 4},           // no half surrogate pair
      {std::string("\xFE\xFF\0a\0\n\0b", 8), 6},                 // UTF-16BE
      {std::string("a\0\n\0b\0c\0d\0e\0f\0g\0", 16), 4},         // UTF-16LE without a mark
  };
  for (const auto& [bytes, length] : cases) {
    EXPECT_EQ(firstPartLength(bytes), length) << testing::PrintToString(bytes);
  }
}

// At the size limit, on sparse files (no disk, quick to make): a text at the
// start, then zero bytes. 1 GiB is read whole; one byte more and the first
// GiB is read, ended after its last line, and said to be the first part; a
// reader that takes no first part refuses the file unread. The byte past the
// limit is never read: a line ending there is not the cut.
TEST(ReadFile, PastTheLimitTheFirstPartIsRead) {
  if (kThreadSanitized) GTEST_SKIP() << "a gigabyte read under ThreadSanitizer measures its shadow memory";
  TempDir dir;
  const std::string text = "a,b\n1,2\n";
  auto sparse = [&](const std::string& name, int64_t size, int64_t lf = -1) {
    const std::string p = dir.file(name, text);
    EXPECT_EQ(truncate(p.c_str(), size), 0);
    if (lf >= 0) {
      FILE* f = std::fopen(p.c_str(), "r+b");
      std::fseek(f, static_cast<long>(lf), SEEK_SET);
      std::fputc('\n', f);
      std::fclose(f);
    }
    return p;
  };
  const std::size_t limit = static_cast<std::size_t>(kMaxFileBytes);

  const std::string exact = sparse("exact.csv", kMaxFileBytes);
  Extent extent = Extent::FirstPart;
  Result<std::string> whole = ReadFile(exact, nullptr, &extent);
  ASSERT_TRUE(whole.ok()) << whole.message();
  EXPECT_EQ(whole->size(), limit);
  EXPECT_EQ(extent, Extent::Whole);
  whole = Result<std::string>(std::string());

  const std::string over = sparse("over.csv", kMaxFileBytes + 1);
  EXPECT_EQ(ReadFile(over).message(), "The selected file exceeds the 1 GiB limit");
  Result<std::string> first = ReadFile(over, nullptr, &extent);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(*first, text);
  EXPECT_EQ(extent, Extent::FirstPart);
  first = Result<std::string>(std::string());

  const std::pair<std::string, std::size_t> edges[] = {
      {sparse("last-byte.csv", kMaxFileBytes + 1, kMaxFileBytes - 1), limit},
      {sparse("past.csv", kMaxFileBytes + 2, kMaxFileBytes), text.size()},
  };
  for (const auto& [path, size] : edges) {
    const Result<std::shared_ptr<const SourceBytes>> source = ReadSource(path);
    ASSERT_TRUE(source.ok()) << source.message();
    EXPECT_EQ((*source)->bytes().size(), size) << path;
    EXPECT_EQ((*source)->extent(), Extent::FirstPart) << path;
  }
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
// pages and files in 2 MiB pages, whose last page the file fills only in part,
// and the first part of a file past the limit.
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
    Extent extent = Extent::Whole;
    const Result<std::string> read = ReadFile(p, nullptr, &extent);
    const Result<std::shared_ptr<const SourceBytes>> source = ReadSource(p);
    ASSERT_EQ(source.ok(), read.ok()) << p;
    if (read.ok()) {
      EXPECT_TRUE((*source)->bytes() == *read) << p;
      EXPECT_EQ((*source)->extent(), extent) << p;
    } else {
      EXPECT_EQ(source.message(), read.message()) << p;
    }
  }
}

}  // namespace
}  // namespace tabulix
