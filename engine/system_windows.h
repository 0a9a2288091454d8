// What the Windows build's system calls share: names as UTF-16 and the
// system's error codes as the errno values the rest of the engine speaks
// (so a refusal reads the same sentence on both systems).
#pragma once

#include <string>
#include <string_view>

namespace tabulix {

std::wstring wideName(std::string_view utf8);
std::string utf8Name(std::wstring_view wide);

// The name to hand a file call: wideName, and for a name near the classic
// limit of 260 units its full form behind "\\?\" (longPathForm), which every
// Windows takes up to 32,767 units without a manifest or a policy.
std::wstring systemName(std::string_view utf8);

// The errno value for a Windows error code (GetLastError); EIO when none fits.
int errnoFromWindows(unsigned long error);

}  // namespace tabulix
