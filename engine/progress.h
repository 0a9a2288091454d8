// How far a long call has come, for a window that shows it, and the user's
// wish to stop it. The call's owner makes one Progress, names the steps the
// call takes with their shares of the whole, and hands it to the stages as
// an optional pointer; any thread may read it or cancel it meanwhile.
//
// A stage adds the units of work it has done (bytes or records) and asks
// whether the call was cancelled, both only every few MiB or thousands of
// records, never per cell: a poll is one relaxed atomic load, and at that
// pace neither costs anything measurable. A cancelled stage stops early; one
// that returns a Result returns Error(kCancelled), the others return what
// they had, which the owner, who cancelled, throws away. Nothing a cancelled
// call made outlives it: an export takes away what it had begun to write.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <string_view>
#include <vector>

namespace tabulix {

// Said by a stage that stopped because its call was cancelled.
inline constexpr std::string_view kCancelled = "Cancelled. Nothing was changed.";

// The steps a long call reports, in the order they can run.
enum class Step : unsigned char { Read, Parse, Scan, Review, Write };

// The word the page shows for a step.
inline constexpr std::string_view stepName(Step step) {
  switch (step) {
    case Step::Read: return "read";
    case Step::Parse: return "parse";
    case Step::Scan: return "scan";
    case Step::Review: return "review";
    case Step::Write: return "write";
  }
  return "read";
}

// Between polls a stage does at least this much work.
inline constexpr std::size_t kProgressBytes = std::size_t{4} << 20;
inline constexpr std::size_t kProgressRecords = 8192;

class Progress {
 public:
  // One step of a call and its share of the whole, in any unit (measured
  // time suits best: the bar then moves at an even pace).
  struct Share {
    Step step;
    double weight;
  };

  // A call of one step, or of the steps given.
  Progress() : Progress({{Step::Read, 1}}) {}
  Progress(std::initializer_list<Share> plan) : plan_(plan) {
    for (const Share& share : plan_) whole_ += share.weight;
    if (whole_ <= 0) whole_ = 1;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The call enters `step`, whose work is `total` units. A step that is not
  // in the plan is named, but the fraction stays where it was.
  void begin(Step step, uint64_t total) {
    std::lock_guard<std::mutex> lock(mu_);
    floor_ = fractionLocked();
    step_ = step;
    total_ = total;
    done_.store(0, std::memory_order_relaxed);
  }

  // Work done in the current step; any thread, any number of parts at once.
  void add(uint64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }

  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  struct Seen {
    Step step = Step::Read;
    double fraction = 0;  // of the whole call, 0 to 1, never going back
  };
  Seen seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return Seen{step_, fractionLocked()};
  }

 private:
  double fractionLocked() const {
    double before = 0;
    for (const Share& share : plan_) {
      if (share.step == step_) {
        const uint64_t done = done_.load(std::memory_order_relaxed);
        const double part =
            total_ == 0 ? 0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        return std::clamp((before + share.weight * part) / whole_, floor_, 1.0);
      }
      before += share.weight;
    }
    return floor_;
  }

  std::vector<Share> plan_;
  double whole_ = 0;
  mutable std::mutex mu_;  // guards step_, total_, floor_
  Step step_ = Step::Read;
  uint64_t total_ = 0;
  double floor_ = 0;
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> cancelled_{false};
};

// For a stage's loop: true when the call was cancelled. Null means no one
// is watching.
inline bool cancelledNow(const Progress* progress) {
  return progress != nullptr && progress->cancelled();
}

// Counts a part of a stage's work and passes it on every `every` units, so
// that the loop's own cost is an increment and a compare.
class ProgressTicker {
 public:
  ProgressTicker(Progress* progress, uint64_t every) : progress_(progress), every_(every) {}
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;
  ~ProgressTicker() { flush(); }

  // Counts `units`; false once the call is cancelled (asked only when the
  // count is passed on).
  bool tick(uint64_t units = 1) {
    pending_ += units;
    if (pending_ < every_) return true;
    return flush();
  }

  // Passes on what was counted; false once the call is cancelled.
  bool flush() {
    const uint64_t units = std::exchange(pending_, 0);
    if (progress_ == nullptr) return true;
    if (units != 0) progress_->add(units);
    return !progress_->cancelled();
  }

 private:
  Progress* progress_;
  uint64_t every_;
  uint64_t pending_ = 0;
};

}  // namespace tabulix
