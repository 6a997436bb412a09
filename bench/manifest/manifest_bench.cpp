// A 100,000-row manifest: writing and reading its JSON Lines form, and its top hash.
// Run by hand (Release build): bench_manifest; each benchmark reports rows per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checksum/multihash.hpp"
#include "manifest_io/jsonl.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"
#include "support/manifest_rows.hpp"
#include "manifest/top_hash.hpp"

namespace {

using namespace zelto;
using zelto::manifest::Header;
using zelto::manifest::Row;
using zelto::manifest::Table;

using zelto::bench::kRows;
// Every benchmark here works on this same table; the row counters take it to hold kRows rows.
const Table& table() { return zelto::bench::manifest_table(); }

// Made once, on first use, by the same from_table and write steps that BM_WriteJsonl times; the
// read benchmarks parse it and the write benchmark takes its size as the bytes per write.
const std::string& jsonl_text() {
  static const std::string text = *manifest_io::write_jsonl_manifest(*manifest_io::JsonlManifest::from_table(table()));
  return text;
}

// Reports kRows times the iterations as a rate over the run's time; if kRows were 100,000, five
// iterations in 0.5 s would show 1,000,000 rows per second.
void rows_per_second(benchmark::State& state) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteJsonl(benchmark::State& state) {
  const Table& t = table();
  for (auto _ : state) {
    auto m = manifest_io::JsonlManifest::from_table(t);
    auto text = manifest_io::write_jsonl_manifest(*m);
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(jsonl_text().size()) * state.iterations());
  rows_per_second(state);
}

// Times the parse alone: the rows are neither converted to Row values nor hashed.
void BM_ReadJsonl(benchmark::State& state) {
  const std::string& text = jsonl_text();
  for (auto _ : state) {
    auto m = manifest_io::read_jsonl_manifest(text);
    if (!m || m->rows.size() != kRows) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(m->rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  rows_per_second(state);
}

// The browse flow's road: lines into header and rows, and the top hash over them.
void BM_ReadJsonlToRowsAndTopHash(benchmark::State& state) {
  const std::string& text = jsonl_text();
  for (auto _ : state) {
    auto m = manifest_io::read_jsonl_manifest(text);
    // Each iteration makes a fresh hasher, since finish takes it by move.
    auto hasher = zelto::manifest::TopHasher::create();
    (void)hasher->add_header(manifest_io::header_from_manifest_header(m->header));
    for (auto& j : m->rows) {
      // Moves each parsed row into its Row; the parsed manifest is read anew next iteration.
      auto r = manifest_io::row_from_jsonl_row(std::move(j));
      (void)hasher->add_row(*r);
    }
    auto hash = std::move(*hasher).finish();
    benchmark::DoNotOptimize(hash->data());
  }
  rows_per_second(state);
}

// Hashes the table as held in memory, with no text to read, beside the read-and-hash row above.
void BM_TopHash(benchmark::State& state) {
  const Table& t = table();
  for (auto _ : state) {
    auto hash = zelto::manifest::top_hash(t);
    benchmark::DoNotOptimize(hash->data());
  }
  rows_per_second(state);
}

BENCHMARK(BM_WriteJsonl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonlToRowsAndTopHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
