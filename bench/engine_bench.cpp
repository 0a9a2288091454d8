// The diagnosis pipeline stage by stage, in MB/s of the source file, with
// SHA-256 of the same bytes as the floor that a whole analysis cannot beat.
// Each stage runs on what the stage before it produced, so a regression is
// visible where it happens.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "engine/decode.h"
#include "engine/detect.h"
#include "engine/document.h"
#include "engine/json.h"
#include "engine/parse.h"
#include "engine/scan.h"
#include "engine/text.h"

namespace tabulix::bench {
namespace {

void setBytes(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

void BM_Sha256(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  for (auto _ : state) benchmark::DoNotOptimize(sha256Hex(*bytes));
  setBytes(state, *bytes);
}

void BM_Decode(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  for (auto _ : state) {
    Decoded decoded = Decode(*bytes, "auto");
    benchmark::DoNotOptimize(decoded.text.data());
  }
  setBytes(state, *bytes);
}

void BM_LineStyle(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  for (auto _ : state) benchmark::DoNotOptimize(lineStyle(*bytes));
  setBytes(state, *bytes);
}

void BM_DetectDelimiter(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  for (auto _ : state) {
    Detection detection = DetectDelimiter(*bytes);
    benchmark::DoNotOptimize(detection.confirmed);
  }
  setBytes(state, *bytes);
}

void BM_Parse(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  for (auto _ : state) {
    auto arena = std::make_unique<TextArena>();
    ParseResult parsed = Parse(*bytes, ",", "strict", *arena);
    benchmark::DoNotOptimize(parsed.rows);
    // Freeing a million cells is not the parser's work: the document keeps
    // them until the next file.
    state.PauseTiming();
    parsed = ParseResult();
    arena.reset();
    state.ResumeTiming();
  }
  setBytes(state, *bytes);
}

// The scan stage: row, cell and header findings and the preview.
void BM_Scan(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  TextArena arena;
  const ParseResult parsed = Parse(*bytes, ",", "strict", arena);
  for (auto _ : state) {
    Document document;
    document.Header = true;
    document.scan(parsed.rows);
    TextArena cut;
    document.Preview = preview(parsed.rows, cut);
    benchmark::DoNotOptimize(document.Counts.size());
  }
  setBytes(state, *bytes);
}

Document analyzed(const char* file) {
  ParseOptions options;
  options.Encoding = "auto";
  options.Delimiter = "auto";
  options.Header = true;
  options.QuoteMode = "strict";
  return Analyze(benchBytes(file), file, options);
}

// Writing the document as the page receives it (without Rows).
void BM_DocumentJson(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  const Document document = analyzed(file);
  for (auto _ : state) benchmark::DoNotOptimize(documentJson(document));
  setBytes(state, *bytes);
}

// The whole diagnosis: automatic encoding and delimiter, a header row.
void BM_Analyze(benchmark::State& state, const char* file) {
  const auto bytes = benchBytes(file);
  if (!haveBenchFile(state, *bytes)) return;
  for (auto _ : state) {
    Document document = analyzed(file);
    benchmark::DoNotOptimize(document.RowCount);
    state.PauseTiming();
    document = Document();  // freeing the records is not part of the analysis
    state.ResumeTiming();
  }
  setBytes(state, *bytes);
}

#define TABULIX_BENCH_BOTH(fn)                                             \
  BENCHMARK_CAPTURE(fn, mixed, kMixedFile)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, limit, kLimitFile)->Unit(benchmark::kMillisecond)

TABULIX_BENCH_BOTH(BM_Sha256);
TABULIX_BENCH_BOTH(BM_Decode);
TABULIX_BENCH_BOTH(BM_LineStyle);
TABULIX_BENCH_BOTH(BM_DetectDelimiter);
TABULIX_BENCH_BOTH(BM_Parse);
TABULIX_BENCH_BOTH(BM_Scan);
TABULIX_BENCH_BOTH(BM_DocumentJson);
TABULIX_BENCH_BOTH(BM_Analyze);

}  // namespace
}  // namespace tabulix::bench
