// What the program entry needs of the GTK/WebKitGTK window shell. This
// header includes no GTK; the sources behind it are the only code that does.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/runtime.h"
#include "app/shell/core.h"
#include "engine/result.h"

namespace tabulix::shell {

// The version of the WebKitGTK library the program runs on, as four numbers
// ("2.50.6.0").
Result<std::string> webKitGtkVersion();

// Draws the start-up error box and waits for its OK; false when no display
// can be opened.
bool showStartupErrorBox(const StartupErrorBox& box);

// Creates the window, serves the embedded page, binds `app` for the page,
// starts the service's start-up hook with `args` on a thread of its own, and
// returns when the window has closed and every running call has finished.
Status run(const WindowSettings& settings, App& app, const std::vector<std::string>& args);

}  // namespace tabulix::shell
