#include "cli/args.h"

#include <string_view>

namespace tabulix::cli {

namespace {

// The delimiter words; the characters themselves pass through as they are,
// and so does any other text, so that the engine gives its own finding or
// blocker for it.
std::string delimiterValue(const std::string& text) {
  if (text == "comma") return ",";
  if (text == "semicolon") return ";";
  if (text == "tab") return "\t";
  if (text == "pipe") return "|";
  return text;
}

std::string lineEndingValue(const std::string& text) {
  if (text == "crlf" || text == "CRLF") return "\r\n";
  if (text == "lf" || text == "LF") return "\n";
  return text;
}

Error usage(std::string sentence) { return Error(std::move(sentence)); }

}  // namespace

const char* usageText() {
  return R"(Usage:
  tabulix-cli diagnose [SOURCE] [--json] FILE
  tabulix-cli review   [SOURCE] [REPAIRS] [OUTPUT] [--json] FILE
  tabulix-cli export   [SOURCE] [REPAIRS] [OUTPUT] [--json] FILE OUTPUT_PATH
  tabulix-cli --help | --version

Diagnoses a .csv, .tsv or .txt file of at most 16 MiB, reviews opt-in repairs,
and exports a new copy with a JSON repair report beside it (OUTPUT_PATH with
".report.json" appended). The source is never modified and no existing file is
ever replaced. Options come before the file arguments, each value as its own
argument.

SOURCE (defaults: automatic encoding and delimiter, header row, strict quoting):
  --encoding NAME        auto, utf8, utf8bom, utf16le, utf16be or windows1252
  --delimiter D          auto, the character itself (, ; | or a TAB), or
                         comma, semicolon, tab, pipe
  --no-header            the first record is data, not a header row
  --quote-mode M         strict or literal

REPAIRS (all off by default):
  --headers              fill empty header names and rename repeated ones
  --pad-rows             add empty fields to short records
  --keep-uneven          accept records of uneven length as they are
  --formula-protection   prefix formula-risk cells with an apostrophe

OUTPUT (defaults: UTF-8 BOM, comma, CR LF):
  --output-encoding E    utf8bom or utf8
  --output-delimiter D   , ; | or a TAB, or comma, semicolon, tab, pipe
  --line-ending L        crlf or lf

  --json                 print one JSON value on standard output; for an export
                         with blockers {"blockers": [...]}, the plan's blockers
  --help                 print this text
  --version              print "tabulix-cli" and the version

Exit status:
  diagnose  0 no finding of severity error, 1 at least one
  review    0 the plan can be exported, 1 it has blockers
  export    0 the copy and its report were written, 1 the plan has blockers
            (nothing written)
  all       2 bad usage, an unreadable source, a failed write, or output
            (also of --help and --version) that cannot be written

Errors go to standard error, one line each: "tabulix-cli: PATH: sentence".
After blockers, a hint line for each names the option that lifts it.
)";
}

// The usage errors that take nothing from the command line.
constexpr std::string_view kChooseCommand = "Choose a command: diagnose, review or export";
constexpr std::string_view kGiveOutputPath = "Give the OUTPUT_PATH after FILE";
constexpr std::string_view kTooManyArguments =
    "Too many arguments: options come before the file arguments";

Result<Arguments> parseArguments(const std::vector<std::string>& args) {
  Arguments out;
  if (args.empty()) return usage(std::string(kChooseCommand));
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    out.command = Command::Help;
    return out;
  }
  if (name == "--version") {
    out.command = Command::Version;
    return out;
  }
  if (name == "diagnose") {
    out.command = Command::Diagnose;
  } else if (name == "review") {
    out.command = Command::Review;
  } else if (name == "export") {
    out.command = Command::Export;
  } else {
    return usage("Unknown command \"" + name + "\"; choose diagnose, review or export");
  }
  const bool reviews = out.command != Command::Diagnose;

  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {  // everything after it is a file argument
      ++i;
      break;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;

    if (arg == "--help") {
      out.command = Command::Help;
      return out;
    }
    if (arg == "--version") {
      out.command = Command::Version;
      return out;
    }
    if (arg == "--json") {
      out.json = true;
      continue;
    }
    if (arg == "--no-header") {
      out.source.Header = false;
      continue;
    }
    if (reviews) {
      if (arg == "--headers") {
        out.repairs.Headers = true;
        continue;
      }
      if (arg == "--pad-rows") {
        out.repairs.PadRows = true;
        continue;
      }
      if (arg == "--keep-uneven") {
        out.repairs.KeepUneven = true;
        continue;
      }
      if (arg == "--formula-protection") {
        out.repairs.FormulaProtection = true;
        continue;
      }
    }

    std::string* target = nullptr;
    std::string (*convert)(const std::string&) = nullptr;
    if (arg == "--encoding") {
      target = &out.source.Encoding;
    } else if (arg == "--delimiter") {
      target = &out.source.Delimiter;
      convert = delimiterValue;
    } else if (arg == "--quote-mode") {
      target = &out.source.QuoteMode;
    } else if (reviews && arg == "--output-encoding") {
      target = &out.output.Encoding;
    } else if (reviews && arg == "--output-delimiter") {
      target = &out.output.Delimiter;
      convert = delimiterValue;
    } else if (reviews && arg == "--line-ending") {
      target = &out.output.LineEnding;
      convert = lineEndingValue;
    } else {
      return usage("Unknown option " + arg + " for " + name);
    }
    if (i + 1 >= args.size()) return usage("Option " + arg + " needs a value");
    ++i;
    *target = convert ? convert(args[i]) : args[i];
  }

  const std::size_t wanted = out.command == Command::Export ? 2 : 1;
  const std::size_t given = args.size() - i;
  if (given < wanted) {
    return usage(out.command == Command::Export && given == 1 ? std::string(kGiveOutputPath)
                                                              : "Give the FILE to " + name);
  }
  if (given > wanted) {
    return usage(std::string(kTooManyArguments));
  }
  out.file = args[i];
  if (out.command == Command::Export) out.outputPath = args[i + 1];
  return out;
}

}  // namespace tabulix::cli
