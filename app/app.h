// The service object: the only long-lived state of the program and the only
// way the page reaches the engine. Every method may be called from any thread.
//
// Start-up, for the window shell:
//   1. Create the App.
//   2. On the thread that creates the window, before the page can make its
//      first call (that is, before the page is loaded), call beginStartup().
//   3. Start a thread of its own that calls startup(ctx, argv).
// beginStartup() marks the start-up load as pending, so that the page's one
// InitialDocument call waits for it whatever order the two threads run in,
// and always sees the file named on the command line. Every beginStartup()
// must be followed by one startup() call; startup() ends the pending state
// on every way out. A shell that has no file to load may skip both.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs.h"
#include "engine/document.h"
#include "engine/encode.h"
#include "engine/export.h"
#include "engine/progress.h"
#include "engine/result.h"
#include "engine/review.h"

namespace tabulix {

struct Snapshot {
  std::string Revision;                  // empty when nothing is loaded
  std::shared_ptr<const Document> Doc;  // null when nothing is loaded; JSON key "document"
  // InitialDocument only: why the file named on the command line is not on
  // show; empty when it is, or when none was named.
  std::string StartupError;
};

struct ReviewResult {
  std::string Token;
  std::shared_ptr<const Plan> Reviewed;  // JSON key "plan"
};

// How far the long call now running has come (a load, a diagnosis, a review,
// the writing of an export), for the page's progress bar.
struct CallProgress {
  bool Active = false;  // false while no such call runs
  std::string Step;     // stepName (engine/progress.h); empty while none runs
  double Fraction = 0;  // of the whole call, 0 to 1
};


// The service's own sentences.
inline constexpr std::string_view kOpenFileFirst = "Open a file first";
inline constexpr std::string_view kRevisionChanged =
    "Source interpretation changed. Diagnose and review again";
inline constexpr std::string_view kReviewFirst = "Review the current export options before saving";
inline constexpr std::string_view kNoDialogs = "File dialogs are not available yet";
inline constexpr std::string_view kOneFileAtATime =
    "Tabulix opens one file at a time, so none of the files it was started with is open. Open or "
    "drop one CSV, TSV or TXT file";
inline constexpr std::string_view kNothingExported = "Export a copy first";
// A long call the user cancelled; what was on show before stays.
inline constexpr std::string_view kLoadCancelled = "Opening cancelled. Nothing was changed";
inline constexpr std::string_view kDiagnoseCancelled = "Diagnosis cancelled. Nothing was changed";
inline constexpr std::string_view kReviewCancelled = "Review cancelled. Nothing was changed";

// The start-up notice for a file named on the command line that could not
// be loaded: its name, then LoadFile's own sentence.
std::string startupLoadError(std::string_view path, std::string_view sentence);

// Why the save dialog refuses `path`: the copy or its report already exists.
// Empty when both names are free.
std::string takenExportName(const std::string& path);

// 32 lowercase hexadecimal digits from 16 bytes of getrandom(2). A failure of
// the random source writes "Cannot create an operation identifier" to stderr
// and ends the process at once with exit status 1; no value is returned.
std::string newID();

// The random source newID draws from, with getrandom(2)'s contract: bytes
// written or -1 with errno set. Tests replace it to drive the retry and
// fatal paths; nil means getrandom(2).
using RandomSource = long (*)(void* buffer, std::size_t size);
std::string newIDFrom(RandomSource source);

// The name the save dialog proposes for an export of the file at `path`
// whose output delimiter is `outputDelimiter`: the source's base name without
// its extension, then "-repaired.csv", or "-repaired.tsv" for a tab, or
// "-repaired.xlsx" for a workbook (`outputFormat` "xlsx").
std::string proposedExportName(std::string_view path, std::string_view outputDelimiter,
                               std::string_view outputFormat = "csv");

// The proposed name, or when it (or its report) is taken in `folder`, the
// first free one of "name-repaired-2.csv", "-3" and so on (the extension
// kept: "name-repaired-2.xlsx").
std::string freeExportName(const std::string& folder, std::string_view path,
                           std::string_view outputDelimiter, std::string_view outputFormat);
std::string freeExportName(const std::string& folder, std::string_view path,
                           std::string_view outputDelimiter);

// The folder a path lies in, made absolute against the working folder.
std::string folderOf(const std::string& path);

// The dialog settings of OpenFile and Export.
DialogOptions openDialogOptions(std::string startFolder);
DialogOptions saveDialogOptions(std::string folder, std::string defaultFilename,
                                std::string_view outputFormat = "csv");

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Marks the start-up load as pending (see the top of this file). Cheap,
  // never blocks; call it before the page can call InitialDocument.
  void beginStartup();

