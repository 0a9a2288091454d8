#include "export.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "json.h"
#include "text.h"

namespace tabulix {

namespace {

constexpr const char* kBlocked = "Resolve the review blockers first";
constexpr const char* kExtension = "Choose a .csv, .tsv or .txt output filename";
constexpr const char* kWorkbookExtension = "Choose a .xlsx output filename for a workbook";
constexpr const char* kSamePath = "The original file cannot be replaced. Choose a new filename";
constexpr const char* kExists =
    "An output file already exists. Choose a new filename; nothing was overwritten";
constexpr const char* kReportFailed = "CSV copy was saved, but its report could not be saved: ";
constexpr const char* kWorkbookReportFailed =
    "Workbook copy was saved, but its report could not be saved: ";
// A write that makes no progress has no system message of its own.
constexpr const char* kShortWrite = "Short write: the file system accepted fewer bytes than given";

Error systemError(int negativeErrno) { return Error(std::strerror(-negativeErrno)); }

#if !defined(_WIN32)  // Windows' calls are in export_windows.cpp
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

// An unnamed file is published through its /proc/self/fd link; without /proc
// the hidden name is used instead.
bool canPublishUnnamed() { return ::access("/proc/self/fd", X_OK) == 0; }

// A name of its own beside the final one: hidden, and never one that exists.
int createHidden(const std::string& path, std::string& hidden) {
  const std::string folder = folderOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      // Without random bytes a counter keeps the names apart; O_EXCL keeps
      // them from touching anything that exists.
      std::memset(random, 0, sizeof random);
      std::memcpy(random, &attempt, sizeof attempt);
      const pid_t pid = ::getpid();
      std::memcpy(random + 4, &pid, sizeof pid < 4 ? sizeof pid : 4);
    }
    char name[40];
    std::snprintf(name, sizeof name, "/.tabulix-%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                  random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    std::string candidate = folder + name;
    const int fd = openRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      hidden = std::move(candidate);
      return fd;
    }
    if (fd != -EEXIST) return fd;
  }
  return -EEXIST;
}

int sysCreate(const std::string& path, std::string& hidden, Staging staging) {
  hidden.clear();
  if (unrepresentable(path)) return -EINVAL;
  if (staging == Staging::Unnamed && canPublishUnnamed()) {
    const int fd = openRetrying(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode);
    // File systems without unnamed files answer one of these.
    if (fd != -EOPNOTSUPP && fd != -EISDIR && fd != -EINVAL) return fd;
  }
  return createHidden(path, hidden);
}

int sysPublish(int fd, const std::string& hidden, const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  int rc;
  if (hidden.empty()) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    rc = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    rc = ::link(hidden.c_str(), path.c_str());
  }
  return rc == 0 ? 0 : -errno;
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
  return rc;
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
  return ::unlink(path.c_str()) == 0 ? 0 : -errno;
}

int sysLstat(const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? 0 : -errno;
}

#endif

bool absent(int status) { return status == -ENOENT || status == -ENOTDIR; }

// A file written whole, then flushed, not yet under its name.
struct Staged {
  std::string path;    // the name it is to get
  std::string hidden;  // its hidden name until then; empty for an unnamed file
  int fd = -1;         // open until flushed (hidden) or published (unnamed)
};

// Takes the staged file out of sight for good: closes it and removes its
// hidden name, ignoring the outcome (an unnamed file simply vanishes).
void discard(const FileSystem& fs, Staged& staged) {
  if (staged.fd >= 0) (void)fs.close(staged.fd);
  staged.fd = -1;
  if (!staged.hidden.empty()) (void)fs.remove(staged.hidden);
  staged.hidden.clear();
}

// A large file is written a step at a time and the write-back of each step
// is started at once: the device then writes while the rest is still being
// copied, and the flush finds little left to do.
constexpr std::size_t kWriteBackStep = std::size_t{1} << 20;

