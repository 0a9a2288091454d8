// tabulix-cli: the engine of the window for scripts. Reads the source through
// the same guarded reader, diagnoses it, reviews repairs and writes a new copy
// with its report, never replacing a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/summary.h"
#include "engine/decode.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/json.h"
#include "engine/review.h"

namespace {

using namespace tabulix;

constexpr int kOk = 0;
constexpr int kFindings = 1;  // error findings (diagnose) or blockers (review, export)
constexpr int kFailure = 2;   // usage, unreadable source, failed write

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void printLine(std::FILE* stream, std::string_view text) {
  print(stream, text);
  std::fputc('\n', stream);
}

// The golden-file tests fix the report's creation time so that the JSON of a
// review compares byte for byte with its committed copy; nothing else sets it.
std::string createdUTC() {
  const char* fixed = std::getenv("TABULIX_TEST_CREATED_UTC");
  return fixed != nullptr && *fixed != '\0' ? std::string(fixed) : nowUTC();
}

int run(const cli::Arguments& args) {
  Result<std::string> bytes = ReadFile(args.file);
  if (!bytes) {
    printLine(stderr, bytes.message());
    return kFailure;
  }
  Document document = Analyze(std::move(bytes).value(), args.file, args.source);

  if (args.command == cli::Command::Diagnose) {
    if (args.json) {
      printLine(stdout, documentJson(document));
    } else {
      print(stdout, cli::documentSummary(document));
    }
    return cli::hasErrorFinding(document) ? kFindings : kOk;
  }

  // The document is not needed after the review: its records are repaired in
  // place rather than copied.
  const Plan plan = ReviewExport(std::move(document), args.repairs, args.output, createdUTC());

  if (args.command == cli::Command::Review) {
    if (args.json) {
      printLine(stdout, planJson(plan));
    } else {
      print(stdout, cli::planSummary(plan));
    }
    return plan.CanExport ? kOk : kFindings;
  }

  // Export: a blocked plan writes nothing and names its blockers in order.
  if (!plan.CanExport) {
    for (const std::string& blocker : plan.Blockers) printLine(stderr, blocker);
    return kFindings;
  }
  Result<std::string> report = ExportCopy(args.file, args.outputPath, plan);
  if (!report) {
    printLine(stderr, report.message());
    return kFailure;
  }
  if (args.json) {
    printLine(stdout, exportResultJson(exportedResult(args.outputPath, *report, plan)));
  } else {
    print(stdout, cli::planSummary(plan, true));
    std::string wrote = "\nWrote ";
    wrote += baseName(args.outputPath);
    wrote += " and ";
    wrote += baseName(*report);
    wrote += '\n';
    print(stdout, wrote);
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<cli::Arguments> parsed = cli::parseArguments(args);
  if (!parsed) {
    std::fprintf(stderr, "tabulix-cli: %s\nRun \"tabulix-cli --help\" for usage.\n",
                 parsed.message().c_str());
    return kFailure;
  }
  if (parsed->command == cli::Command::Help) {
    print(stdout, cli::usageText());
    return kOk;
  }
  const int status = run(*parsed);
  // A summary or JSON value that did not reach its reader is a failure, not
  // a success with nothing to show.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tabulix-cli: cannot write to standard output: %s\n", std::strerror(errno));
    return kFailure;
  }
  return status;
}
