/*
 * Turns the argument list into one outcome (run, help, version or bad usage) and supplies the
 * usage and version texts; parsing is a single left-to-right pass in which the first deciding
 * option returns at once, so "--bad --help" is a bad usage and "--help --bad" is help.
 */
#include "app/command_line.h"

#include "engine/version.h"

namespace tabulix {

CommandLine parseCommandLine(const std::vector<std::string>& argv) {
  CommandLine line;
  // Slot 0 is filled even for an empty argv, so in a Run result the files start at index 1.
  line.args.push_back(argv.empty() ? std::string("tabulix") : argv[0]);
  bool options = true;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      return CommandLine{CommandLine::Action::Help, {}, {}};
    } else if (options && (arg == "--version" || arg == "-V")) {
      return CommandLine{CommandLine::Action::Version, {}, {}};
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      // The size test lets a lone "-" fall through to the files. Returning a new object drops the
      // files gathered so far.
      return CommandLine{CommandLine::Action::BadUsage, {}, "Unknown option " + arg};
    } else {
      line.args.push_back(arg);
    }
  }
  return line;
}

std::string usageText() {
  return "Usage: tabulix [FILE]\n"
         "Diagnose one CSV, TSV or TXT file before a spreadsheet import and export a repaired\n"
         "copy with its repair report. The source is never changed and nothing is overwritten.\n"
         "\n"
         "  FILE        the file to open at start (at most one)\n"
         "  --help      print this text and exit\n"
         "  --version   print the version and exit\n"
         "\n"
         "For scripts, tabulix-cli offers the same diagnosis without a window.\n";
}

std::string versionText() { return "tabulix " + std::string(kVersion) + "\n"; }

}  // namespace tabulix
