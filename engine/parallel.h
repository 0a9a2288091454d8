// Work split into a few parts that run on threads of their own beside the
// calling one. Each part writes only what belongs to it, so the result is
// the same whatever the order in which the parts run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tabulix {

// At most this many parts: beyond eight cores the memory bandwidth, not the
// arithmetic, sets the pace, and the desktop's other programs keep theirs.
inline constexpr std::size_t kMaxParts = 8;

// How many parts `items` items make, given that a part should have at least
// `leastPerPart` of them.
inline std::size_t partsFor(std::size_t items, std::size_t leastPerPart) {
  const std::size_t wanted = items / leastPerPart;
  if (wanted < 2) return 1;
  // Asked once: the count comes from a file of the system's, not for free.
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({kMaxParts, cores, wanted}));
}

// Calls work(0) .. work(parts - 1), part 0 on this thread and the others on
// threads of their own, and returns when all have ended. Where no thread can
// be had, the remaining parts run here one after the other. `work` must not
// throw.
template <class Work>
void runParts(std::size_t parts, const Work& work) {
  std::vector<std::thread> threads;
  std::size_t next = 1;
  try {
    threads.reserve(parts);
    for (; next < parts; ++next) threads.emplace_back([&work, next] { work(next); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work(0);
  for (std::size_t i = next; i < parts; ++i) work(i);
  for (std::thread& t : threads) t.join();
}

// Runs `beside` on a thread of its own while `here` runs on this one, when
// `worthIt`; otherwise (or where no thread can be had) one after the other.
// An exception from `beside` is thrown here once both have ended.
template <class Beside, class Here>
void runBeside(bool worthIt, const Beside& beside, const Here& here) {
  std::thread thread;
  std::exception_ptr failure;
  if (worthIt) {
    try {
      thread = std::thread([&] {
        try {
          beside();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  if (!thread.joinable()) {
    beside();
    here();
    return;
  }
  try {
    here();
  } catch (...) {
    thread.join();
    throw;
  }
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tabulix
