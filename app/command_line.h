// The desktop program's command line: tabulix [--help | --version] [FILE].
// Options are read here, before any window; files go to the service's
// start-up hook (which shows the page's notice for more than one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

struct CommandLine {
  enum class Action { Run, Help, Version, BadUsage };
  Action action = Action::Run;
  std::vector<std::string> args;  // program name, then the files (Run only)
  std::string problem;            // BadUsage only: one sentence
};

// "--" ends the options, so a file named "-x.csv" can still be opened; a lone
// "-" is a file name.
CommandLine parseCommandLine(const std::vector<std::string>& argv);

// What --help prints (and, after the problem, a bad usage).
std::string usageText();

// What --version prints.
std::string versionText();

}  // namespace tabulix
