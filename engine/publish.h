// How a new file is kept out of sight while it is written and then given its
// name, never replacing one: the operating system's part of the export
// writer (engine/export.cpp holds the order of the steps, the same on every
// system). export_linux.cpp and export_windows.cpp each give
// systemFileSystem() these calls with the same outcomes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tabulix {

// The ways of keeping a file out of sight until it is whole, in the order
// they are tried; the first the folder's file system allows is used.
enum class Staging {
  Unnamed,  // a file without a name in the folder, linked to its name when whole
  Hidden,   // a hidden name of its own in the folder, renamed to the final name
            // without replacing (or, where a rename cannot refuse to replace,
            // linked to it and then removed)
  InPlace,  // the final name itself, created new-only and written there;
            // removed again on any failure that the program sees
};

// A file being written: the name it is to get and how it is kept until then.
struct Staged {
  std::string path;        // the name it is to get
  Staging how = Staging::Unnamed;
  std::string hidden;      // Hidden: its hidden name until published
  bool byLink = false;     // Hidden: published by a link and the hidden name's removal
  int fd = -1;             // open until flushed (a name) or published (unnamed)
};

// The file-system calls under the writer, replaceable by tests to inject
// failures. Each returns 0 or a negative errno-style value (-errno), like
// the system calls they stand for.
struct FileSystem {
  // Opens a new file for writing that is to be named `staged.path` later, by
  // the first way that the folder allows, from the later of the one the file
  // system was made with and `staged.how` (the way a file beside it took);
  // sets how, hidden, byLink. Mode 0666 less the umask.
  // Returns fd >= 0 (also stored in staged.fd) or -errno, having then left
  // nothing behind.
  std::function<int(Staged& staged)> create;
  std::function<long(int fd, const char* data, std::size_t size)> write;  // bytes written or -errno
  // Asks the system to start writing `size` bytes from `offset` to the
  // device now, without waiting, so that flush has little left to do. Only
  // a hint: flush is what makes the bytes last and reports any failure.
  std::function<void(int fd, std::size_t offset, std::size_t size)> startWriteBack;
  std::function<int(int fd)> flush;
  std::function<int(int fd)> close;
  // Gives the flushed file its name (an unnamed file is still open, a hidden
  // one closed): -EEXIST when anything has that name (nothing is ever
  // replaced). On success its hidden name is gone (cleared). An InPlace file
  // has its name already.
  std::function<int(Staged& staged)> publish;
  std::function<int(const std::string& path)> remove;
  // 0 = exists, -ENOENT/-ENOTDIR = absent, other -errno = failure.
  std::function<int(const std::string& path)> lstat;
  // Flushes the folder holding `path`, so that a name given there lasts.
  std::function<int(const std::string& path)> syncFolder;
  // Removes the hidden files of earlier exports in the folder holding `path`
  // that are older than kLeftoverAge and that no export holds open (left by
  // a program that was killed or lost its power). Best effort, no result.
  std::function<void(const std::string& path)> tidyFolder;
};

// A hidden file of ours untouched for this long is a leftover.
inline constexpr long kLeftoverAgeSeconds = 24L * 60 * 60;

// The hidden names the writer gives: ".tabulix-" 16 hexadecimal digits ".tmp".
bool isHiddenName(std::string_view name);

// The real file system, trying the ways from `from` on (tests start later
// in the order to use a way the folder would not come to by itself).
FileSystem systemFileSystem(Staging from = Staging::Unnamed);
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

}  // namespace tabulix
