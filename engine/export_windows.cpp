// The Windows form of the file-system calls under writeExclusive and
// ExportCopy (publish.h; export_linux.cpp is the Linux one). Windows has no
// unnamed files and no link from a descriptor: every file is written under a
// hidden name of its own in the output's folder, created only where nothing
// has that name, flushed and closed, and then renamed to its name by a move
// that never replaces.
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export.h"
#include "system_windows.h"

namespace tabulix {

namespace {

int lastError() { return -errnoFromWindows(::GetLastError()); }

// A name the system would read only up to an embedded NUL names another
// file than the one checked.
bool unrepresentable(const std::string& path) { return path.find('\0') != std::string::npos; }

// What comes before the base name: the folder with its separator (either of
// '\' and '/'), or a drive ("D:name" is in that drive's current folder).
std::string folderPrefix(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return {};
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int createNew(const std::string& name, DWORD attributes) {
  const HANDLE file = ::CreateFileW(systemName(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    (void)::DeleteFileW(systemName(name).c_str());
    return -EMFILE;
  }
  return fd;
}

// Windows names every file by a move that never replaces, so the way is
// always a hidden name (or, when asked, the name itself).
int sysCreate(Staged& staged, Staging from) {
  staged.hidden.clear();
  staged.byLink = false;
  staged.fd = -1;
  if (unrepresentable(staged.path)) return -EINVAL;
  if (from == Staging::InPlace || staged.how == Staging::InPlace) {
    const int fd = createNew(staged.path, FILE_ATTRIBUTE_NORMAL);
    if (fd >= 0) {
      staged.how = Staging::InPlace;
      staged.fd = fd;
    }
    return fd;
  }
  const std::string folder = folderPrefix(staged.path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8] = {};
    if (::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      // Without random bytes a counter keeps the names apart; CREATE_NEW
      // keeps them from touching anything that exists.
      const DWORD pid = ::GetCurrentProcessId();
      std::memcpy(random, &attempt, sizeof attempt);
      std::memcpy(random + 4, &pid, sizeof pid);
    }
    char name[40];
    std::snprintf(name, sizeof name, ".tabulix-%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                  random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    const std::string candidate = folder + name;
    const int fd =
        createNew(candidate, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (fd >= 0) {
      staged.how = Staging::Hidden;
      staged.hidden = candidate;
      staged.fd = fd;
      return fd;
    }
    if (fd != -EEXIST) return fd;
  }
  return -EEXIST;
}

long sysWrite(int fd, const char* data, std::size_t size) {
  DWORD written = 0;
  const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (!::WriteFile(handleOf(fd), data, part, &written, nullptr)) return lastError();
  return static_cast<long>(written);
}

// Windows has no hint to start the write-back of a range; the flush does it all.
void sysStartWriteBack(int, std::size_t, std::size_t) {}

int sysFlush(int fd) { return ::FlushFileBuffers(handleOf(fd)) ? 0 : lastError(); }

int sysClose(int fd) { return ::_close(fd) == 0 ? 0 : -errno; }

// The move keeps the hidden attribute of the file it renames: it is taken
// off once the name is given, and a file that cannot be shown is taken away.
int sysPublish(Staged& staged) {
  if (staged.how == Staging::InPlace) return 0;
  const std::string& path = staged.path;
  if (unrepresentable(path) || staged.hidden.empty()) return -EINVAL;
  const std::wstring to = systemName(path);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any name that exists;
  // MOVEFILE_WRITE_THROUGH returns once the new name is on the device.
  if (!::MoveFileExW(systemName(staged.hidden).c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return lastError();
  }
  staged.hidden.clear();
  if (!::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    const int rc = lastError();
    (void)::DeleteFileW(to.c_str());
    return rc;
  }
  return 0;
}

int sysRemove(const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  return ::DeleteFileW(systemName(path).c_str()) ? 0 : lastError();
}

int sysLstat(const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  return ::GetFileAttributesW(systemName(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : lastError();
}

// A folder cannot be flushed on Windows; the move above wrote its name through.
int sysSyncFolder(const std::string&) { return 0; }

// A leftover is ours by its name, a file (not a folder or a link), last
// written over a day ago, and open nowhere: the open for deletion shares
// nothing, so it fails while any program has the file open.
void sysTidyFolder(const std::string& path) {
  if (unrepresentable(path)) return;
  const std::string folder = folderPrefix(path);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(systemName(folder + ".tabulix-*.tmp").c_str(),
                                           FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const unsigned long long day = 10'000'000ULL * static_cast<unsigned long long>(kLeftoverAgeSeconds);
  do {
    const std::string name = utf8Name(found.cFileName);
    if (!isHiddenName(name)) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    if (ticks(now) < ticks(found.ftLastWriteTime) + day) continue;
    const HANDLE file = ::CreateFileW(systemName(folder + name).c_str(), DELETE, 0, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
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
  const std::wstring name = wideName(path);
  // GetFullPathNameW resolves the name as a Windows program opening it would:
  // against the drive's current folder, either separator, "." and "..".
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return Error(std::strerror(errnoFromWindows(::GetLastError())));
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  return utf8Name(full);
}

}  // namespace tabulix