  // The start-up hook: stores the shell's context and, when `args` (the
  // program name, then the files named on the command line) holds exactly
  // one file, loads it with automatic choices, a header row and strict
  // quoting. A failed load, or more than one file, is kept as the
  // snapshot's startupError for the page to show (a cancelled load as
  // kLoadCancelled). Ends the pending state of
  // beginStartup().
  void startup(Dialogs* ctx, const std::vector<std::string>& args);

  // Waits for a pending start-up load, then returns the current snapshot.
  Snapshot InitialDocument();
  // nullopt when the user cancelled the dialog. Shows the dialog without
  // holding the lock.
  Result<std::optional<Snapshot>> OpenFile(const ParseOptions& options);
  Result<Snapshot> LoadFile(const std::string& path, const ParseOptions& options);
  Result<Snapshot> Diagnose(const ParseOptions& options);
  Result<ReviewResult> Review(const std::string& revision, const Repairs& repairs,
                              const ExportOptions& options);
  // Holds the lock while the save dialog is open and while writing.
  Result<ExportResult> Export(const std::string& token);
  // Shows the copy written by the last export in the file manager.
  Status ShowInFolder();

  // The long call now running: how far it has come, and the user's wish to
  // stop it. Neither waits for the lock the call holds. A cancelled load,
  // diagnosis or review fails with its k…Cancelled sentence and changes
  // nothing; a cancelled export is answered as a cancelled save dialog is,
  // with nothing written. A call too near its end to stop ends as usual.
  CallProgress ProgressNow() const;
  void Cancel();
  // The window is closing: a load, diagnosis or review still running stops,
  // since nothing of it would be shown; an export's writing goes on to its
  // end, so that the copy the user asked for is whole.
  void CancelForClose();

 private:
  void endStartup();

  // Makes `progress` the running call's for as long as the returned guard
  // lives.
  struct Watching {
    App& app;
    ~Watching();
  };
  [[nodiscard]] Watching watch(const std::shared_ptr<Progress>& progress, bool writes = false);

  // Set once by startup(); read by the dialogs from other threads.
  std::atomic<Dialogs*> ctx_{nullptr};

  std::mutex mu_;  // not re-entrant; guards everything below
  std::string path_;
  std::shared_ptr<const std::string> input_;
  Extent extent_ = Extent::Whole;  // whether input_ is the whole file or its first part
  std::shared_ptr<const Document> doc_;
  std::string revision_;
  std::string token_;
  std::shared_ptr<const Plan> plan_;
  std::string startupError_;
  std::string exported_;  // the last copy written; empty before the first

  // Where the open dialog starts when no file is loaded: the folder of the
  // last file chosen in a dialog in this run. May be taken while mu_ is
  // held, never the other way round.
  std::mutex foldersMu_;
  std::string lastFolder_;
  std::string loadedFolder_;

  // InitialDocument waits while the start-up load is still pending. Never
  // held together with mu_.
  std::mutex startupMu_;
  std::condition_variable startupDone_;
  bool startupPending_ = false;

  // The running long call's progress; null between calls. Never held
  // together with any other lock.
  mutable std::mutex progressMu_;
  std::shared_ptr<Progress> running_;
  bool runningWrites_ = false;  // the running call is an export's writing
};

}  // namespace tabulix
