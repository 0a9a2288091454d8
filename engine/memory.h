// Large buffers without a page fault every 4 KiB. A diagnosis touches tens of
// megabytes of fresh memory (the bytes read, the records, their cells, the
// export); in 4 KiB pages that is thousands of faults, which cost about as much
// as the analysis itself. Transparent huge pages cut that to a few dozen.
#pragma once

#include <cstddef>
#include <string_view>

namespace tabulix {

// Asks for transparent huge pages on the 2 MiB-aligned part of
// [data, data + size) before it is first touched. Only advice: where the
// system does not follow it, nothing changes.
void adviseHugePages(void* data, std::size_t size);

// Gives back the memory pages wholly inside [data, data + size), whose
// contents are no longer needed: they read as zero if touched again. Only
// advice: where the system does not follow it, nothing changes.
void releasePages(void* data, std::size_t size);

// For a program that runs one analysis and ends (tabulix-cli): lets the heap
// grow once by enough for the small blocks of one analysis and its review,
// with huge pages asked for on that growth. It changes how the process
// allocates, so a long-lived service does not call it.
void prepareHeapForOneAnalysis(std::string_view source);

}  // namespace tabulix

