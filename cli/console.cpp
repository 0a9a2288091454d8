/*
 * Turns the process's arguments into strings and sends text to a stream, with one implementation
 * for Windows and one for other systems. Text bound for a Windows console goes straight to the
 * console API; all other text passes through writeBytes, which records the first failure for
 * firstWriteError.
 */
#include "cli/console.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include <algorithm>

#include "engine/system_windows.h"
#endif

#include <cerrno>

namespace tabulix::cli {

namespace {
int firstError = 0;

void writeBytes(std::FILE* stream, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && firstError == 0) {
    firstError = errno;
  }
}
}  // namespace

int firstWriteError() { return firstError; }

#if defined(_WIN32)

namespace {

// The streams in binary mode, before anything is written to them.
const bool kBinaryStreams = [] {
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(utf8Name(words[i]));
  ::LocalFree(words);
  return out;
}

void writeText(std::FILE* stream, std::string_view text) {
  (void)kBinaryStreams;
  const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or pipe, so redirected output falls through to writeBytes.
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    std::fflush(stream);  // what the stream holds comes first
    const std::wstring wide = wideName(text);
    std::size_t at = 0;
    while (at < wide.size()) {
      DWORD written = 0;
      // At most 8192 units per call: 20000 go as 8192, 8192 and 3616 if each call writes its whole
      // part.
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
      // Stopping on zero written keeps the loop from spinning without progress.
      if (!::WriteConsoleW(handle, wide.data() + at, part, &written, nullptr) || written == 0) break;
      at += written;
    }
    return;
  }
  writeBytes(stream, text);
}

#else

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // With argc 0 both ends are argv, giving an empty list instead of a reversed range.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void writeText(std::FILE* stream, std::string_view text) { writeBytes(stream, text); }

#endif

}  // namespace tabulix::cli
