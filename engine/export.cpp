#include "export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "json.h"
#include "text.h"

namespace tabulix {

namespace {

constexpr const char* kBlocked = "Resolve the review blockers first";
constexpr const char* kExtension = "Choose a .csv, .tsv or .txt output filename";
constexpr const char* kSamePath = "The original file cannot be replaced. Choose a new filename";
constexpr const char* kExists =
    "An output file already exists. Choose a new filename; nothing was overwritten";
constexpr const char* kReportFailed = "CSV copy was saved, but its report could not be saved: ";
// A write that makes no progress has no system message of its own.
constexpr const char* kShortWrite = "Short write: the file system accepted fewer bytes than given";

Error systemError(int negativeErrno) { return Error(std::strerror(-negativeErrno)); }

// A path the system would read only up to an embedded NUL names another
// file than the one checked.
bool unrepresentable(const std::string& path) { return path.find('\0') != std::string::npos; }

int sysCreate(const std::string& path) {
  if (unrepresentable(path)) return -EINVAL;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

long sysWrite(int fd, const char* data, std::size_t size) {
  const ssize_t n = ::write(fd, data, size);
  return n < 0 ? -errno : static_cast<long>(n);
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

bool absent(int status) { return status == -ENOENT || status == -ENOTDIR; }

}  // namespace

FileSystem systemFileSystem() {
  return FileSystem{sysCreate, sysWrite, sysFlush, sysClose, sysRemove, sysLstat};
}

FileSystem& activeFileSystem() {
  static FileSystem fs = systemFileSystem();
  return fs;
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

Status writeExclusive(const std::string& path, std::string_view bytes) {
  const FileSystem& fs = activeFileSystem();
  const int fd = fs.create(path);
  if (fd < 0) return systemError(fd);  // nothing was created, so nothing is removed

  std::optional<Error> failure;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const long n = fs.write(fd, bytes.data() + written, bytes.size() - written);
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
  }
  if (!failure) {
    if (const int rc = fs.flush(fd); rc != 0) failure = systemError(rc);
  }
  if (const int rc = fs.close(fd); rc != 0 && !failure) failure = systemError(rc);

  if (failure) {
    (void)fs.remove(path);
    return *failure;
  }
  return {};
}

ExportResult exportedResult(std::string_view outputPath, std::string_view reportPath,
                            const Plan& plan) {
  return ExportResult{false, std::string(baseName(outputPath)), std::string(baseName(reportPath)),
                      plan.Report.Remaining};
}

std::string exportResultJson(const ExportResult& result) {
  JsonWriter w;
  w.beginObject();
  w.key("cancelled").value(result.cancelled);
  w.key("filename").value(result.filename);
  w.key("reportFilename").value(result.reportFilename);
  w.key("remaining");
  if (result.remaining) {
    w.beginObject();
    for (const auto& [code, count] : *result.remaining) w.key(code).value(count);
    w.endObject();
  } else {
    w.null();
  }
  w.endObject();
  return w.take();
}

Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan) {
  if (!plan.CanExport) return Error(kBlocked);
  if (!hasDelimitedTextExtension(outputPath)) return Error(kExtension);

  // Stricter than the file system needs (letter case is ignored): it can
  // only refuse a harmless name, never replace the source.
  Result<std::string> source = absoluteCleanPath(sourcePath);
  if (!source) return source.error();
  Result<std::string> output = absoluteCleanPath(outputPath);
  if (!output) return output.error();
  if (simpleFold(*source) == simpleFold(*output)) return Error(kSamePath);

  const std::string reportPath = outputPath + ".report.json";

  // The clearer message for a name that is taken; the create-new-only open
  // below is what guarantees that nothing is replaced.
  const FileSystem& fs = activeFileSystem();
  for (const std::string* path : {&outputPath, &reportPath}) {
    const int status = fs.lstat(*path);
    if (status == 0) return Error(kExists);
    if (!absent(status)) return systemError(status);
  }

  std::string report = reportJson(plan.Report);
  report += '\n';

  if (Status copy = writeExclusive(outputPath, plan.Data); !copy) return copy.error();
  if (Status written = writeExclusive(reportPath, report); !written) {
    return Error(kReportFailed + written.message());
  }
  return reportPath;
}

}  // namespace tabulix
