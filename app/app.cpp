#include "app/app.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <utility>

#include "engine/decode.h"
#include "engine/export.h"
#include "engine/text.h"

namespace tabulix {

std::string proposedExportName(std::string_view path, std::string_view outputDelimiter,
                               std::string_view outputFormat) {
  std::string name(baseName(path));

  // The extension of the whole path, letter case kept: a dot in a folder name
  // is no extension, since a separator stops the scan first.
  std::string_view extension;
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '\\' || c == '/') break;
    if (c == '.') {
      extension = path.substr(i - 1);
      break;
    }
  }
  if (!extension.empty() && name.size() >= extension.size() &&
      std::string_view(name).substr(name.size() - extension.size()) == extension) {
    name.resize(name.size() - extension.size());
  }

  if (outputFormat == "xlsx") return name + "-repaired.xlsx";
  name += "-repaired.csv";
  if (outputDelimiter == "\t") {
    if (name.size() >= 4 && std::string_view(name).substr(name.size() - 4) == ".csv") {
      name.resize(name.size() - 4);
    }
    name += ".tsv";
  }
  return name;
}

namespace {

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;  // a dangling link is taken too
}

std::string inFolder(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return (std::filesystem::path(folder) / std::string(name)).string();
}

}  // namespace

std::string startupLoadError(std::string_view path, std::string_view sentence) {
  return "Cannot open " + std::string(baseName(path)) + ": " + std::string(sentence);
}

std::string takenExportName(const std::string& path) {
  for (const std::string& candidate : {path, path + ".report.json"}) {
    if (pathExists(candidate)) {
      return std::string(baseName(candidate)) +
             " already exists here. Choose another name; Tabulix never replaces a file";
    }
  }
  return {};
}

std::string freeExportName(const std::string& folder, std::string_view path,
                           std::string_view outputDelimiter) {
  return freeExportName(folder, path, outputDelimiter, "csv");
}

std::string freeExportName(const std::string& folder, std::string_view path,
                           std::string_view outputDelimiter, std::string_view outputFormat) {
  const std::string proposed = proposedExportName(path, outputDelimiter, outputFormat);
  if (takenExportName(inFolder(folder, proposed)).empty()) return proposed;
  // "-repaired.csv" becomes "-repaired-2.csv", "-repaired.xlsx" "-repaired-2.xlsx".
  const std::size_t dot = proposed.rfind('.');
  const std::string stem = proposed.substr(0, dot);
  const std::string extension = proposed.substr(dot);
  for (int n = 2; n < 1000; ++n) {
    std::string name = stem + "-" + std::to_string(n) + extension;
    if (takenExportName(inFolder(folder, name)).empty()) return name;
  }
  return proposed;  // the dialog and the writer still refuse a taken name
}

std::string folderOf(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return absolute.lexically_normal().parent_path().string();
}

constexpr const char* kOpenTitle = "Open delimited text";
constexpr const char* kOpenFilterName = "Delimited text (*.csv; *.tsv; *.txt)";

DialogOptions openDialogOptions(std::string startFolder) {
  DialogOptions options;
  options.title = kOpenTitle;
  options.defaultDirectory = std::move(startFolder);
  options.filters = {{kOpenFilterName, delimitedTextPattern()}};
  return options;
}

constexpr const char* kSaveTitle = "Export a new copy and repair report";
constexpr const char* kSaveFilterName = "Delimited text";
constexpr const char* kSaveWorkbookFilterName = "Workbook";
constexpr const char* kWorkbookPattern = "*.xlsx";

DialogOptions saveDialogOptions(std::string folder, std::string defaultFilename,
                                std::string_view outputFormat) {
  DialogOptions options;
  options.title = kSaveTitle;
  options.defaultDirectory = std::move(folder);
  options.defaultFilename = std::move(defaultFilename);
  options.filters = {outputFormat == "xlsx" ? FileFilter{kSaveWorkbookFilterName, kWorkbookPattern}
                                            : FileFilter{kSaveFilterName, delimitedTextPattern()}};
  // A taken name is refused while the dialog is still open; ExportCopy's
  // own refusal stays as the last guard against a file created meanwhile.
  options.refuse = takenExportName;
  return options;
}

