/*
 * Turns a list of operands into one ordered report and one exit status. listSources expands the
 * operands, runInOrder has check read and analyse each source on a worker, and emit then writes
 * the finished results in source order while keeping the run's counts. Workers touch no shared
 * state but the constant source and artifact lists, so output and counting belong in emit. The
 * status and the closing part depend on those counts and come last.
 */
#include "cli/batch.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <thread>

#include "cli/console.h"
#include "cli/ordered.h"
#include "cli/sarif.h"
#include "cli/terminal.h"
#include "cli/walk.h"
#include "engine/json.h"
#include "engine/read.h"

namespace tabulix::cli {

namespace {

// What a worker hands on for one source: ready to be written.
struct Checked {
  // Empty means the file was analysed; emit and the totals tell the two outcomes apart by this
  // alone.
  std::string error;   // the file could not be read (or the folder held none)
  Level level = Level::None;
  std::string output;  // the file's text summary, JSON line or SARIF results
  std::string artifact;  // SARIF only
};

// Estimate of what a file being diagnosed holds beside its bytes: the
// smallest files are not free either.
constexpr uint64_t kLeastCost = 64 * 1024;

void write(std::FILE* stream, std::string_view text) { writeText(stream, text); }

// The line is put together first and written in one call. Path and sentence both go through
// terminalText, as a file name may hold characters that should not reach a terminal raw.
void errorLine(std::string_view path, std::string_view sentence) {
  std::string line = "tabulix-cli: ";
  line += terminalText(path);
  line += ": ";
  line += terminalText(sentence);
  line += '\n';
  write(stderr, line);
}

// With isString the value is escaped and quoted, as an error sentence needs:
// {"file":"a.csv","error":"…"}. Without it the value goes in as it is and must already be valid
// JSON on a single line, or the one-line-per-file form breaks.
std::string jsonLine(const std::string& path, std::string_view key, std::string_view json,
                     bool isString) {
  std::string out = "{\"file\":";
  appendJsonString(out, path);
  out += ",\"";
  out += key;
  out += "\":";
  if (isString) {
    appendJsonString(out, json);
  } else {
    out += json;
  }
  out += "}\n";
  return out;
}

// Each file's place among the SARIF log's artifacts: a file named twice (by
// itself and in its folder) is one artifact, and its results are given once.
struct Artifacts {
  std::vector<std::string> uris;       // per source
  std::vector<std::size_t> index;      // per source
  std::vector<bool> first;             // the source is its artifact's first
};

Artifacts artifactsOf(const std::vector<Source>& sources) {
  Artifacts a;
  std::map<std::string, std::size_t> seen;
  for (const Source& s : sources) {
    std::string uri = sarifUri(s.path);
    // The map's size before the insertion is the next free index. For the URIs a, b, a the indexes
    // are 0, 1, 0 and first is true, true, false; a following c gets 2, so indexes have no gaps.
    const auto [it, fresh] = seen.emplace(uri, seen.size());
    a.index.push_back(it->second);
    a.first.push_back(fresh);
    a.uris.push_back(std::move(uri));
  }
  return a;
}

// Runs on a worker and writes nothing itself. A successful analysis returns from inside the
// branch; a listing error and a failed read both fall through to the shared error output below.
// uri and index matter for SARIF only.
Checked check(const Source& source, const std::string& uri, std::size_t index,
              const BatchOptions& options) {
  Checked c;
  if (source.error.empty()) {
    // ReadFile sets this when it reads just a first part, and Analyze must be given the same value
    // to know the bytes are not the whole file.
    Extent extent = Extent::Whole;  // a file past the limit: its first part
    Result<std::string> bytes = ReadFile(source.path, nullptr, &extent);
    if (!bytes) {
      c.error = bytes.message();
    } else {
      const Document d = Analyze(std::move(bytes).value(), source.path, options.source, extent);
      c.level = highestLevel(d);
      switch (options.format) {
        case Format::Text:
          c.output = documentSummary(d, source.path);
          break;
        case Format::Json:
        case Format::Jsonl:
          c.output = jsonLine(source.path, "document", documentJson(d), false);
          break;
        case Format::Sarif:
          c.output = sarifResults(d, uri, index);
          c.artifact = sarifArtifact(uri, &d);
          break;
      }
      return c;
    }
  } else {
    c.error = source.error;
  }
  // The text format gets no output here, so a failed file appears on standard error alone.
  if (options.format == Format::Jsonl || options.format == Format::Json) {
    c.output = jsonLine(source.path, "error", c.error, true);
  } else if (options.format == Format::Sarif) {
    c.output = sarifNotification(uri, index, c.error);
    c.artifact = sarifArtifact(uri, nullptr);
  }
  return c;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::size_t usableCores() {
#if defined(__linux__)
  // The affinity mask counts the cores this process may run on, which can be fewer than the
  // machine has: pinned to 2 of 16, it gives 2. If the call fails, the general count is used,
  // raised to 1 because it may be 0 when unknown.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// An unreadable file outranks everything, even FailOn::Never. The comparisons rely on Level's
// values rising with severity, so with FailOn::Warning an error gives 1 too.
int batchStatus(bool unreadable, Level highest, FailOn failOn) {
  if (unreadable) return 2;
  switch (failOn) {
    case FailOn::Error:
      return highest >= Level::Error ? 1 : 0;
    case FailOn::Warning:
      return highest >= Level::Warning ? 1 : 0;
    case FailOn::Never:
      return 0;
  }
  return 0;
}

int diagnoseMany(const BatchOptions& options) {
  const std::vector<Source> sources = listSources(options.operands, options.recursive);
  // For other formats the lists stay empty, so they may be indexed only under Format::Sarif.
  const Artifacts sarif = options.format == Format::Sarif ? artifactsOf(sources) : Artifacts();

  std::size_t withErrors = 0, withWarnings = 0, unchecked = 0;
  Level highest = Level::None;
  std::vector<std::string> artifacts;
  std::vector<std::string> notifications;
  bool firstOutput = true;
  if (options.format == Format::Sarif) write(stdout, sarifBegin());

  // Changes the counters and lists without a lock, so it relies on being called for one source at
  // a time, in index order.
  auto emit = [&](std::size_t i, Checked c) {
    if (!c.error.empty()) {
      ++unchecked;
      errorLine(sources[i].path, c.error);
    } else {
      highest = std::max(highest, c.level);
      if (c.level == Level::Error) ++withErrors;
      if (c.level == Level::Warning) ++withWarnings;
    }
    switch (options.format) {
      case Format::Text:
        if (!c.output.empty()) {
          if (!firstOutput) write(stdout, "\n");
          write(stdout, c.output);
          firstOutput = false;
        }
        break;
      case Format::Json:
      case Format::Jsonl:
        write(stdout, c.output);
        break;
      case Format::Sarif:
        // A repeated file is dropped from the log only here, after it has been counted above. Its
        // artifact must not be added again, since the positions in artifacts have to match the
        // indexes from artifactsOf.
        if (!sarif.first[i]) break;
        artifacts.push_back(std::move(c.artifact));
        if (!c.error.empty()) {
          notifications.push_back(std::move(c.output));
        } else if (!c.output.empty()) {
          // The comma goes before each group of results except the first, and files without
          // results add none, so the array stays valid JSON.
          if (!firstOutput) write(stdout, ",\n");
          write(stdout, c.output);
          firstOutput = false;
        }
        break;
    }
  };

  const std::size_t cores = usableCores();
  runInOrder<Checked>(
      sources.size(), cores, Load{kBatchBytesInFlight, cores},
      [&](std::size_t i) {
        // No more than the limit is ever read of a file.
        const int64_t bytes = std::min(sources[i].bytes, kMaxFileBytes);
        // A 10 KiB file is charged 64 KiB and one thread, a 2 MiB file its own size and three
        // threads.
        return Load{std::max<uint64_t>(kLeastCost, static_cast<uint64_t>(bytes)),
                    bytes >= kLargeFileBytes ? kLargeFileThreads : 1};
      },
      [&](std::size_t i) {
        return options.format == Format::Sarif
                   ? check(sources[i], sarif.uris[i], sarif.index[i], options)
                   : check(sources[i], {}, 0, options);
      },
      [](const Checked& c) { return c.output.size() + c.artifact.size(); }, emit);

  // The counts are complete only once runInOrder has returned.
  const int status = batchStatus(unchecked > 0, highest, options.failOn);
  if (options.format == Format::Sarif) {
    write(stdout, sarifEnd(artifacts, notifications, status));
  } else if (options.format == Format::Text) {
    const std::size_t checked = sources.size() - unchecked;
    std::string totals = "\n";
    totals += counted(sources.size(), "file", "files");
    totals += ": " + std::to_string(withErrors) + " with errors, ";
    totals += std::to_string(withWarnings) + " with warnings only, ";
    // A file is counted under its highest level only, so the subtraction cannot go below zero: 4
    // files with 1 unchecked, 0 with errors and 1 with warnings leave 2 with neither.
    totals += std::to_string(checked - withErrors - withWarnings) + " with neither";
    if (unchecked > 0) totals += "; " + std::to_string(unchecked) + " could not be checked";
    totals += ".\n";
    write(stdout, totals);
  }
  return status;
}

}  // namespace tabulix::cli
