// The service object: the only long-lived state of the program and the only
// way the page reaches the engine. Every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "engine/document.h"
#include "engine/encode.h"
#include "engine/result.h"
#include "engine/review.h"

namespace tabulix {

struct Snapshot {
  std::string revision;                       // empty when nothing is loaded
  std::shared_ptr<const Document> document;  // null when nothing is loaded
};

struct ReviewResult {
  std::string token;
  std::shared_ptr<const Plan> plan;
};

struct ExportResult {
  bool cancelled = false;
  std::string filename;
  std::string reportFilename;
  std::optional<std::map<std::string, int64_t, std::less<>>> remaining;  // none only when cancelled
};

// 32 lowercase hexadecimal digits from 16 bytes of getrandom(2). A failure of
// the random source ends the process with "Cannot create an operation identifier".
std::string newID();

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up hook: stores the shell's context and, when `args` (the
  // process's command line, program name first) holds exactly one file,
  // loads it with automatic choices. Failures are silent.
  void startup(Dialogs* ctx, const std::vector<std::string>& args);

  Snapshot InitialDocument();
  // nullopt when the user cancelled the dialog.
  Result<std::optional<Snapshot>> OpenFile(const ParseOptions& options);
  Result<Snapshot> LoadFile(const std::string& path, const ParseOptions& options);
  Result<Snapshot> Diagnose(const ParseOptions& options);
  Result<ReviewResult> Review(const std::string& revision, const Repairs& repairs,
                              const ExportOptions& options);
  Result<ExportResult> Export(const std::string& token);

 private:
  Dialogs* ctx_ = nullptr;

  std::mutex mu_;  // not re-entrant; guards everything below
  std::string path_;
  std::shared_ptr<const std::string> input_;
  std::shared_ptr<const Document> doc_;
  std::string revision_;
  std::string token_;
  std::shared_ptr<const Plan> plan_;

  // InitialDocument waits while the start-up load is still running.
  std::mutex startupMu_;
  std::condition_variable startupDone_;
  bool startupPending_ = false;
};

}  // namespace tabulix
