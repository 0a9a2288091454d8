// tabulix-cli: the engine of the window for scripts. Reads the source through
// the same guarded reader, diagnoses it, reviews repairs and writes a new copy
// with its report, never replacing a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/batch.h"
#include "cli/console.h"
#include "cli/hints.h"
#include "cli/walk.h"
#include "cli/summary.h"
#include "cli/terminal.h"
#include "engine/decode.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/json.h"
#include "engine/memory.h"
#include "engine/read.h"
#include "engine/review.h"
#include "engine/version.h"

namespace {

using namespace tabulix;

constexpr int kOk = 0;
constexpr int kFindings = 1;  // error findings (diagnose) or blockers (review, export)
constexpr int kFailure = 2;   // usage, unreadable source, failed write

void print(std::FILE* stream, std::string_view text) { cli::writeText(stream, text); }

void printLine(std::FILE* stream, std::string_view text) {
  print(stream, text);
  std::fputc('\n', stream);
}

// Every line on standard error starts with the program's name, then names
// the path it is about, so that it can be told apart in a script's log.
void error(std::string_view path, std::string_view sentence) {
  std::string line = "tabulix-cli: ";
  line += cli::terminalText(path);
  line += ": ";
  line += cli::terminalText(sentence);
  printLine(stderr, line);
}

// {"blockers": [...]}: what a blocked export prints with --json, the plan's
// blockers in order (the same sentences as review --json gives).
std::string blockedExportJson(const Plan& plan) {
  JsonWriter w;
  w.beginObject();
  w.key("blockers").beginArray();
  for (const std::string& blocker : plan.Blockers) w.value(blocker);
  w.endArray();
  w.endObject();
  return w.take();
}

// The golden-file tests fix the report's creation time so that the JSON of a
// review compares byte for byte with its committed copy; nothing else sets it.
std::string createdUTC() {
  const char* fixed = std::getenv("TABULIX_TEST_CREATED_UTC");
  return fixed != nullptr && *fixed != '\0' ? std::string(fixed) : nowUTC();
}

// The process ends after one command, and the operating system takes the
// records back faster than freeing them one by one would: the document and
// the plan stay until exit (reachable, so leak checkers stay quiet).
template <class T>
T& keptUntilExit(T value) {
  static T* volatile kept = nullptr;  // a stored root: the store is never optimised away
  kept = new T(std::move(value));
  return *kept;
}

// One FILE with the single file's output (today's summary, or --json): read
// as the other commands read theirs. Folders, several files, JSON Lines and
// SARIF go through the batch.
bool isSingleFileDiagnosis(const cli::Arguments& args) {
  if (args.format == cli::Format::Json) return true;
  if (args.format != cli::Format::Text || args.operands.size() != 1) return false;
  std::error_code ec;
  return !std::filesystem::is_directory(cli::localPath(args.file), ec);
}

// The report an export wrote, once the copy and the report both have their
// names: what main says if standard output then fails.
using SavedReport = std::optional<std::string>;

int run(const cli::Arguments& args, SavedReport& saved) {
  // The file is read into memory once: the digest, the diagnosis and the
  // copy all come from these bytes, whatever another program does to the
  // file meanwhile.
  Result<std::shared_ptr<const SourceBytes>> read = ReadSource(args.file);
  if (!read) {
    error(args.file, read.message());
    return kFailure;
  }
  const std::string_view bytes = (*read)->bytes();
  const Extent extent = (*read)->extent();  // a file past the limit: its first part
  prepareHeapForOneAnalysis(bytes);
  Document& document = keptUntilExit(
      Analyze(bytes, std::move(read).value(), args.file, args.source, nullptr, extent));

  if (args.command == cli::Command::Diagnose) {
    if (args.json) {
      printLine(stdout, documentJson(document));
    } else {
      print(stdout, cli::documentSummary(document));
    }
    return cli::batchStatus(false, cli::highestLevel(document), args.failOn);
  }

  // Unless another is chosen, the copy keeps the source's delimiter. A chosen
  // one that stands inside cells is named before the plan, as the page warns
  // before its review.
  ExportOptions output = args.output;
  if (!writesWorkbook(output)) {
    if (output.Delimiter.empty()) {
      output.Delimiter = defaultOutputDelimiter(document);
    } else if (const std::string warning = cli::outputDelimiterWarning(document, output.Delimiter);
               !warning.empty()) {
      error(args.file, "warning: " + warning);
    }
  }

  // The document is not needed after the review: its records are repaired in
  // place rather than copied.
  const cli::SourceFacts source = cli::sourceFacts(document);
  // An export writes its copy while the review takes the copy's digest.
  StartedCopy started;
  bool begun = false;  // with the first piece, so that a blocked plan creates nothing
  Serialised startCopy;
  if (args.command == cli::Command::Export) {
    startCopy = [&](std::string_view piece) {
      if (!begun) started = BeginCopy(args.file, args.outputPath, formatOf(output));
      begun = true;
      started.write(piece);
    };
  }
  const Plan& plan = keptUntilExit(
      ReviewExport(std::move(document), args.repairs, output, createdUTC(), startCopy));
  const std::vector<std::string> hints = args.json ? std::vector<std::string>()
                                                  : cli::blockerHints(plan, source);

  if (args.command == cli::Command::Review) {
    if (args.json) {
      printLine(stdout, planJson(plan));
    } else {
      print(stdout, cli::planSummary(plan));
      if (!hints.empty()) {
        std::string text = "\nTo lift the blockers:\n";
        for (const std::string& hint : hints) text += "  " + cli::terminalText(hint) + "\n";
        print(stdout, text);
      }
    }
    return plan.CanExport ? kOk : kFindings;
  }

  // Export: a blocked plan writes nothing and names its blockers in order.
  if (!plan.CanExport) {
    if (args.json) {
      printLine(stdout, blockedExportJson(plan));
    } else {
      for (const std::string& blocker : plan.Blockers) error(args.file, blocker);
      for (const std::string& hint : hints) error("hint", hint);
    }
    return kFindings;
  }
  Result<std::string> report = ExportCopy(args.file, args.outputPath, plan, std::move(started));
  if (!report) {
    error(args.outputPath, report.message());
    return kFailure;
  }
  saved = *report;
  if (args.json) {
    printLine(stdout, exportResultJson(exportedResult(args.outputPath, *report, plan)));
  } else {
    print(stdout, cli::planSummary(plan, true));
    std::string wrote = "\nWrote ";
    wrote += cli::terminalText(baseName(args.outputPath));
    wrote += " and ";
    wrote += cli::terminalText(baseName(*report));
    wrote += '\n';
    print(stdout, wrote);
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = cli::commandLineArguments(argc, argv);
  Result<cli::Arguments> parsed = cli::parseArguments(args);
  if (!parsed) {
    std::string text = "tabulix-cli: " + cli::terminalText(parsed.message()) +
                       "\ntabulix-cli: run \"tabulix-cli --help\" for usage\n";
    print(stderr, text);
    return kFailure;
  }
  int status = kOk;
  SavedReport saved;
  if (parsed->command == cli::Command::Help) {
    print(stdout, cli::usageText());
  } else if (parsed->command == cli::Command::Version) {
    printLine(stdout, "tabulix-cli " + std::string(kVersion));
  } else if (parsed->command == cli::Command::Diagnose && !isSingleFileDiagnosis(*parsed)) {
    status = cli::diagnoseMany(
        {parsed->operands, parsed->source, parsed->format, parsed->failOn, parsed->recursive});
  } else {
    status = run(*parsed, saved);
  }
  // A text, summary or JSON value that did not reach its reader is a
  // failure, not a success with nothing to show; but once an export's two
  // files have their names, they are saved whatever happens to the summary:
  // the status stays 0 and standard error says what was saved.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int failure = errno != 0 ? errno : cli::firstWriteError();
    if (failure == 0) failure = EIO;
    const char* why = std::strerror(failure);
    if (saved) {
      error(parsed->outputPath, "Saved " + std::string(baseName(parsed->outputPath)) + " and " +
                                    std::string(baseName(*saved)) +
                                    "; standard output could not be written: " + why);
      return status;
    }
    std::fprintf(stderr, "tabulix-cli: cannot write to standard output: %s\n", why);
    return kFailure;
  }
  return status;
}
