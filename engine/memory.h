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

// For a program that runs one analysis and ends (tabulix-cli): lets the heap
// grow once by enough for `source` and everything built from it, with huge
// pages asked for on that growth, and has a thread of its own touch the part
// the records will surely fill while this one goes on. It changes how the
// process allocates, so a long-lived service does not call it.
void prepareHeapForOneAnalysis(std::string_view source);

// A low estimate of the heap bytes that the records of `source` take (their
// list and every record's cell list): what a parse under any of the four
// delimiters fills at least, give or take the bytes that are not one.
std::size_t expectedRecordBytes(std::string_view source);

}  // namespace tabulix
