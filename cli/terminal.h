// Text shown on a terminal: names, paths and option values come from the
// user's files and command line, and must not drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace tabulix::cli {

// `text` with every character that could move the cursor, recolour, retitle,
// reorder or hide what a terminal shows made visible as an escape: C0
// controls and DEL as \xNN (TAB as \t); C1 controls, the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), the line
// and paragraph separators (U+2028, U+2029) and the zero-width characters
// (U+180E, U+200B-U+200D, U+2060-U+2064, U+FEFF) as \uNNNN; each byte that is
// not part of valid UTF-8 as \xNN; and, except on Windows, where it only
// separates folders, the backslash itself as \\, so that no name can pose as
// an escape. Everything else is unchanged.
std::string terminalText(std::string_view text);

}  // namespace tabulix::cli
