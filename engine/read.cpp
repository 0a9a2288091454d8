#include "read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "memory.h"
#include "text.h"

namespace tabulix {

namespace {

std::string systemMessage(int err) { return std::strerror(err); }

// Closes the descriptor on every way out of ReadFile; a failure to close is ignored.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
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
      const ssize_t r = ::read(fd, p + got, n - got);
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

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  if (!hasDelimitedTextExtension(path)) {
    return Error("Open a .csv, .tsv or .txt delimited text file");
  }
  // A path cannot hold a NUL byte; opening only what comes before it would read
  // a different file from the one named (and skip the extension check).
  if (path.find('\0') != std::string::npos) {
    return Error("Cannot read the selected file: " + systemMessage(EINVAL));
  }
  // Non-blocking, so that a FIFO or a device named like a text file never
  // holds the program up; anything but a regular file is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error("Cannot read the selected file: " + systemMessage(errno));
  FileCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error(systemMessage(errno));
  if (!S_ISREG(st.st_mode)) return Error("Choose a regular text file");
  if (st.st_size > kMaxFileBytes) return Error("The selected file exceeds the 16 MiB limit");

  // A regular file never blocks; clear the flag so reads behave normally.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // One byte past the size the status gave shows a file that grew since;
  // it is read on, up to one byte past the limit.
  const std::size_t cap = static_cast<std::size_t>(kMaxFileBytes) + 1;
  std::size_t size = std::min<std::size_t>(cap, static_cast<std::size_t>(st.st_size) + 1);
  std::string bytes;
  bytes.reserve(size);
  adviseHugePages(bytes.data(), bytes.capacity());
  for (;;) {
    if (const int err = readInto(fd, bytes, size); err != 0) return Error(systemMessage(err));
    if (bytes.size() < size || size >= cap) break;  // the end of the file, or past the limit
    size = std::min(cap, size * 2 + 4096);
  }
  if (bytes.size() > static_cast<std::size_t>(kMaxFileBytes)) {
    return Error("The selected file exceeds the 16 MiB limit");
  }
  return bytes;
}

}  // namespace tabulix
