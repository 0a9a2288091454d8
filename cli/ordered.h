// Work on many files at once with the results handed on in the files' order:
// a batch diagnosis uses the machine's cores while its output reads as if the
// files had been checked one after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tabulix::cli {

// The cores this process may run on (its affinity mask), at least 1.
std::size_t usableCores();

// What a file takes while it is worked on: its bytes in memory, and the
// threads its work runs on (the engine's own threads beside the worker's).
struct Load {
  uint64_t bytes = 0;
  uint64_t threads = 1;
};

// Runs work(i) for every i in [0, count) on up to `workers` threads and
// calls emit(i, result) on the calling thread in the order of i, each as soon
// as it and all before it are done. Neither memory nor the cores are
// oversubscribed: a file is begun only while what is taken (`cost(i)` of each
// file being worked on, plus `held(result)` bytes of each result waiting for
// its turn) leaves room for its cost under `budget`, or, for a file larger
// than the budget, when nothing else is worked on or waiting. Where no
// thread can be had, the work runs on the calling
// thread. `work` and `emit` must not throw.
template <class Result, class Cost, class Work, class Held, class Emit>
void runInOrder(std::size_t count, std::size_t workers, Load budget, const Cost& cost,
                const Work& work, const Held& held, const Emit& emit) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result>> done(count);
  std::vector<uint64_t> heldBy(count, 0);
  std::size_t next = 0;     // the next file to begin
  std::size_t working = 0;  // files being worked on
  std::size_t waiting = 0;  // results done and not yet handed on
  Load taken{0, 0};

  auto fits = [&](const Load& c) {
    return taken.bytes + c.bytes <= budget.bytes && taken.threads + c.threads <= budget.threads;
  };
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // Alone, a file always goes ahead; the calling thread hands on what
      // waits, so that moment always comes.
      changed.wait(lock, [&] {
        return next >= count || (working == 0 && waiting == 0) || fits(cost(next));
      });
      if (next >= count) return;
      const std::size_t i = next++;
      const Load c = cost(i);
      taken.bytes += c.bytes;
      taken.threads += c.threads;
      ++working;
      lock.unlock();
      Result r = work(i);
      const uint64_t h = held(r);
      lock.lock();
      taken.bytes = taken.bytes - c.bytes + h;
      taken.threads -= c.threads;
      heldBy[i] = h;
      --working;
      ++waiting;
      done[i].emplace(std::move(r));
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  try {
    for (std::size_t t = 0; t < workers && t < count; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
  }
  if (pool.empty()) {
    for (std::size_t i = 0; i < count; ++i) emit(i, work(i));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done[i].has_value(); });
    Result r = std::move(*done[i]);
    done[i].reset();
    lock.unlock();
    emit(i, std::move(r));
    lock.lock();
    taken.bytes -= heldBy[i];
    --waiting;
    changed.notify_all();
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace tabulix::cli
