// Export writing: create-new-only files, flushed, removed again on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "review.h"

namespace tabulix {

// Writes the plan's Data to `outputPath` and its report beside it (".report.json"
// appended). Returns the report path. Never replaces an existing file.
Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan);

// An export's copy begun before its plan is complete: the names checked and
// the bytes written out of sight, not yet flushed or named. Only ExportCopy
// finishes it; dropped unfinished, it leaves nothing behind.
class StartedCopy {
 public:
  StartedCopy() = default;
  StartedCopy(StartedCopy&& other) noexcept;
  StartedCopy& operator=(StartedCopy&& other) noexcept;
  StartedCopy(const StartedCopy&) = delete;
  StartedCopy& operator=(const StartedCopy&) = delete;
  ~StartedCopy();

 private:
  friend StartedCopy StartCopy(const std::string&, const std::string&, std::string_view,
                               std::string_view);
  friend Result<std::string> ExportCopy(const std::string&, const std::string&, const Plan&,
                                        StartedCopy);
  void drop();

  std::string path_;             // the copy's name to be
  std::string hidden_;           // its hidden name; empty for an unnamed file
  int fd_ = -1;                  // open until finished or dropped
  std::size_t size_ = 0;         // bytes written
  std::optional<Error> failed_;  // why the copy could not be begun
};

// ExportCopy's checks of the two names and the writing of `data`, the copy
// to be, for an export whose plan is still being completed (see
// ReviewExport's `serialised`). Any thread may run it. `format` is the
// plan's output format ("csv" or "xlsx"), which the name's extension must fit.
StartedCopy StartCopy(const std::string& sourcePath, const std::string& outputPath,
                      std::string_view data, std::string_view format = "csv");

// ExportCopy for a plan whose Data `started` has begun writing to
// `outputPath`: the same outcomes, messages and files as the form above.
Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan, StartedCopy started);

// What an export shows its caller (the window's Export, tabulix-cli export
// --json): the base names of the two files written and the findings that
// remain. A cancelled save dialog has no names and no remaining findings.
struct ExportResult {
  bool Cancelled = false;
  std::string Filename;        // base name only
  std::string ReportFilename;  // base name only
  // The window only: the folder both files were written to, so the page can
  // say where they are. Empty (and not written) otherwise.
  std::string Folder;
  std::optional<std::map<std::string, int64_t, std::less<>>> Remaining;  // none only when cancelled
};

// The result of an ExportCopy of `plan` to `outputPath` that wrote `reportPath`.
ExportResult exportedResult(std::string_view outputPath, std::string_view reportPath,
                            const Plan& plan);

// {"cancelled", "filename", "folder", "reportFilename", "remaining"}; folder
// only when set, remaining is null only for a cancelled export.
std::string exportResultJson(const ExportResult& result);

// Writes `bytes` under `path`, which must not exist, whole or not at all: the
// bytes go to a file without a visible name in the same folder, are flushed
// to stable storage, and only then get the name (never replacing a file of
// that name); then the folder is flushed. Nothing is left on any failure.
Status writeExclusive(const std::string& path, std::string_view bytes);

// The file-system calls under writeExclusive and ExportCopy, replaceable by
// tests to inject failures. Each returns 0 or a negative errno-style value
// (-errno), like the system calls they stand for.
struct FileSystem {
  // Opens a new file for writing that is to be named `path` later: an unnamed
  // file (O_TMPFILE) in the folder of `path` where the file system has them,
  // else a hidden name of its own in that folder, stored in `hidden`. Mode
  // 0666 less the umask. Returns fd >= 0 or -errno.
  std::function<int(const std::string& path, std::string& hidden)> create;
  std::function<long(int fd, const char* data, std::size_t size)> write;  // bytes written or -errno
  // Asks the system to start writing `size` bytes from `offset` to the
  // device now, without waiting, so that flush has little left to do. Only
  // a hint: flush is what makes the bytes last and reports any failure.
  std::function<void(int fd, std::size_t offset, std::size_t size)> startWriteBack;
  std::function<int(int fd)> flush;
  std::function<int(int fd)> close;
  // Gives the file opened by create its name `path`: -EEXIST when anything
  // has that name (nothing is ever replaced). An unnamed file is still open
  // (fd); a hidden one is closed already and `hidden` names it.
  std::function<int(int fd, const std::string& hidden, const std::string& path)> publish;
  std::function<int(const std::string& path)> remove;
  // 0 = exists, -ENOENT/-ENOTDIR = absent, other -errno = failure.
  std::function<int(const std::string& path)> lstat;
  // Flushes the folder holding `path`, so that a name given there lasts.
  std::function<int(const std::string& path)> syncFolder;
};

// How create keeps a file out of sight until it is published.
enum class Staging {
  Unnamed,  // O_TMPFILE where the folder's file system has it, else Hidden
  Hidden,   // always a hidden name in the same folder
};

// The real POSIX file system.
FileSystem systemFileSystem(Staging staging = Staging::Unnamed);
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
