// tabulix [--help | --version] [FILE]: checks the web-view runtime, then
// opens the window on the service. Exit status 0 after the window closed or
// after --help and --version, 1 when the program could not start, 2 for an
// unknown option.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "app/runtime.h"
#include "app/shell/shell.h"

int main(int argc, char** argv) {
  // WebKit serves the page to any local process that connects, bridge and
  // all, when either of these names an address: the remote inspector (which
  // WebDriver drives) and its HTTP form for any browser. Only the automation
  // test build may be driven from outside, and only by WebDriver.
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#ifndef TABULIX_AUTOMATION
  unsetenv("WEBKIT_INSPECTOR_SERVER");
#endif
  using namespace tabulix;

  // Options need no window, no display and no runtime check.
  CommandLine line = parseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::fputs(versionText().c_str(), stdout);
      return 0;
    case CommandLine::Action::BadUsage:
      std::fprintf(stderr, "tabulix: %s\n%s", line.problem.c_str(), usageText().c_str());
      return 2;
    case CommandLine::Action::Run:
      break;
  }

  if (Status runtime = checkRuntime(webKitGtkRequirement(shell::webKitGtkVersion)); !runtime) {
    showStartupError(runtime.error(), shell::showStartupErrorBox);
    return 1;
  }

  App app;
  if (Status ran = shell::run(shell::tabulixWindowSettings(), app, line.args); !ran) {
    showStartupError(ran.error(), shell::showStartupErrorBox);
    return 1;
  }
  return 0;
}
