// `diagnose` over many files and folders in one call: the files checked side
// by side on the machine's cores, their results written in the order of the
// arguments as text, JSON Lines or SARIF, and one exit status for the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/summary.h"
#include "engine/document.h"

namespace tabulix::cli {

struct BatchOptions {
  std::vector<std::string> operands;  // FILE and DIR arguments in their order
  ParseOptions source;
  Format format = Format::Text;
  FailOn failOn = FailOn::Error;
  bool recursive = false;
};

// The run's exit status: 2 when a file could not be read (or a folder held
// none), else 1 when a file's highest finding reaches `failOn`, else 0.
int batchStatus(bool unreadable, Level highest, FailOn failOn);

// Diagnoses every file the operands name and writes the results on standard
// output (errors on standard error, one line each, in the same order);
// returns the exit status.
int diagnoseMany(const BatchOptions& options);

// Source bytes being diagnosed at once, at most (unless one file alone is
// larger): a folder of large files never holds more than this in memory.
inline constexpr uint64_t kBatchBytesInFlight = 256ull << 20;

// From this size on the engine runs a file's digest, and for a moment its
// detection and validation, on threads of its own beside the analysis: such
// a file counts for kLargeFileThreads of the cores a batch fills.
inline constexpr int64_t kLargeFileBytes = 1 << 20;
inline constexpr uint64_t kLargeFileThreads = 3;

}  // namespace tabulix::cli
