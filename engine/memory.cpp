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
// What one analysis and its review allocate in small blocks stays below this
// whatever the source's count of records and cells, plus the
// source's own size for the repaired copies of cells.
constexpr std::size_t kHeapGrowth = std::size_t{48} << 20;
}  // namespace

#if defined(_WIN32)
// Windows gives large pages only to a process with the privilege to lock
// memory, and its heap grows as it is used: both preparations are left out.
void adviseHugePages(void*, std::size_t) {}
void prepareHeapForOneAnalysis(std::string_view) {}
#else
void adviseHugePages(void* data, std::size_t size) {
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

#endif

std::size_t expectedRecordBytes(std::string_view source) {
  // Counted on a sample from the start and scaled to the whole: line breaks
  // for the records, and for the cells the bytes of the delimiter that
  // occurs most (the file's own, as a rule; a text with more of another's
  // bytes than of its own is overcounted, hence the margin below).
  const std::size_t sample = std::min<std::size_t>(source.size(), std::size_t{1} << 20);
  if (sample == 0) return 0;
  const std::string_view part = source.substr(0, sample);
  const detail::ByteMasks<6> bytes({'\n', '\r', ',', ';', '\t', '|'});
  std::array<std::size_t, 6> counts{};
  for (std::size_t base = 0; base < sample; base += detail::kBlockBytes) {
    std::array<uint64_t, 6> masks;
    bytes.masksAt(part, base, masks);  // the last block is padded with NUL
    for (std::size_t k = 0; k < 6; ++k) {
      counts[k] += static_cast<std::size_t>(__builtin_popcountll(masks[k]));
    }
  }
  const double scale = static_cast<double>(source.size()) / static_cast<double>(sample);
  // A CR LF pair is one line break; lone CRs count only in a text of them.
  const double records = std::min(static_cast<double>(kMaxRecords), scale * static_cast<double>(counts[0] > 0 ? counts[0] : counts[1]));
  const std::size_t delimiters = *std::max_element(counts.begin() + 2, counts.end());
  const double cells = std::min(static_cast<double>(kMaxCells), records + scale * static_cast<double>(delimiters));
  // Each record: its Row in the list and the header of its cell list; each
  // cell: one view. Three quarters of that, to stay below what is filled.
  return static_cast<std::size_t>(0.75 * (records * (40 + 16) + cells * 16));
}

#if !defined(_WIN32)
void prepareHeapForOneAnalysis(std::string_view source) {
  const std::size_t sourceBytes = source.size();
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
  if (after <= before) return;
  adviseHugePages(before, static_cast<std::size_t>(after - before));
  // Fresh memory is slow to touch the first time (the system zeroes it, and
  // under a hypervisor the host may have to supply it as well). A thread of
  // its own touches the part of the growth that the records will fill while
  // this one decodes and detects, so the parse finds it ready. The estimate
  // stays low, so no page is touched that the analysis would not touch too.
  const std::size_t expected =
      std::min(static_cast<std::size_t>(after - before), expectedRecordBytes(source));
  try {
    std::thread([before, expected] {
      constexpr std::size_t kStep = std::size_t{2} << 20;
      const auto first = reinterpret_cast<uintptr_t>(before) & ~uintptr_t{4095};
      for (std::size_t at = 0; at < expected; at += kStep) {
        const std::size_t n = std::min(kStep, expected - at);
        (void)madvise(reinterpret_cast<void*>(first + at), n, MADV_POPULATE_WRITE);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the pages are touched as they are used.
  }
}

#endif

}  // namespace tabulix
