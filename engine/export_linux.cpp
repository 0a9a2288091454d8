// The Linux file system under the export writer (export_windows.cpp is the
// Windows one): an unnamed file (O_TMPFILE)
// linked to its name; where the folder has none, a hidden name renamed to it
// with RENAME_NOREPLACE, or linked where renames cannot refuse to replace;
// where neither is allowed (FAT through FUSE, some network shares), the name
// itself, created new-only and written in place. Which way a folder allows is
// found when the file is created, before any byte is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "export.h"
#include "publish.h"

namespace tabulix {

namespace {

// A path the system would read only up to an embedded NUL names another
// file than the one checked.
bool unrepresentable(const std::string& path) { return path.find('\0') != std::string::npos; }

// The folder that holds `path`, as the system resolves it.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A copy saved into a shared folder gets the permissions any saved document
// gets there: 0666 less the umask.
constexpr mode_t kFileMode = 0666;

int openRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

int unlinkQuietly(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -errno; }

// An unnamed file is published through its /proc/self/fd link; without /proc
// the hidden name is used instead.
bool canPublishUnnamed() { return ::access("/proc/self/fd", X_OK) == 0; }

// What a file system answers for a kind of call it does not offer at all
// (rather than a failure of this call).
bool notOffered(int rc) {
  return rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL || rc == -ENOTTY;
}
// What link() answers where the file system has no hard links (FAT: EPERM).
bool linksRefused(int rc) { return rc == -EPERM || notOffered(rc); }

constexpr char kHiddenPrefix[] = ".tabulix-";
constexpr char kHiddenSuffix[] = ".tmp";

// A hidden name of its own in `folder`, ".tabulix-" and 16 random
// hexadecimal digits; O_EXCL, RENAME_NOREPLACE and link keep it from ever
// touching a file that exists.
std::string hiddenName(const std::string& folder, int attempt) {
  unsigned char random[8];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without random bytes a counter keeps the names apart.
    std::memset(random, 0, sizeof random);
    std::memcpy(random, &attempt, sizeof attempt);
    const pid_t pid = ::getpid();
    std::memcpy(random + 4, &pid, sizeof pid < 4 ? sizeof pid : 4);
  }
  char name[40];
  std::snprintf(name, sizeof name, "/%s%02x%02x%02x%02x%02x%02x%02x%02x%s", kHiddenPrefix,
                random[0], random[1], random[2], random[3], random[4], random[5], random[6],
                random[7], kHiddenSuffix);
  return folder + name;
}

// Creates a hidden file, locked while it is ours so that tidying never takes
// one in use.
int createHidden(const std::string& folder, std::string& hidden) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = hiddenName(folder, attempt);
    const int fd =
        openRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      hidden = std::move(candidate);
      return fd;
    }
    if (fd != -EEXIST) return fd;
  }
  return -EEXIST;
}

int renameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                         : -errno;
}

// Creates a hidden file and finds, while it is still empty, how the folder
// can name it: by a rename that refuses to replace (the probe moves it to a
// second hidden name, costing one rename where that works), else by a link.
// `neither` when the folder allows neither; nothing is left then, nor on a
// failure.
int createHiddenAndProbe(Staged& staged, bool& neither) {
  neither = false;
  const std::string folder = folderOf(staged.path);
  std::string first;
  const int fd = createHidden(folder, first);
  if (fd < 0) return fd;
  const std::string second = hiddenName(folder, 16);
  int rc = renameNoReplace(first, second);
  if (rc == 0) {
    staged.hidden = second;
    staged.byLink = false;
    staged.fd = fd;
    return fd;
  }
  if (notOffered(rc)) {
    rc = ::link(first.c_str(), second.c_str()) == 0 ? 0 : -errno;
    if (rc == 0) {
      (void)unlinkQuietly(second);
      staged.hidden = std::move(first);
      staged.byLink = true;
      staged.fd = fd;
      return fd;
    }
    neither = linksRefused(rc);
  }
  ::close(fd);
  (void)unlinkQuietly(first);
  return rc;
}

