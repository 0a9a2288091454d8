// The repair review on the benchmark files: copying the records, the four
// repairs, the second scan, Encode and SHA-256 of the output, against
// SHA-256 of the source bytes (the review may take at most 4x that).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/bench_data.h"
#include "engine/document.h"
#include "engine/encode.h"
#include "engine/review.h"
#include "engine/text.h"

namespace tabulix::bench {
namespace {

const ExportOptions kPageDefaults{"utf8bom", ",", "\r\n"};
const Repairs kAllRepairs{true, true, true, true};

const Document& document(const char* file) {
  static std::map<std::string, Document> cache;
  auto it = cache.find(file);
  if (it == cache.end()) {
    it = cache.emplace(file, Analyze(benchBytes(file), file, {"auto", "auto", true, "strict"})).first;
  }
  return it->second;
}

// Best of a few runs of SHA-256 over the source bytes, in seconds.
double sha256Floor(const std::string& bytes) {
  double best = 1e9;
  for (int i = 0; i < 8; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sha256Hex(bytes));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// x_sha256: the fastest iteration against the fastest SHA-256 of the source,
// both best cases, so that a busy machine skews neither side alone.
void reportAgainstFloor(benchmark::State& state, const std::string& bytes, double fastest) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.counters["x_sha256"] = fastest / sha256Floor(bytes);
}

template <class Body>
void timed(benchmark::State& state, const std::string& bytes, Body body) {
  double fastest = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
  }
  reportAgainstFloor(state, bytes, fastest);
}

// What an export costs before writing: the whole review with every repair on.
void BM_ReviewAllRepairs(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  const Document& doc = document(file);
  timed(state, *bytes, [&] {
    Plan plan = ReviewExport(doc, kAllRepairs, kPageDefaults, "2024-01-01T00:00:00Z");
    benchmark::DoNotOptimize(plan.Report.OutputSHA256.data());
    if (!plan.CanExport) state.SkipWithError("the benchmark file's plan has blockers");
  });
}

// The review without repairs: the copy, the second scan, Encode and digest.
void BM_ReviewNoRepairs(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  const Document& doc = document(file);
  const Repairs keep{false, false, true, false};
  timed(state, *bytes, [&] {
    Plan plan = ReviewExport(doc, keep, kPageDefaults, "2024-01-01T00:00:00Z");
    benchmark::DoNotOptimize(plan.Report.OutputSHA256.data());
  });
}

// Serialisation alone.
void BM_Encode(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  const Document& doc = document(file);
  timed(state, *bytes, [&] { benchmark::DoNotOptimize(Encode(doc.Rows, kPageDefaults).data()); });
}

#define TABULIX_REVIEW_BENCH(fn)                                             \
  BENCHMARK_CAPTURE(fn, mixed, kMixedFile)->Unit(benchmark::kMillisecond);   \
  BENCHMARK_CAPTURE(fn, limit, kLimitFile)->Unit(benchmark::kMillisecond)

TABULIX_REVIEW_BENCH(BM_ReviewAllRepairs);
TABULIX_REVIEW_BENCH(BM_ReviewNoRepairs);
TABULIX_REVIEW_BENCH(BM_Encode);

}  // namespace
}  // namespace tabulix::bench
