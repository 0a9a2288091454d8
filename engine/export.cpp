#include "export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "digest.h"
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

bool absent(int status) { return status == -ENOENT || status == -ENOTDIR; }

// Takes the staged file away for good: closes it and removes its hidden
// name, or its own name when it was written in place, ignoring the outcome
// (an unnamed file simply vanishes).
void discard(const FileSystem& fs, Staged& staged) {
  if (staged.fd >= 0) (void)fs.close(staged.fd);
  staged.fd = -1;
  if (staged.how == Staging::InPlace) {
    (void)fs.remove(staged.path);
  } else if (!staged.hidden.empty()) {
    (void)fs.remove(staged.hidden);
  }
  staged.hidden.clear();
}

// A large file is written a step at a time and the write-back of each step
// is started at once: the device then writes while the rest is still being
// copied, and the flush finds little left to do.
constexpr std::size_t kWriteBackStep = std::size_t{1} << 20;

// Creates the file to be named `path` later, kept out of sight.
Result<Staged> createStaged(const FileSystem& fs, const std::string& path,
                            Staging from = Staging::Unnamed) {
  Staged staged;
  staged.path = path;
  staged.how = from;
  const int fd = fs.create(staged);
  if (fd < 0) return systemError(fd);  // nothing was created, so nothing is removed
  staged.fd = fd;
  return staged;
}

// Appends `bytes` to the staged file, starting the write-back of each
// kWriteBackStep on the way: `written` and `started` count the bytes written
// and those whose write-back has been started, across calls. On failure
// nothing of the file is left.
// Watched, the bytes written are counted, and a cancelled write stops with
// kCancelled, leaving nothing either.
Status appendStaged(const FileSystem& fs, Staged& staged, std::string_view bytes,
                    std::size_t& written, std::size_t& started, Progress* progress = nullptr) {
  std::optional<Error> failure;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t goal = std::min(bytes.size(), done + (started + kWriteBackStep - written));
    const long n = fs.write(staged.fd, bytes.data() + done, goal - done);
    if (n == -EINTR) continue;
    if (n < 0) {
      failure = systemError(static_cast<int>(n));
      break;
    }
    if (n == 0) {
      failure = Error(kShortWrite);
      break;
    }
    done += static_cast<std::size_t>(n);
    written += static_cast<std::size_t>(n);
    if (progress != nullptr) progress->add(static_cast<uint64_t>(n));
    if (written - started >= kWriteBackStep) {
      fs.startWriteBack(staged.fd, started, written - started);
      started = written;
      if (cancelledNow(progress)) {
        failure = Error(std::string(kCancelled));
        break;
      }
    }
  }
  if (failure) {
    discard(fs, staged);
    return *failure;
  }
  return {};
}

// Create and write all bytes, starting their write-back on the way; the
// file stays open for flushWritten. On failure nothing of it is left.
Result<Staged> writeUnflushed(const FileSystem& fs, const std::string& path,
                              std::string_view bytes, Staging from = Staging::Unnamed) {
  Result<Staged> staged = createStaged(fs, path, from);
  if (!staged) return staged;
  std::size_t written = 0, started = 0;
  if (Status appended = appendStaged(fs, *staged, bytes, written, started); !appended) {
    return appended.error();
  }
  return staged;
}