int createInPlace(Staged& staged) {
  const int fd =
      openRetrying(staged.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return fd;
  staged.how = Staging::InPlace;
  staged.hidden.clear();
  staged.byLink = false;
  staged.fd = fd;
  return fd;
}

int sysCreate(Staged& staged, Staging from) {
  // A way another file of the same folder showed refused is not tried again.
  if (staged.how > from) from = staged.how;
  staged.hidden.clear();
  staged.byLink = false;
  staged.fd = -1;
  if (unrepresentable(staged.path)) return -EINVAL;
  if (from == Staging::Unnamed && canPublishUnnamed()) {
    const int fd =
        openRetrying(folderOf(staged.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode);
    // File systems without unnamed files answer one of these.
    if (fd != -EOPNOTSUPP && fd != -EISDIR && fd != -EINVAL) {
      if (fd >= 0) {
        staged.how = Staging::Unnamed;
        staged.fd = fd;
      }
      return fd;
    }
  }
  if (from != Staging::InPlace) {
    staged.how = Staging::Hidden;
    bool neither = false;
    const int fd = createHiddenAndProbe(staged, neither);
    if (!neither) return fd;
  }
  return createInPlace(staged);
}

int sysPublish(Staged& staged) {
  if (unrepresentable(staged.path)) return -EINVAL;
  switch (staged.how) {
    case Staging::Unnamed: {
      char self[32];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", staged.fd);
      return ::linkat(AT_FDCWD, self, AT_FDCWD, staged.path.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0
                 : -errno;
    }
    case Staging::Hidden: {
      if (staged.byLink) {
        if (::link(staged.hidden.c_str(), staged.path.c_str()) != 0) return -errno;
        (void)unlinkQuietly(staged.hidden);
      } else if (const int rc = renameNoReplace(staged.hidden, staged.path); rc != 0) {
        return rc;
      }
      staged.hidden.clear();
      return 0;
    }
    case Staging::InPlace:
      return 0;
  }
  return -EINVAL;
}

int sysSyncFolder(const std::string& path) {
  const int fd = openRetrying(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  int rc = 0;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      rc = -errno;
      break;
    }
  }
  ::close(fd);
  // A folder that cannot be flushed on its own (some network and FUSE file
  // systems) names its files as lastingly as it can: that is no failure.
  return rc == -EINVAL || rc == -EOPNOTSUPP || rc == -ENOSYS ? 0 : rc;
}

long sysWrite(int fd, const char* data, std::size_t size) {
  const ssize_t n = ::write(fd, data, size);
  return n < 0 ? -errno : static_cast<long>(n);
}

void sysStartWriteBack(int fd, std::size_t offset, std::size_t size) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                          SYNC_FILE_RANGE_WRITE);
}

int sysFlush(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

// close is not retried on EINTR: on Linux the descriptor is gone either way.
int sysClose(int fd) { return ::close(fd) == 0 ? 0 : -errno; }

int sysRemove(const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  return unlinkQuietly(path);
}

int sysLstat(const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? 0 : -errno;
}

// Removes one leftover if it is ours, old and held by no export: opened
// without following a link, checked, locked without waiting, and removed
// only if the name still leads to the file checked.
void removeIfLeftover(int folder, const char* name, std::time_t now) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  const bool old = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                   st.st_mtime < now - kLeftoverAgeSeconds;
  // An export holds the lock from creation to publication; where a file
  // system has no locks, nothing can be told and nothing is removed.
  if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat again {};
    if (::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino) {
      (void)::unlinkat(folder, name, 0);
    }
  }
  ::close(fd);
}

void sysTidyFolder(const std::string& path) {
  if (unrepresentable(path)) return;
  const int folder = openRetrying(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return;
  DIR* dir = ::fdopendir(folder);
  if (dir == nullptr) {
    ::close(folder);
    return;
  }
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (isHiddenName(entry->d_name)) removeIfLeftover(::dirfd(dir), entry->d_name, now);
  }
  ::closedir(dir);  // closes `folder` too
}

}  // namespace

FileSystem systemFileSystem(Staging from) {
  return FileSystem{[from](Staged& staged) { return sysCreate(staged, from); },
                    sysWrite,
                    sysStartWriteBack,
                    sysFlush,
                    sysClose,
                    sysPublish,
                    sysRemove,
                    sysLstat,
                    sysSyncFolder,
                    sysTidyFolder};
}

Result<std::string> absoluteCleanPath(const std::string& path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return Error(std::strerror(errno));
      buf.resize(buf.size() * 2);
    }
    full = buf.data();
    full += '/';
  }
  full += path;

  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) out.push_back('/');
  return out;
}

}  // namespace tabulix
