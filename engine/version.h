// The program's version. The build defines it from the project's one version
// (CMakeLists.txt); the report, tabulix-cli --version and the window show it.
#pragma once

#include <string_view>

namespace tabulix {

inline constexpr std::string_view kVersion = TABULIX_VERSION;

}  // namespace tabulix
