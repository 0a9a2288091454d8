#include "read.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "memory.h"
#include "text.h"
#if defined(_WIN32)
#include "system_windows.h"
#endif

namespace tabulix {

namespace {

std::string systemMessage(int err) { return std::strerror(err); }

// Closes the descriptor on every way out of ReadFile; a failure to close is ignored.
struct FileCloser {
  int fd;
  ~FileCloser() {
#if defined(_WIN32)
    if (fd >= 0) ::_close(fd);
#else
    if (fd >= 0) ::close(fd);
#endif
  }
};

// Grows `bytes` to `size` and reads into the new part until it is full or the
// file ends; the part is not zero-filled first, since the read overwrites it.
// Returns the errno of a failed read, or 0.
int readInto(int fd, std::string& bytes, std::size_t size) {
  std::size_t got = bytes.size();
  int err = 0;
  auto fill = [&](char* p, std::size_t n) {
    while (got < n) {
#if defined(_WIN32)
      const int r = ::_read(fd, p + got, static_cast<unsigned>(std::min<std::size_t>(n - got, 1u << 30)));
#else
      const ssize_t r = ::read(fd, p + got, n - got);
#endif
      if (r < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  bytes.resize_and_overwrite(size, fill);
#else
  bytes.resize(size);
  bytes.resize(fill(bytes.data(), size));
#endif
  return err;
}

// The reader's refusals. A failure to open appends the system's message.
constexpr const char* kNotDelimitedText = "Open a .csv, .tsv or .txt delimited text file";
constexpr const char* kCannotRead = "Cannot read the selected file: ";
constexpr const char* kNotRegularFile = "Choose a regular text file";

// The checks both readers share: the extension, the open, the status, a
// regular file, the size limit. On success the descriptor is open and set
// to block again, and `size` is the size the status gave.
std::optional<Error> openSource(const std::string& path, int& fd, std::size_t& size) {
  if (!hasDelimitedTextExtension(path)) {
    return Error(kNotDelimitedText);
  }
  // A path cannot hold a NUL byte; opening only what comes before it would read
  // a different file from the one named (and skip the extension check).
  if (path.find('\0') != std::string::npos) {
    return Error(kCannotRead + systemMessage(EINVAL));
  }
#if defined(_WIN32)
  // Shared with writers and with deletion, as any reader on Windows must be
  // not to stand in another program's way; a file that changes while it is
  // read is read as it then is, to its end or past the limit.
  const std::wstring name = wideName(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error(kNotRegularFile);
  }
  const HANDLE handle =
      ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error(kCannotRead + systemMessage(errnoFromWindows(::GetLastError())));
  }
  // A device or a pipe named like a text file is not read at all.
  LARGE_INTEGER length{};
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  const bool sized = disk && ::GetFileSizeEx(handle, &length);
  fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return Error(kCannotRead + systemMessage(EMFILE));
  }
  if (!disk) return Error(kNotRegularFile);
  if (!sized) return Error(systemMessage(errnoFromWindows(::GetLastError())));
  if (length.QuadPart > kMaxFileBytes) return Error(std::string(kFileTooLarge));
  size = static_cast<std::size_t>(length.QuadPart);
  return std::nullopt;
#else
  // Non-blocking, so that a FIFO or a device named like a text file never
  // holds the program up; anything but a regular file is refused below.
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error(kCannotRead + systemMessage(errno));

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error(systemMessage(errno));
  if (!S_ISREG(st.st_mode)) return Error(kNotRegularFile);
  if (st.st_size > kMaxFileBytes) return Error(std::string(kFileTooLarge));

  // A regular file never blocks; clear the flag so reads behave normally.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<std::size_t>(st.st_size);
  return std::nullopt;
#endif
}

// Reads the open file to its end, never more than one byte past the limit.
Result<std::string> readOpenFile(int fd, std::size_t statSize) {
  // One byte past the size the status gave shows a file that grew since;
  // it is read on, up to one byte past the limit.
  const std::size_t cap = static_cast<std::size_t>(kMaxFileBytes) + 1;
  std::size_t size = std::min<std::size_t>(cap, statSize + 1);
  std::string bytes;
  bytes.reserve(size);
  adviseHugePages(bytes.data(), bytes.capacity());
  for (;;) {
    if (const int err = readInto(fd, bytes, size); err != 0) return Error(systemMessage(err));
    if (bytes.size() < size || size >= cap) break;  // the end of the file, or past the limit
    size = std::min(cap, size * 2 + 4096);
  }
  if (bytes.size() > static_cast<std::size_t>(kMaxFileBytes)) {
    return Error(std::string(kFileTooLarge));
  }
  return bytes;
}

#if !defined(_WIN32)
// The one mapping that the SIGBUS handler answers for.
std::atomic<const char*> mappedBegin{nullptr};
std::atomic<const char*> mappedEnd{nullptr};
std::atomic<int> changedExitStatus{2};
std::atomic<const std::string*> changedMessage{nullptr};  // ends with a line break

void onBusError(int signal, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (at >= mappedBegin.load() && at < mappedEnd.load()) {
    if (const std::string* line = changedMessage.load()) {
      (void)!::write(STDERR_FILENO, line->data(), line->size());
    }
    ::_exit(changedExitStatus.load());
  }
  // Not the mapping: the default action, as if no handler were there.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}
#endif

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = -1;
  std::size_t size = 0;
  const std::optional<Error> refused = openSource(path, fd, size);
  FileCloser closer{fd};
  if (refused) return *refused;
  return readOpenFile(fd, size);
}

SourceBytes::~SourceBytes() {
#if !defined(_WIN32)
  if (mapping_ != nullptr) {
    if (mapping_ == mappedBegin.load()) mappedBegin = mappedEnd = nullptr;
    ::munmap(const_cast<void*>(mapping_), size_);
  }
#endif
}

Result<std::shared_ptr<const SourceBytes>> MapFile(const std::string& path,
                                                   std::string changedLine,
                                                   int exitStatusOnChange) {
  int fd = -1;
  std::size_t size = 0;
  const std::optional<Error> refused = openSource(path, fd, size);
  FileCloser closer{fd};
  if (refused) return *refused;

  auto copied = [&]() -> Result<std::shared_ptr<const SourceBytes>> {
    Result<std::string> bytes = readOpenFile(fd, size);
    if (!bytes) return bytes.error();
    return std::make_shared<const SourceBytes>(std::move(bytes).value());
  };
#if defined(_WIN32)
  // Windows is not asked for a mapping: another program may shorten a
  // mapped file there too, and nothing would then end the run with the
  // sentence for it. The copy costs one read of the file.
  (void)changedLine;
  (void)exitStatusOnChange;
  return copied();
#else
  if (size == 0) return copied();

  // Populated at once: the pages are in the page cache after the first
  // read of the file, and taking them all in one call costs far less than a
  // fault for each.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return copied();
  auto mapped = std::make_shared<const SourceBytes>(data, size);
  // A byte past the size the status gave: the file grew since, and is read
  // the usual way, to its end or past the limit.
  char past = 0;
  if (::pread(fd, &past, 1, static_cast<off_t>(size)) != 0) {
    mapped.reset();
    return copied();
  }
  changedExitStatus = exitStatusOnChange;
  // Kept until the process ends: the handler may run at any moment now.
  static std::string kept;
  changedMessage = nullptr;
  kept = std::move(changedLine) + "\n";
  changedMessage = &kept;
  mappedEnd = static_cast<const char*>(data) + size;
  mappedBegin = static_cast<const char*>(data);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGBUS, &action, nullptr);
  return mapped;
#endif
}

}  // namespace tabulix
