// Text shown on a terminal: names, paths and option values come from the
// user's files and command line, and must not drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace tabulix::cli {

// `text` with every character that could move the cursor, recolour, retitle
// or reorder what a terminal shows made visible as an escape: C0 controls
// and DEL as \xNN (TAB as \t), C1 controls and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) as \uNNNN, and each
// byte that is not part of valid UTF-8 as \xNN. Everything else is unchanged.
std::string terminalText(std::string_view text);

}  // namespace tabulix::cli