// Flushes a written file to stable storage. A file with a name (hidden, or
// its own) is closed here, since some systems rename only a closed file; an
// unnamed one stays open for publishing. On failure nothing of it is left.
Status flushWritten(const FileSystem& fs, Staged& staged) {
  std::optional<Error> failure;
  if (const int rc = fs.flush(staged.fd); rc != 0) failure = systemError(rc);
  if (!failure && staged.how != Staging::Unnamed) {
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
Result<Staged> stage(const FileSystem& fs, const std::string& path, std::string_view bytes,
                     Staging from = Staging::Unnamed) {
  Result<Staged> staged = writeUnflushed(fs, path, bytes, from);
  if (!staged) return staged;
  if (Status flushed = flushWritten(fs, *staged); !flushed) return flushed.error();
  return staged;
}

// Gives the staged file its name; never replaces. On failure nothing of it
// is left, and a name it was given is taken away again.
Status publish(const FileSystem& fs, Staged& staged) {
  if (const int rc = fs.publish(staged); rc != 0) {
    discard(fs, staged);
    return systemError(rc);
  }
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

FileSystem& activeFileSystem() {
  static FileSystem fs = systemFileSystem();
  return fs;
}

bool isHiddenName(std::string_view name) {
  const std::string_view prefix = ".tabulix-", suffix = ".tmp";
  if (name.size() != prefix.size() + 16 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status writeExclusive(const std::string& path, std::string_view bytes) {
  const FileSystem& fs = activeFileSystem();
  Result<Staged> staged = stage(fs, path, bytes);
  if (!staged) return staged.error();
  if (Status published = publish(fs, *staged); !published) return published;
  const int rc = fs.syncFolder(path);
  fs.tidyFolder(path);
  if (rc != 0) return systemError(rc);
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
    staged_ = std::move(other.staged_);
    other.staged_.fd = -1;
    other.staged_.hidden.clear();
    other.staged_.how = Staging::Unnamed;
    size_ = other.size_;
    writeBack_ = other.writeBack_;
    failed_ = std::move(other.failed_);
  }
  return *this;
}

StartedCopy::~StartedCopy() { drop(); }

void StartedCopy::drop() {
  if (staged_.fd >= 0) discard(activeFileSystem(), staged_);
  staged_.fd = -1;
}

void StartedCopy::write(std::string_view piece, Progress* progress) {
  if (failed_ || staged_.fd < 0) return;
  if (Status appended =
          appendStaged(activeFileSystem(), staged_, piece, size_, writeBack_, progress);
      !appended) {
    failed_ = appended.error();
  }
}

StartedCopy BeginCopy(const std::string& sourcePath, const std::string& outputPath,
                      std::string_view format) {
  StartedCopy started;
  started.staged_.path = outputPath;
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

  Result<Staged> copy = createStaged(fs, outputPath);
  if (!copy) return fail(copy.error());
  started.staged_ = std::move(*copy);
  return started;
}

StartedCopy StartCopy(const std::string& sourcePath, const std::string& outputPath,
                      std::string_view data, std::string_view format, Progress* progress) {
  StartedCopy started = BeginCopy(sourcePath, outputPath, format);
  if (started.failed_) return started;
  if (progress != nullptr) progress->begin(Step::Write, data.size());
  started.write(data, progress);
  return started;
}

// The plan's copy written out of sight: the bytes the plan holds, or its
// records serialised again and held to the review's digest.
StartedCopy copyOfPlan(const std::string& sourcePath, const std::string& outputPath,
                       const Plan& plan, Progress* progress) {
  if (!plan.SerialisedAtExport) {
    return StartCopy(sourcePath, outputPath, plan.Data, plan.Report.OutputFormat, progress);
  }
  StartedCopy started = BeginCopy(sourcePath, outputPath, plan.Report.OutputFormat);
  if (started.failed_) return started;
  if (progress != nullptr) progress->begin(Step::Write, plan.OutputBytes);
  // A copy that cannot be written (a full disk, a cancelled call) stops the
  // serialisation: nothing more would come of it.
  struct Stopped {};
  Sha256Stream digest;
  const PieceReader readers[] = {[&](std::string_view piece) { digest.add(piece); },
                                 [&](std::string_view piece) {
                                   started.write(piece, progress);
                                   if (started.failed_) throw Stopped{};
                                 }};
  try {
    writeOutput(plan, readers);
  } catch (const Stopped&) {
  }
  if (!started.failed_ && hexOf(digest.finish()) != plan.Report.OutputSHA256) {
    started.drop();
    started.failed_ = Error(std::string(kCopyDiffers));
  }
  return started;
}

Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan, Progress* progress) {
  if (!plan.CanExport) return Error(kBlocked);
  return ExportCopy(sourcePath, outputPath, plan,
                    copyOfPlan(sourcePath, outputPath, plan, progress), progress);
}

Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan, StartedCopy started, Progress* progress) {
  if (!plan.CanExport) return Error(kBlocked);
  // Begun for another name or of another size: begun again, from the plan
  // (what was begun is taken away first: it may stand under the name itself).
  if (started.staged_.path != outputPath ||
      (!started.failed_ && started.size_ != outputSize(plan))) {
    started = StartedCopy();
    started = copyOfPlan(sourcePath, outputPath, plan, progress);
  }
  if (started.failed_) return *started.failed_;
  // The last moment to stop: past it the copy gets its name.
  if (cancelledNow(progress)) return Error(std::string(kCancelled));

  const FileSystem& fs = activeFileSystem();
  const std::string reportPath = outputPath + ".report.json";
  std::string report = reportJson(plan.Report);
  report += '\n';

  // Both files are written whole and flushed before either gets its name, so
  // that an interruption (a kill, a power cut) leaves each name absent or
  // whole; the copy's write-back runs while the report is written and
  // flushed. Where files are written under their own names, the report is
  // begun only once the copy is whole: a report beside a copy means the copy
  // is complete.
  Staged copy = std::exchange(started.staged_, Staged{});
  std::optional<Result<Staged>> reportFile;
  // The report, in the same folder, starts at the way the copy took.
  if (copy.how != Staging::InPlace) reportFile = stage(fs, reportPath, report, copy.how);
  Status copied = flushWritten(fs, copy);
  if (copied) copied = publish(fs, copy);
  if (!copied) {
    if (reportFile && *reportFile) discard(fs, **reportFile);
    fs.tidyFolder(outputPath);
    return copied.error();
  }
  if (!reportFile) reportFile = stage(fs, reportPath, report, copy.how);
  Status saved = *reportFile ? publish(fs, **reportFile) : Status(reportFile->error());
  // A report whose name may not last is not saved: only the copy stays.
  if (const int rc = fs.syncFolder(outputPath); rc != 0 && saved) {
    (void)fs.remove(reportPath);
    saved = systemError(rc);
  }
  fs.tidyFolder(outputPath);
  if (!saved) {
    const char* lead = plan.Report.OutputFormat == "xlsx" ? kWorkbookReportFailed : kReportFailed;
    return Error(lead + saved.message());
  }
  return reportPath;
}

}  // namespace tabulix
