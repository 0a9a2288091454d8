#include "memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tabulix {

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this a source's analysis touches too little memory to gain from
// huge pages, and each one costs the zeroing of 2 MiB on first touch.
constexpr std::size_t kLeastSourceBytes = std::size_t{1} << 20;
// What one analysis and its review allocate in small blocks stays below this
// whatever the source (at most 1,000,000 cells in 100,000 records), plus the
// source's own size for the repaired copies of cells.
constexpr std::size_t kHeapGrowth = std::size_t{48} << 20;
}  // namespace

void adviseHugePages(void* data, std::size_t size) {
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prepareHeapForOneAnalysis(std::size_t sourceBytes) {
  if (sourceBytes < kLeastSourceBytes) return;
  const std::size_t growth = kHeapGrowth + sourceBytes;
  // Every record's cell list is a small block from the heap. Grow the heap
  // once by all that the analysis will need, keep it (no trimming between
  // steps), and ask for huge pages on the new part before anything touches it.
  if (mallopt(M_TOP_PAD, static_cast<int>(growth)) == 0) return;
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * growth));
  auto* const before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return;
  // A block larger than the heap's free top makes it grow by the block plus
  // the pad set above; blocks of 64 KiB stay below the mapping threshold.
  void* blocks[8] = {};
  int taken = 0;
  while (taken < 8 && static_cast<char*>(sbrk(0)) == before) blocks[taken++] = malloc(64 << 10);
  auto* const after = static_cast<char*>(sbrk(0));
  for (int i = 0; i < taken; ++i) free(blocks[i]);
  if (after > before) adviseHugePages(before, static_cast<std::size_t>(after - before));
}

}  // namespace tabulix