// Create and write all bytes, starting their write-back on the way; the
// file stays open for flushWritten. On failure nothing of it is left.
Result<Staged> writeUnflushed(const FileSystem& fs, const std::string& path,
                              std::string_view bytes) {
  Staged staged;
  staged.path = path;
  const int fd = fs.create(path, staged.hidden);
  if (fd < 0) return systemError(fd);  // nothing was created, so nothing is removed
  staged.fd = fd;

  std::optional<Error> failure;
  std::size_t written = 0;
  std::size_t started = 0;  // bytes whose write-back has been started
  while (written < bytes.size()) {
    const std::size_t goal = std::min(bytes.size(), started + kWriteBackStep);
    const long n = fs.write(fd, bytes.data() + written, goal - written);
    if (n == -EINTR) continue;
    if (n < 0) {
      failure = systemError(static_cast<int>(n));
      break;
    }
    if (n == 0) {
      failure = Error(kShortWrite);
      break;
    }
    written += static_cast<std::size_t>(n);
    if (written == goal && bytes.size() > kWriteBackStep) {
      fs.startWriteBack(fd, started, written - started);
      started = written;
    }
  }
  if (failure) {
    discard(fs, staged);
    return *failure;
  }
  return staged;
}

// Flushes a written file to stable storage. A hidden file is closed here,
// an unnamed one stays open for publishing. On failure nothing of it is left.
Status flushWritten(const FileSystem& fs, Staged& staged) {
  std::optional<Error> failure;
  if (const int rc = fs.flush(staged.fd); rc != 0) failure = systemError(rc);
  if (!failure && !staged.hidden.empty()) {
    const int fd = staged.fd;
    staged.fd = -1;
    if (const int rc = fs.close(fd); rc != 0) failure = systemError(rc);
  }
  if (failure) {
    discard(fs, staged);
    return *failure;
  }
  return {};
}

// Create, write all bytes, flush.
Result<Staged> stage(const FileSystem& fs, const std::string& path, std::string_view bytes) {
  Result<Staged> staged = writeUnflushed(fs, path, bytes);
  if (!staged) return staged;
  if (Status flushed = flushWritten(fs, *staged); !flushed) return flushed.error();
  return staged;
}

// Gives the staged file its name; never replaces. On failure nothing of it
// is left, and a name it was given is taken away again.
Status publish(const FileSystem& fs, Staged& staged) {
  const int rc = fs.publish(staged.fd, staged.hidden, staged.path);
  if (rc != 0) {
    discard(fs, staged);
    return systemError(rc);
  }
  if (!staged.hidden.empty()) (void)fs.remove(staged.hidden);
  staged.hidden.clear();
  if (staged.fd >= 0) {
    const int closed = fs.close(staged.fd);
    staged.fd = -1;
    if (closed != 0) {
      (void)fs.remove(staged.path);
      return systemError(closed);
    }
  }
  return {};
}

}  // namespace

#if !defined(_WIN32)
FileSystem systemFileSystem(Staging staging) {
  return FileSystem{[staging](const std::string& path, std::string& hidden) {
                      return sysCreate(path, hidden, staging);
                    },
                    sysWrite,
                    sysStartWriteBack,
                    sysFlush,
                    sysClose,
                    sysPublish,
                    sysRemove,
                    sysLstat,
                    sysSyncFolder};
}

#endif

FileSystem& activeFileSystem() {
  static FileSystem fs = systemFileSystem();
  return fs;
}

#if !defined(_WIN32)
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
#endif

Status writeExclusive(const std::string& path, std::string_view bytes) {
  const FileSystem& fs = activeFileSystem();
  Result<Staged> staged = stage(fs, path, bytes);
  if (!staged) return staged.error();
  if (Status published = publish(fs, *staged); !published) return published;
  if (const int rc = fs.syncFolder(path); rc != 0) return systemError(rc);
  return {};
}

ExportResult exportedResult(std::string_view outputPath, std::string_view reportPath,
                            const Plan& plan) {
  return ExportResult{false, std::string(baseName(outputPath)), std::string(baseName(reportPath)),
                      {}, plan.Report.Remaining};
}

std::string exportResultJson(const ExportResult& result) {
  JsonWriter w;
  w.beginObject();
  w.key("cancelled").value(result.Cancelled);
  w.key("filename").value(result.Filename);
  if (!result.Folder.empty()) w.key("folder").value(result.Folder);
  w.key("reportFilename").value(result.ReportFilename);
  w.key("remaining");
  if (result.Remaining) {
    w.beginObject();
    for (const auto& [code, count] : *result.Remaining) w.key(code).value(count);
    w.endObject();
  } else {
    w.null();
  }
  w.endObject();
  return w.take();
}

