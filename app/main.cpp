// tabulix [FILE]: checks the web-view runtime, then opens the window on the
// service. Exit status 1 when the program could not start, 0 otherwise.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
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

  if (Status runtime = checkRuntime(webKitGtkRequirement(shell::webKitGtkVersion)); !runtime) {
    showStartupError(runtime.error(), shell::showStartupErrorBox);
    return 1;
  }

  App app;
  std::vector<std::string> args(argv, argv + argc);
  if (Status ran = shell::run(shell::tabulixWindowSettings(), app, args); !ran) {
    showStartupError(ran.error(), shell::showStartupErrorBox);
    return 1;
  }
  return 0;
}
