// Export writing: create-new-only files, flushed, removed again on failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"
#include "review.h"

namespace tabulix {

// Writes the plan's Data to `outputPath` and its report beside it (".report.json"
// appended). Returns the report path. Never replaces an existing file.
Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan);

// Creates `path` (it must not exist), writes all bytes, flushes, closes; removes
// the file again on any failure.
Status writeExclusive(const std::string& path, std::string_view bytes);

// The file-system calls under writeExclusive and ExportCopy, replaceable by
// tests to inject failures. Each returns 0 or a negative errno-style value
// (-errno), like the system calls they stand for.
struct FileSystem {
  std::function<int(const std::string& path)> create;  // returns fd >= 0 or -errno
  std::function<long(int fd, const char* data, std::size_t size)> write;  // bytes written or -errno
  std::function<int(int fd)> flush;
  std::function<int(int fd)> close;
  std::function<int(const std::string& path)> remove;
  // 0 = exists, -ENOENT/-ENOTDIR = absent, other -errno = failure.
  std::function<int(const std::string& path)> lstat;
};

// The real POSIX file system.
FileSystem systemFileSystem();
// The file system the writer uses; tests may swap it and must restore it.
FileSystem& activeFileSystem();

// Installs a file system for the lifetime of the object and puts the
// previous one back afterwards (tests only).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem replacement) : saved_(activeFileSystem()) {
    activeFileSystem() = std::move(replacement);
  }
  ~ScopedFileSystem() { activeFileSystem() = std::move(saved_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem saved_;
};

// `path` made absolute against the working directory and cleaned lexically:
// '/' separators, "." and ".." resolved, repeated and trailing separators
// removed. Fails only when the working directory cannot be read.
Result<std::string> absoluteCleanPath(const std::string& path);

}  // namespace tabulix