StartedCopy::StartedCopy(StartedCopy&& other) noexcept { *this = std::move(other); }

StartedCopy& StartedCopy::operator=(StartedCopy&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    hidden_ = std::move(other.hidden_);
    fd_ = std::exchange(other.fd_, -1);
    other.hidden_.clear();
    size_ = other.size_;
    failed_ = std::move(other.failed_);
  }
  return *this;
}

StartedCopy::~StartedCopy() { drop(); }

void StartedCopy::drop() {
  Staged staged{path_, std::move(hidden_), std::exchange(fd_, -1)};
  hidden_.clear();
  discard(activeFileSystem(), staged);
}

StartedCopy StartCopy(const std::string& sourcePath, const std::string& outputPath,
                      std::string_view data, std::string_view format) {
  StartedCopy started;
  started.path_ = outputPath;
  started.size_ = data.size();
  const auto fail = [&](Error error) {
    started.failed_ = std::move(error);
    return std::move(started);
  };
  if (format == "xlsx") {
    if (!hasWorkbookExtension(outputPath)) return fail(Error(kWorkbookExtension));
  } else if (!hasDelimitedTextExtension(outputPath)) {
    return fail(Error(kExtension));
  }

  // Stricter than the file system needs (letter case is ignored): it can
  // only refuse a harmless name, never replace the source.
  Result<std::string> source = absoluteCleanPath(sourcePath);
  if (!source) return fail(source.error());
  Result<std::string> output = absoluteCleanPath(outputPath);
  if (!output) return fail(output.error());
  if (simpleFold(*source) == simpleFold(*output)) return fail(Error(kSamePath));

  // The clearer message for a name that is taken; publishing, which fails
  // on a name that exists, is what guarantees that nothing is replaced.
  const FileSystem& fs = activeFileSystem();
  const std::string reportPath = outputPath + ".report.json";
  for (const std::string* path : {&outputPath, &reportPath}) {
    const int status = fs.lstat(*path);
    if (status == 0) return fail(Error(kExists));
    if (!absent(status)) return fail(systemError(status));
  }

  Result<Staged> copy = writeUnflushed(fs, outputPath, data);
  if (!copy) return fail(copy.error());
  started.hidden_ = std::move(copy->hidden);
  started.fd_ = copy->fd;
  return started;
}

Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan) {
  if (!plan.CanExport) return Error(kBlocked);
  return ExportCopy(sourcePath, outputPath, plan,
                    StartCopy(sourcePath, outputPath, plan.Data, plan.Report.OutputFormat));
}

Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan, StartedCopy started) {
  if (!plan.CanExport) return Error(kBlocked);
  // Begun for other bytes or another name: begun again, from the plan.
  if (started.path_ != outputPath || started.size_ != plan.Data.size()) {
    started = StartCopy(sourcePath, outputPath, plan.Data, plan.Report.OutputFormat);
  }
  if (started.failed_) return *started.failed_;

  const FileSystem& fs = activeFileSystem();
  const std::string reportPath = outputPath + ".report.json";
  std::string report = reportJson(plan.Report);
  report += '\n';

  // Both files are written whole and flushed before either gets its name, so
  // that an interruption (a kill, a power cut) leaves each name absent or whole.
  // The copy's write-back runs while the report is written and flushed.
  Staged copy{outputPath, std::move(started.hidden_), std::exchange(started.fd_, -1)};
  started.hidden_.clear();
  Result<Staged> reportFile = stage(fs, reportPath, report);
  Status copied = flushWritten(fs, copy);
  if (copied) copied = publish(fs, copy);
  if (!copied) {
    if (reportFile) discard(fs, *reportFile);
    return copied.error();
  }
  Status saved = reportFile ? publish(fs, *reportFile) : Status(reportFile.error());
  // A report whose name may not last is not saved: only the copy stays.
  if (const int rc = fs.syncFolder(outputPath); rc != 0 && saved) {
    (void)fs.remove(reportPath);
    saved = systemError(rc);
  }
  if (!saved) {
    const char* lead = plan.Report.OutputFormat == "xlsx" ? kWorkbookReportFailed : kReportFailed;
    return Error(lead + saved.message());
  }
  return reportPath;
}

}  // namespace tabulix
