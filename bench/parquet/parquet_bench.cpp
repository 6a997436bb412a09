// A 100,000-row manifest written and read by our Parquet writer and reader, side by side with
// DuckDB writing and reading the same rows (Snappy, row groups of 1,024 rows) from its Node API
// (tests/interop/parquet/bench_duckdb.mjs). Prints both times and their ratio.
// Run by hand (Release build): bench_parquet. The DuckDB side needs Node and tests/interop's
// packages (scripts/install-deps); without them only our times are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

#include <map>
#include <thread>

#include "checksum/multihash.hpp"
#include "io/manifest/build.hpp"
#include "io/manifest/parquet_writer.hpp"
#include "io/parquet/reader.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"
#include "support/manifest_rows.hpp"

namespace {

using namespace zelto;
using zelto::manifest::Header;
using zelto::manifest::Row;
using zelto::manifest::Table;

using zelto::bench::kRows;
const Table& table() { return zelto::bench::manifest_table(); }

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::filesystem::path last_manifest;

// Our write: the build procedure (top hash included), from the table's row stream to the file in place.
void BM_OurWrite(benchmark::State& state) {
  io::storage::DiskStorage storage;
  const Table& t = table();
  for (auto _ : state) {
    auto built = io::manifest::build_manifest(storage, scratch(), scratch() / "ours", t.header(), t.records());
    if (!built) {
      state.SkipWithError(built.error().message().c_str());
      return;
    }
    last_manifest = built->path;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// Our read: the file back into a Table (JSON texts parsed, rows keyed by path).
void BM_OurRead(benchmark::State& state) {
  for (auto _ : state) {
    auto t = Table::read_parquet(last_manifest);
    if (!t || t->size() != kRows) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// The codec alone, for context: the six columns already converted, no JSON, no top hash, no table.
void BM_CodecWrite(benchmark::State& state) {
  auto rows = table().records().next();
  auto cols = io::parquet::rows_to_columns(*rows).value();
  for (auto _ : state) {
    io::parquet::MemorySink sink;
    io::parquet::WriterOptions options;
    options.max_row_group_rows = 1024;
    auto writer = io::parquet::FileWriter::open(sink, io::manifest::manifest_parquet_schema(), options).value();
    if (!writer->write(cols) || !writer->close()) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(sink.data().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_CodecRead(benchmark::State& state) {
  for (auto _ : state) {
    auto source = io::parquet::FileSource::open(last_manifest).value();
    auto file = io::parquet::FileReader::open(std::move(source)).value();
    auto cols = io::parquet::read_all(*file);
    if (!cols) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(cols);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_OurWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OurRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CodecWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CodecRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps each benchmark's mean wall time per iteration, in milliseconds.
class Capture : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> numbers_after(const std::string& json, const std::string& key) {
  std::vector<double> out;
  auto at = json.find("\"" + key + "\":[");
  if (at == std::string::npos) return out;
  at = json.find('[', at) + 1;
  auto end = json.find(']', at);
  std::string list = json.substr(at, end - at);
  for (std::size_t p = 0; p < list.size();) {
    auto comma = list.find(',', p);
    out.push_back(std::stod(list.substr(p, comma - p)));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Capture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double our_write = reporter.ms["BM_OurWrite/iterations:5"];
  const double our_read = reporter.ms["BM_OurRead/iterations:5"];

  const auto interop = std::filesystem::path(ZELTO_SOURCE_DIR) / "tests/interop";
  const bool node = std::filesystem::exists(interop / "node_modules/@duckdb/node-api") &&
                    std::system("node --version >/dev/null 2>&1") == 0;
  std::printf("\n%zu-row manifest, Snappy, row groups of 1,024 rows (ours: mean of 5 runs; DuckDB: median of 5)\n", kRows);
  std::printf("%-34s %10s %10s\n", "", "write ms", "read ms");
  std::printf("%-34s %10.1f %10.1f\n", "ours", our_write, our_read);
  std::printf("%-34s %10.1f %10.1f\n", "ours, codec only", reporter.ms["BM_CodecWrite/iterations:5"],
              reporter.ms["BM_CodecRead/iterations:5"]);
  if (!node || last_manifest.empty()) {
    std::printf("DuckDB: Node or tests/interop's packages are missing; run scripts/install-deps\n");
  } else {
    for (const char* threads : {"1", "0"}) {
      auto out = scratch() / "duckdb.json";
      std::string cmd = "node '" + (interop / "parquet/bench_duckdb.mjs").string() + "' '" + last_manifest.string() + "' '" +
                        scratch().string() + "' 5 " + (std::string(threads) == "0" ? std::to_string(std::thread::hardware_concurrency()) : threads) +
                        " > '" + out.string() + "'";
      if (std::system(cmd.c_str()) != 0) {
        std::printf("DuckDB run failed\n");
        break;
      }
      std::ifstream in(out);
      std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      double w = median(numbers_after(json, "write_ms"));
      double r = median(numbers_after(json, "read_ms"));
      std::string label = std::string("DuckDB, ") + (std::string(threads) == "1" ? "1 thread" : "all threads");
      std::printf("%-34s %10.1f %10.1f\n", label.c_str(), w, r);
      std::printf("%-34s %10.2f %10.2f\n", ("ratio ours / " + label).c_str(), our_write / w, our_read / r);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  benchmark::Shutdown();
  return 0;
}
