// What tabulix-cli receives and writes through the system: its arguments and
// its two output streams, UTF-8 on every system. On Windows the arguments
// come from the UTF-16 command line (the narrow one holds only the ANSI code
// page), the streams write bytes unchanged (no CR before each LF), and a
// console is written in UTF-16 so that every character shows as it is.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tabulix::cli {

// argv[1..] as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes `text` (UTF-8) to stdout or stderr.
void writeText(std::FILE* stream, std::string_view text);

// The system's error number of the first write that failed, or 0. A text
// longer than the stream's buffer fails while it is written, not when the
// stream is flushed at the end, which then has no error number to give.
int firstWriteError();

}  // namespace tabulix::cli
