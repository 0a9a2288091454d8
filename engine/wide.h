// The Windows build names files and writes to the console in UTF-16; inside
// the program every text is UTF-8. These convert between the two without
// loss: a name holding a lone surrogate (which Windows allows) travels as the
// three bytes of that surrogate's UTF-8 form and converts back to it, so a
// file listed by the system can always be opened by the name it was given.
#pragma once

#include <string>
#include <string_view>

namespace tabulix {

std::u16string utf16FromUtf8(std::string_view text);  // a byte that is not UTF-8 becomes U+FFFD
std::string utf8FromUtf16(std::u16string_view text);

// A full Windows path (from GetFullPathNameW) in its long form, which the
// system takes past the classic limit of 260 units: "\\?\" before a drive
// path, "\\?\UNC\" in place of the "\\" of a share; a path in either form
// already, or a device ("\\.\"), unchanged.
std::u16string longPathForm(std::u16string_view fullPath);

}  // namespace tabulix
