// Export writing: create-new-only files, flushed, removed again on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "publish.h"
#include "result.h"
#include "review.h"

namespace tabulix {

// Writes the plan's Data to `outputPath` and its report beside it (".report.json"
// appended). Returns the report path. Never replaces an existing file.
// Watched, it counts the copy's bytes written (Step::Write); cancelled
// before the copy is named, it stops with kCancelled and leaves nothing.
Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan, Progress* progress = nullptr);

// An export's copy begun before its plan is complete: the names checked and
// the bytes written out of sight as they come, not yet flushed or named.
// Only ExportCopy finishes it; dropped unfinished, it leaves nothing behind.
class StartedCopy {
 public:
  StartedCopy() = default;
  StartedCopy(StartedCopy&& other) noexcept;
  StartedCopy& operator=(StartedCopy&& other) noexcept;
  StartedCopy(const StartedCopy&) = delete;
  StartedCopy& operator=(const StartedCopy&) = delete;
  ~StartedCopy();

  // Appends the next piece of the copy. A failure (a full disk, or the
  // watched call cancelled) takes the copy away at once and is what
  // ExportCopy returns; later pieces are ignored.
  void write(std::string_view piece, Progress* progress = nullptr);

 private:
  friend StartedCopy BeginCopy(const std::string&, const std::string&, std::string_view);
  friend StartedCopy StartCopy(const std::string&, const std::string&, std::string_view,
                               std::string_view, Progress*);
  friend Result<std::string> ExportCopy(const std::string&, const std::string&, const Plan&,
                                        StartedCopy, Progress*);
  friend StartedCopy copyOfPlan(const std::string&, const std::string&, const Plan&, Progress*);
  void drop();

  Staged staged_;                // the copy to be, open until finished or dropped
  std::size_t size_ = 0;         // bytes written
  std::size_t writeBack_ = 0;    // bytes whose write-back has been started
  std::optional<Error> failed_;  // why the copy could not be begun or written
};

// ExportCopy's checks of the two names and the creation of the copy to be,
// for an export whose plan is still being completed (see ReviewExport's
// `serialised`), which then writes it piece by piece. Any thread may run
// it. `format` is the plan's output format ("csv" or "xlsx"), which the
// name's extension must fit.
StartedCopy BeginCopy(const std::string& sourcePath, const std::string& outputPath,
                      std::string_view format = "csv");
// BeginCopy with all of the copy's bytes written at once.
StartedCopy StartCopy(const std::string& sourcePath, const std::string& outputPath,
                      std::string_view data, std::string_view format = "csv",
                      Progress* progress = nullptr);

// ExportCopy for a plan whose output `started` has begun writing to
// `outputPath`: the same outcomes, messages and files as the form above.
// A copy begun for another name or of another size is begun again.
Result<std::string> ExportCopy(const std::string& sourcePath, const std::string& outputPath,
                               const Plan& plan, StartedCopy started, Progress* progress = nullptr);

// A delimited-text plan's bytes are serialised again when the copy is
// written; if they are not the bytes the review took the digest of, nothing
// is written and the export fails with this sentence.
inline constexpr std::string_view kCopyDiffers =
    "The copy came out different from the reviewed plan, so nothing was written. Review the "
    "export again";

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

// Writes `bytes` under `path`, which must not exist, whole or not at all
// where the file system allows it: the bytes go to a file kept out of sight
// in the same folder (publish.h), are flushed to stable storage, and only
// then get the name (never replacing a file of that name); then the folder is
// flushed. Nothing is left on any failure that the program sees.
Status writeExclusive(const std::string& path, std::string_view bytes);

// `path` made absolute against the working directory and cleaned lexically:
// '/' separators, "." and ".." resolved, repeated and trailing separators
// removed. Fails only when the working directory cannot be read.
Result<std::string> absoluteCleanPath(const std::string& path);

}  // namespace tabulix