namespace {

// The steps of the long calls, each weighed by its time on a large file: a
// 256 MiB file of mixed cells loaded from the page cache on this machine
// reads in 0.22 s, parses in 0.17 s and is scanned in 0.12 s; from a disk
// the reading weighs more still.
std::shared_ptr<Progress> loadProgress() {
  return std::make_shared<Progress>(
      std::initializer_list<Progress::Share>{{Step::Read, 4}, {Step::Parse, 3}, {Step::Scan, 2}});
}
std::shared_ptr<Progress> diagnoseProgress() {
  return std::make_shared<Progress>(
      std::initializer_list<Progress::Share>{{Step::Parse, 3}, {Step::Scan, 2}});
}
std::shared_ptr<Progress> stepProgress(Step step) {
  return std::make_shared<Progress>(std::initializer_list<Progress::Share>{{step, 1}});
}

}  // namespace

App::Watching App::watch(const std::shared_ptr<Progress>& progress, bool writes) {
  std::lock_guard<std::mutex> lock(progressMu_);
  running_ = progress;
  runningWrites_ = writes;
  return Watching{*this};
}

App::Watching::~Watching() {
  std::lock_guard<std::mutex> lock(app.progressMu_);
  app.running_.reset();
}

CallProgress App::ProgressNow() const {
  std::lock_guard<std::mutex> lock(progressMu_);
  if (!running_) return {};
  const Progress::Seen seen = running_->seen();
  // Thousandths are more than a bar can show.
  return CallProgress{true, std::string(stepName(seen.step)), std::round(seen.fraction * 1000) / 1000};
}

void App::Cancel() {
  std::lock_guard<std::mutex> lock(progressMu_);
  if (running_) running_->cancel();
}

void App::CancelForClose() {
  std::lock_guard<std::mutex> lock(progressMu_);
  if (running_ && !runningWrites_) running_->cancel();
}

void App::beginStartup() {
  std::lock_guard<std::mutex> lock(startupMu_);
  startupPending_ = true;
}

void App::endStartup() {
  {
    std::lock_guard<std::mutex> lock(startupMu_);
    startupPending_ = false;
  }
  startupDone_.notify_all();
}

constexpr const char* kStartupFault = "Tabulix stopped on an internal error";

void App::startup(Dialogs* ctx, const std::vector<std::string>& args) {
  ctx_.store(ctx);
  // The page must never wait forever on a start-up that went wrong: the
  // pending state ends on every way out, an escaping exception included.
  struct EndStartup {
    App& app;
    ~EndStartup() { app.endStartup(); }
  } end{*this};

  if (args.size() > 2) {
    std::lock_guard<std::mutex> lock(mu_);
    startupError_ = std::string(kOneFileAtATime);
    return;
  }
  if (args.size() != 2) return;
  ParseOptions options;
  options.Encoding = "auto";
  options.Delimiter = "auto";
  options.Header = true;
  options.QuoteMode = "strict";
  // A file that cannot be read at start leaves the service empty; the user
  // who asked for it is told why on the page.
  std::string failure;
  try {
    Result<Snapshot> loaded = LoadFile(args[1], options);
    if (!loaded.ok()) failure = loaded.message();
  } catch (...) {
    failure = kStartupFault;
  }
  if (!failure.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    // A load the user cancelled needs no file name: they saw which it was.
    startupError_ = failure == kLoadCancelled ? failure : startupLoadError(args[1], failure);
  }
}

Snapshot App::InitialDocument() {
  {
    std::unique_lock<std::mutex> lock(startupMu_);
    startupDone_.wait(lock, [this] { return !startupPending_; });
  }
  std::lock_guard<std::mutex> lock(mu_);
  return Snapshot{revision_, doc_, startupError_};
}

Result<std::optional<Snapshot>> App::OpenFile(const ParseOptions& options) {
  Dialogs* dialogs = ctx_.load();
  if (dialogs == nullptr) return Error(std::string(kNoDialogs));
  std::string startFolder;
  {
    std::lock_guard<std::mutex> lock(foldersMu_);
    startFolder = !loadedFolder_.empty() ? loadedFolder_ : lastFolder_;
  }
  // The dialog is shown without the lock: other calls may run meanwhile.
  Result<std::string> chosen = dialogs->OpenFile(openDialogOptions(startFolder));
  if (!chosen.ok()) return chosen.error();
  if (chosen->empty()) return std::optional<Snapshot>();
  {
    std::lock_guard<std::mutex> lock(foldersMu_);
    lastFolder_ = folderOf(*chosen);
  }
  Result<Snapshot> loaded = LoadFile(*chosen, options);
  if (!loaded.ok()) return loaded.error();
  return std::optional<Snapshot>(std::move(loaded).value());
}

