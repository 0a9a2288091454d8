// The benchmark files that bench/generate.cpp writes into bench/data/, read
// once per process. Missing files give an empty text; a benchmark then skips
// with a note to run the generator (scripts/run-bench does).
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace tabulix::bench {

// (a) ~16 MiB of mixed UTF-8 comma-separated records with quoting.
inline constexpr const char* kMixedFile = "mixed-16mib.csv";
// (b) 100,000 records of 10 short fields: the record and cell limits.
inline constexpr const char* kLimitFile = "limit-100k.csv";

inline std::string benchPath(const char* name) {
  return std::string(TABULIX_BENCH_DATA) + "/" + name;
}

// The file's bytes, shared by every benchmark of the process.
inline std::shared_ptr<const std::string> benchBytes(const char* name) {
  static std::map<std::string, std::shared_ptr<const std::string>> cache;
  auto& slot = cache[name];
  if (!slot) {
    std::ifstream in(benchPath(name), std::ios::binary);
    slot = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>());
  }
  return slot;
}

// False (and the benchmark marked skipped) when the file is missing.
inline bool haveBenchFile(benchmark::State& state, const std::string& bytes) {
  if (!bytes.empty()) return true;
  state.SkipWithError(
      "benchmark data missing: run build/bench/bench/tabulix_bench_generate bench/data");
  return false;
}

}  // namespace tabulix::bench
