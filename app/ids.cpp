// Operation identifiers: revisions and review tokens.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/app.h"

namespace tabulix {

namespace {

long systemRandom(void* buffer, std::size_t size) { return getrandom(buffer, size, 0); }

[[noreturn]] void cannotCreateIdentifier() {
  // The one place where the program ends itself: without a trustworthy
  // random source no revision or token could bind a review to its export.
  static constexpr char kMessage[] = "Cannot create an operation identifier\n";
  std::size_t written = 0;
  while (written < sizeof kMessage - 1) {
    const ssize_t n = ::write(STDERR_FILENO, kMessage + written, sizeof kMessage - 1 - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  std::_Exit(1);
}

}  // namespace

std::string newIDFrom(RandomSource source) {
  if (source == nullptr) source = systemRandom;
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const long n = source(bytes + filled, sizeof bytes - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<std::size_t>(n) > sizeof bytes - filled) cannotCreateIdentifier();
    filled += static_cast<std::size_t>(n);
  }

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 0x0F]);
  }
  return id;
}

std::string newID() { return newIDFrom(nullptr); }

}  // namespace tabulix
