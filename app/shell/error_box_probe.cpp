// Test helper: shows the real start-up error box for the smoke test, which
// answers it from outside. `error_box_probe MESSAGE [nul]`: with "nul" the
// message carries a NUL character in the middle.
#include <string>

#include "app/runtime.h"
#include "app/shell/shell.h"

int main(int argc, char** argv) {
  std::string message = argc > 1 ? argv[1] : "";
  if (argc > 2 && std::string(argv[2]) == "nul") message.insert(message.size() / 2, 1, '\0');
  tabulix::showStartupError(tabulix::Error(message), tabulix::shell::showStartupErrorBox);
  return 0;
}
