// A 100,000-row manifest: writing and reading its JSON Lines form, and its top hash.
// Run by hand (Release build): bench_manifest; each benchmark reports rows per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checksum/multihash.hpp"
#include "io/manifest/jsonl.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"
#include "manifest/top_hash.hpp"

namespace {

using namespace zelto;
using zelto::manifest::Header;
using zelto::manifest::Row;
using zelto::manifest::Table;

constexpr std::size_t kRows = 100'000;

// Rows shaped like a real package: nested folders, S3 places with versions, chunked hashes,
// small system metadata and user metadata on every other row.
const Table& table() {
  static const Table t = [] {
    Header h;
    h.info = *json::parse(R"({"message":"benchmark","version":"v0","workflow":null})");
    h.meta = *json::parse(R"({"owner":"team","tags":["a","b"],"n":1.5})");
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      Row r;
      r.name = "data/part-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".csv";
      r.place = "s3://bench-bucket/" + r.name.text() + "?versionId=Xq2w" + std::to_string(i * 7919);
      r.size = 1024 + i * 13;
      std::vector<std::uint8_t> digest(32);
      for (std::size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<std::uint8_t>(i * 31 + b);
      r.hash = *checksum::Multihash::wrap(checksum::kSha256ChunkedCode, digest);
      r.info = json::Value::object();
      r.info["mtime"] = 1700000000 + i;
      r.info["source"] = "local";
      if (i % 2 == 0) {
        json::Value meta = json::Value::object();
        meta["row"] = i;
        meta["label"] = "sample \xc3\xa9";
        r.meta = std::move(meta);
      }
      rows.push_back(std::move(r));
    }
    return Table(std::move(h), std::move(rows));
  }();
  return t;
}

const std::string& jsonl_text() {
  static const std::string text = *io::manifest::write_jsonl_manifest(*io::manifest::JsonlManifest::from_table(table()));
  return text;
}

void rows_per_second(benchmark::State& state) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteJsonl(benchmark::State& state) {
  const Table& t = table();
  for (auto _ : state) {
    auto m = io::manifest::JsonlManifest::from_table(t);
    auto text = io::manifest::write_jsonl_manifest(*m);
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(jsonl_text().size()) * state.iterations());
  rows_per_second(state);
}

void BM_ReadJsonl(benchmark::State& state) {
  const std::string& text = jsonl_text();
  for (auto _ : state) {
    auto m = io::manifest::read_jsonl_manifest(text);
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
    auto m = io::manifest::read_jsonl_manifest(text);
    auto hasher = zelto::manifest::TopHasher::create();
    (void)hasher->add_header(io::manifest::header_from_manifest_header(m->header));
    for (auto& j : m->rows) {
      auto r = io::manifest::row_from_jsonl_row(std::move(j));
      (void)hasher->add_row(*r);
    }
    auto hash = std::move(*hasher).finish();
    benchmark::DoNotOptimize(hash->data());
  }
  rows_per_second(state);
}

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
