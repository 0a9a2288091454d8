#include "memory.h"

#if !defined(_WIN32)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <thread>

#include "limits.h"
#include "simd.h"

namespace tabulix {

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this a source's analysis touches too little memory to gain from
// huge pages, and each one costs the zeroing of 2 MiB on first touch.
constexpr std::size_t kLeastSourceBytes = std::size_t{1} << 20;
// What one analysis and its review allocate in small blocks.
constexpr std::size_t kHeapGrowth = std::size_t{32} << 20;
}  // namespace

#if defined(_WIN32)
// Windows gives large pages only to a process with the privilege to lock
// memory, and its heap grows as it is used: both preparations are left out.
void adviseHugePages(void*, std::size_t) {}
void releasePages(void*, std::size_t) {}
void prepareHeapForOneAnalysis(std::string_view) {}
#else
void adviseHugePages(void* data, std::size_t size) {
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void releasePages(void* data, std::size_t size) {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = (begin + size) & ~(page - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
#endif

#if !defined(_WIN32)
void prepareHeapForOneAnalysis(std::string_view source) {
  if (source.size() < kLeastSourceBytes) return;
  // The records and their cells are a few large lists of their own; what
  // comes from the heap in small blocks (unescaped and repaired cells, the
  // findings) stays below kHeapGrowth. Grow the heap once by that and keep
  // it (no trimming between steps). No huge pages: the little that is used
  // of each would be zeroed whole on first touch.
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowth)) == 0) return;
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapGrowth));
  auto* const before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return;
  // A block larger than the heap's free top makes it grow by the block plus
  // the pad set above; blocks of 64 KiB stay below the mapping threshold.
  void* blocks[8] = {};
  int taken = 0;
  while (taken < 8 && static_cast<char*>(sbrk(0)) == before) blocks[taken++] = malloc(64 << 10);
  for (int i = 0; i < taken; ++i) free(blocks[i]);
}

#endif

}  // namespace tabulix