Result<Snapshot> App::LoadFile(const std::string& path, const ParseOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::shared_ptr<Progress> progress = loadProgress();
  const Watching watching = watch(progress);
  // A file past the size limit is diagnosed on its first part, which the
  // page shows with the limit as the reason it cannot be exported.
  Extent extent = Extent::Whole;
  Result<std::string> read = ReadFile(path, progress.get(), &extent);
  if (progress->cancelled()) return Error(std::string(kLoadCancelled));
  if (!read.ok()) return read.error();
  auto input = std::make_shared<const std::string>(std::move(read).value());
  auto doc = std::make_shared<const Document>(
      Analyze(input, baseName(path), options, progress.get(), extent));
  if (progress->cancelled()) return Error(std::string(kLoadCancelled));
  std::string revision = newID();

  // Everything that can fail is done; the new state replaces the old whole.
  path_ = path;
  input_ = std::move(input);
  extent_ = extent;
  doc_ = std::move(doc);
  revision_ = std::move(revision);
  token_.clear();
  plan_.reset();
  {
    std::lock_guard<std::mutex> folders(foldersMu_);
    loadedFolder_ = folderOf(path_);
  }
  return Snapshot{revision_, doc_, {}};
}

Result<Snapshot> App::Diagnose(const ParseOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!doc_) return Error(std::string(kOpenFileFirst));
  // The bytes read at load time: the file on disk is not read again.
  const std::shared_ptr<Progress> progress = diagnoseProgress();
  const Watching watching = watch(progress);
  auto doc = std::make_shared<const Document>(
      Analyze(input_, baseName(path_), options, progress.get(), extent_));
  if (progress->cancelled()) return Error(std::string(kDiagnoseCancelled));
  std::string revision = newID();

  doc_ = std::move(doc);
  revision_ = std::move(revision);
  token_.clear();
  plan_.reset();
  return Snapshot{revision_, doc_, {}};
}

Result<ReviewResult> App::Review(const std::string& revision, const Repairs& repairs,
                                 const ExportOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!doc_ || revision != revision_) return Error(std::string(kRevisionChanged));
  // The engine only reads the stored document, so it is passed as it is.
  const std::shared_ptr<Progress> progress = stepProgress(Step::Review);
  const Watching watching = watch(progress);
  auto plan = std::make_shared<const Plan>(
      ReviewExport(*doc_, repairs, options, nowUTC(), progress.get()));
  if (progress->cancelled()) return Error(std::string(kReviewCancelled));
  std::string token = newID();

  plan_ = std::move(plan);
  token_ = std::move(token);
  return ReviewResult{token_, plan_};
}

Result<ExportResult> App::Export(const std::string& token) {
  // Held while the save dialog is open and while the files are written, so
  // that nothing can load, diagnose or review underneath the export.
  std::lock_guard<std::mutex> lock(mu_);
  if (!plan_ || token_.empty() || token != token_ || !plan_->CanExport) {
    return Error(std::string(kReviewFirst));
  }
  Dialogs* dialogs = ctx_.load();
  if (dialogs == nullptr) return Error(std::string(kNoDialogs));

  // The dialog starts beside the source, with a name that is still free.
  const std::string folder = folderOf(path_);
  const std::string& format = plan_->Report.OutputFormat;
  Result<std::string> chosen = dialogs->SaveFile(saveDialogOptions(
      folder, freeExportName(folder, path_, plan_->Report.Output.Delimiter, format), format));
  if (!chosen.ok()) return chosen.error();
  if (chosen->empty()) return ExportResult{true, "", "", "", std::nullopt};
  {
    std::lock_guard<std::mutex> folders(foldersMu_);
    lastFolder_ = folderOf(*chosen);
  }

  // Only the writing is watched: the dialog has its own way to cancel.
  const std::shared_ptr<Progress> progress = stepProgress(Step::Write);
  const Watching watching = watch(progress, /*writes=*/true);
  Result<std::string> report = ExportCopy(path_, *chosen, *plan_, progress.get());
  // Stopped before the copy got its name: nothing was written, as when the
  // dialog is closed.
  if (!report.ok() && report.message() == kCancelled) {
    return ExportResult{true, "", "", "", std::nullopt};
  }
  if (!report.ok()) return report.error();
  exported_ = *chosen;

  // An export changes nothing: the same plan may be written again.
  ExportResult result = exportedResult(*chosen, *report, *plan_);
  result.Folder = folderOf(*chosen);
  return result;
}

Status App::ShowInFolder() {
  Dialogs* dialogs = ctx_.load();
  if (dialogs == nullptr) return Error(std::string(kNoDialogs));
  std::string exported;
  {
    std::lock_guard<std::mutex> lock(mu_);
    exported = exported_;
  }
  if (exported.empty()) return Error(std::string(kNothingExported));
  // Without the lock: the file manager may take a moment to answer.
  return dialogs->ShowInFolder(exported);
}

}  // namespace tabulix
