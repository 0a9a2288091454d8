// What the Windows build's system calls share: names as UTF-16 and the
// system's error codes as the errno values the rest of the engine speaks
// (so a refusal reads the same sentence on both systems).
#pragma once

#include <string>
#include <string_view>

namespace tabulix {

std::wstring wideName(std::string_view utf8);
std::string utf8Name(std::wstring_view wide);

// The errno value for a Windows error code (GetLastError); EIO when none fits.
int errnoFromWindows(unsigned long error);

}  // namespace tabulix
