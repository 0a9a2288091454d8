#include "read.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "decode.h"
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
// Watched (`progress`), the file is read a few MiB at a time, each counted,
// and a cancelled read stops with ECANCELED.
int readInto(int fd, std::string& bytes, std::size_t size, Progress* progress) {
  std::size_t got = bytes.size();
  int err = 0;
  const std::size_t most = progress != nullptr ? 2 * kProgressBytes : std::size_t{1} << 30;
  auto fill = [&](char* p, std::size_t n) {
    while (got < n) {
      if (cancelledNow(progress)) {
        err = ECANCELED;
        break;
      }
#if defined(_WIN32)
      const int r = ::_read(fd, p + got, static_cast<unsigned>(std::min(n - got, most)));
#else
      const ssize_t r = ::read(fd, p + got, std::min(n - got, most));
#endif
      if (r < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
      if (progress != nullptr) progress->add(static_cast<uint64_t>(r));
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

// The reader's checks: the extension, the open, the status, a regular file,
// and the size limit unless the caller takes a first part. On success the
// descriptor is open and set to block again, and `size` is the size the
// status gave.
std::optional<Error> openSource(const std::string& path, bool firstPart, int& fd, std::size_t& size) {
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
  const std::wstring name = systemName(path);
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
  if (!firstPart && length.QuadPart > kMaxFileBytes) return Error(std::string(kFileTooLarge));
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
  if (!firstPart && st.st_size > kMaxFileBytes) return Error(std::string(kFileTooLarge));

  // A regular file never blocks; clear the flag so reads behave normally.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<std::size_t>(st.st_size);
  return std::nullopt;
#endif
}

// Whether the file goes on past the bytes read: one byte more is read, into
// a byte of its own. Returns the errno of a failed read, or 0.
int goesOn(int fd, bool& more) {
  char byte = 0;
  for (;;) {
#if defined(_WIN32)
    const int r = ::_read(fd, &byte, 1);
#else
    const ssize_t r = ::read(fd, &byte, 1);
#endif
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    more = r > 0;
    return 0;
  }
}

// Reads the open file to its end or to the limit, never more. A file that
// goes on past the limit is refused, or, where `extent` is given, cut to its
// first part.
Result<std::string> readOpenFile(int fd, std::size_t statSize, Progress* progress, Extent* extent) {
  // One byte past the size the status gave shows a file that grew since;
  // it is read on, up to the limit.
  const std::size_t cap = static_cast<std::size_t>(kMaxFileBytes);
  std::size_t size = std::min<std::size_t>(cap, statSize + 1);
  std::string bytes;
  bytes.reserve(size);
  adviseHugePages(bytes.data(), bytes.capacity());
  for (;;) {
    if (const int err = readInto(fd, bytes, size, progress); err == ECANCELED) {
      return Error(std::string(kCancelled));
    } else if (err != 0) {
      return Error(systemMessage(err));
    }
    if (bytes.size() < size || size >= cap) break;  // the end of the file, or the limit
    size = std::min(cap, size * 2 + 4096);
  }
  bool more = false;
  if (bytes.size() == cap) {
    if (const int err = goesOn(fd, more); err != 0) return Error(systemMessage(err));
  }
  if (extent != nullptr) *extent = more ? Extent::FirstPart : Extent::Whole;
  if (more) {
    if (extent == nullptr) return Error(std::string(kFileTooLarge));
    bytes.resize(firstPartLength(bytes));
  }
  return bytes;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a file is read into ordinary pages: a 2 MiB page costs the
// zeroing of all of it on first touch.
constexpr std::size_t kLeastHugeBytes = 2 * kHugePage;

// Fresh memory for `size` bytes: for a large size on Linux 2 MiB-aligned and
// asked to be in 2 MiB pages, so that every page of it can be one.
struct Memory {
  void* base = nullptr;
  std::size_t length = 0;
  char* data = nullptr;
};

std::optional<Memory> freshMemory(std::size_t size) {
#if defined(_WIN32)
  const std::size_t length = std::max<std::size_t>(size, 1);
  void* base = ::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) {
    errno = ENOMEM;
    return std::nullopt;
  }
  return Memory{base, length, static_cast<char*>(base)};
#else
  const bool huge = size >= kLeastHugeBytes;
  const std::size_t page = huge ? kHugePage : static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = (std::max<std::size_t>(size, 1) + page - 1) / page * page;
  const std::size_t slack = huge ? kHugePage : 0;
  void* raw = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return std::nullopt;
  auto* begin = static_cast<char*>(raw);
  if (huge) {
    // Only the aligned part is kept.
    const auto at = reinterpret_cast<uintptr_t>(begin);
    auto* aligned = reinterpret_cast<char*>((at + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1));
    if (aligned > begin) ::munmap(begin, static_cast<std::size_t>(aligned - begin));
    char* end = aligned + length;
    char* rawEnd = begin + length + slack;
    if (rawEnd > end) ::munmap(end, static_cast<std::size_t>(rawEnd - end));
    begin = aligned;
    (void)::madvise(begin, length, MADV_HUGEPAGE);
  }
  return Memory{begin, length, begin};
#endif
}

void freeMemory(void* base, std::size_t length) {
#if defined(_WIN32)
  (void)length;
  ::VirtualFree(base, 0, MEM_RELEASE);
#else
  ::munmap(base, length);
#endif
}

// Reads into [data + got, data + size) until it is full or the file ends;
// returns the errno of a failed read, or 0.
int readRange(int fd, char* data, std::size_t& got, std::size_t size) {
  while (got < size) {
#if defined(_WIN32)
    const int r = ::_read(fd, data + got, static_cast<unsigned>(std::min<std::size_t>(size - got, 1u << 30)));
#else
    const ssize_t r = ::read(fd, data + got, size - got);
#endif
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

// The last `byte` in [data, data + size), or size when there is none.
std::size_t lastOf(const unsigned char* data, std::size_t size, unsigned char byte) {
#if defined(__GLIBC__)
  const void* at = ::memrchr(data, byte, size);
  return at == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(at) - data);
#else
  for (std::size_t i = size; i > 0; --i) {
    if (data[i - 1] == byte) return i - 1;
  }
  return size;
#endif
}

}  // namespace

std::size_t firstPartLength(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const bool markLE = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  const bool markBE = n >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool utf8Mark = n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
  const bool littleEndian = markLE || (!markBE && !utf8Mark && looksUTF16(bytes, true));
  const bool bigEndian = !littleEndian && (markBE || (!utf8Mark && looksUTF16(bytes, false)));

  if (littleEndian || bigEndian) {
    // Code units begin at even offsets; an LF is 0A 00 (LE) or 00 0A (BE).
    for (std::size_t end = n; end > 0;) {
      const std::size_t at = lastOf(b, end, 0x0A);
      if (at == end) break;
      if (littleEndian && at % 2 == 0 && at + 1 < n && b[at + 1] == 0x00) return at + 2;
      if (bigEndian && at % 2 == 1 && b[at - 1] == 0x00) return at + 1;
      end = at;
    }
    std::size_t whole = n & ~std::size_t{1};
    // A high surrogate whose low half lies past the cut goes with it.
    if (whole >= 2) {
      const unsigned char high = littleEndian ? b[whole - 1] : b[whole - 2];
      if (high >= 0xD8 && high <= 0xDB) whole -= 2;
    }
    return whole;
  }

  const std::size_t lf = lastOf(b, n, '\n');
  const std::size_t from = lf == n ? 0 : lf + 1;
  // A CR after the last LF ends a line where a byte follows it (not an LF,
  // or it would be the last LF); as the last byte it may begin a CR LF.
  if (n > from + 1) {
    const std::size_t cr = lastOf(b + from, n - 1 - from, '\r');
    if (cr != n - 1 - from) return from + cr + 1;
  }
  if (lf != n) return lf + 1;

  // No line break: the last whole UTF-8 character.
  std::size_t lead = n;
  while (lead > 0 && n - lead < 4 && (b[lead - 1] & 0xC0) == 0x80) --lead;
  if (lead == 0) return n;
  const unsigned char c = b[lead - 1];
  const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return lead - 1 + length > n ? lead - 1 : n;
}

Result<std::string> ReadFile(const std::string& path, Progress* progress, Extent* extent) {
  int fd = -1;
  std::size_t size = 0;
  const std::optional<Error> refused = openSource(path, extent != nullptr, fd, size);
  FileCloser closer{fd};
  if (refused) return *refused;
  if (progress != nullptr) {
    progress->begin(Step::Read, std::min<std::size_t>(size, static_cast<std::size_t>(kMaxFileBytes)));
  }
  return readOpenFile(fd, size, progress, extent);
}

SourceBytes::~SourceBytes() {
  if (mapping_ != nullptr) freeMemory(mapping_, mapped_);
}

Result<std::shared_ptr<const SourceBytes>> ReadSource(const std::string& path) {
  int fd = -1;
  std::size_t statSize = 0;
  const std::optional<Error> refused = openSource(path, true, fd, statSize);
  FileCloser closer{fd};
  if (refused) return *refused;

  // As readOpenFile: one byte past the size the status gave shows a file
  // that grew since, which is read on, up to the limit.
  const std::size_t cap = static_cast<std::size_t>(kMaxFileBytes);
  auto out = std::make_shared<SourceBytes>();
  std::size_t size = std::min<std::size_t>(cap, statSize + 1);
  std::size_t got = 0;
  for (;;) {
    std::optional<Memory> memory = freshMemory(size);
    if (!memory) return Error(systemMessage(errno));
    if (got > 0) std::memcpy(memory->data, out->data_, got);  // the file grew: moved on
    if (out->mapping_ != nullptr) freeMemory(out->mapping_, out->mapped_);
    out->mapping_ = memory->base;
    out->mapped_ = memory->length;
    out->data_ = memory->data;
    if (const int err = readRange(fd, out->data_, got, size); err != 0) {
      return Error(systemMessage(err));
    }
    if (got < size || size >= cap) break;  // the end of the file, or the limit
    size = std::min(cap, size * 2 + 4096);
  }
  bool more = false;
  if (got == cap) {
    if (const int err = goesOn(fd, more); err != 0) return Error(systemMessage(err));
  }
  if (more) {
    out->extent_ = Extent::FirstPart;
    got = firstPartLength(std::string_view(out->data_, got));
  }
  out->size_ = got;
  return std::shared_ptr<const SourceBytes>(std::move(out));
}

}  // namespace tabulix
