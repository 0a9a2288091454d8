// Operation identifiers: format, retries on a reluctant random source, and
// the fatal stop when it fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "app/app.h"
#include "app/test_support.h"

namespace tabulix {
namespace {

TEST(OperationIdentifier, Is32LowercaseHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = newID();
    EXPECT_TRUE(testing::isIdentifier(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Hands out 0x00, 0x11, ... 0xff one byte per call, after an interruption.
long reluctantSource(void* buffer, std::size_t size) {
  static thread_local int calls = 0;
  static thread_local unsigned char next = 0;
  if (size == 0) return 0;
  if (calls++ % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  *static_cast<unsigned char*>(buffer) = static_cast<unsigned char>(next * 0x11);
  next = static_cast<unsigned char>((next + 1) % 16);
  return 1;
}

TEST(OperationIdentifier, ShortReadsAndInterruptionsAreRetried) {
  EXPECT_EQ(newIDFrom(reluctantSource), "00112233445566778899aabbccddeeff");
}

long brokenSource(void*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

long emptySource(void*, std::size_t) { return 0; }

TEST(OperationIdentifierDeathTest, AFailingRandomSourceEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)newIDFrom(brokenSource), ::testing::ExitedWithCode(1),
              "^Cannot create an operation identifier\n$");
  EXPECT_EXIT((void)newIDFrom(emptySource), ::testing::ExitedWithCode(1),
              "Cannot create an operation identifier");
}

}  // namespace
}  // namespace tabulix
