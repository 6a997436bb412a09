// Manifests of 100,000 and 1,000,000 rows through the whole manifest path, side by side with
// DuckDB writing and reading the same rows (same six columns, Snappy, row groups of 1,024 rows,
// one thread) from its Node API (tests/interop/parquet/bench_duckdb.mjs). Each step is timed as a
// flow does it, five rounds each; the summary prints medians and the ratios:
//   Parquet write   a flow's rows (its row stream) -> manifest file named by its top hash
//                   (manifest_io::build_manifest, as install, commit, push and browse run it),
//                   the rows as they are held once read from a manifest; and the same for rows
//                   whose metadata was made in memory as JSON values (written out as text here)
//   Parquet read    manifest file -> Table, every row keyed by path (manifest_io::read_parquet_manifest)
//   JSON Lines write  Table -> JSON Lines bytes (JsonlManifest::from_table, write_jsonl_manifest,
//                   as the push flow makes them)
//   JSON Lines read   JSON Lines bytes -> Table with the top hash computed and checked
//   JSON Lines -> Parquet  the browse flow's conversion of a fetched JSON Lines manifest
//   codec only      the six columns already converted, for context
// and the peak memory of reading the 1,000,000-row manifest, measured in a child process.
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "checksum/multihash.hpp"
#include "manifest_io/build.hpp"
#include "manifest_io/jsonl.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "manifest_io/parquet_writer.hpp"
#include "parquet/reader.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"
#include "manifest/top_hash.hpp"
#include "support/manifest_rows.hpp"

namespace {

using namespace zelto;
using zelto::manifest::Header;
using zelto::manifest::Row;
using zelto::manifest::Table;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr std::size_t kSmall = 100'000;
constexpr std::size_t kLarge = 1'000'000;

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "zelto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// Per step and row count: the wall time of every round, in milliseconds.
std::map<std::string, std::vector<double>> times;
std::map<std::size_t, manifest_io::BuiltManifest> built;  // the file our write left, per row count
std::map<std::size_t, std::string> jsonl;                  // the JSON Lines text, per row count

std::string key(const std::string& step, std::size_t rows) { return step + "/" + std::to_string(rows); }

void record(benchmark::State& state, const std::string& step, std::size_t rows, Clock::duration took) {
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  times[key(step, rows)].push_back(ms);
  state.SetIterationTime(ms / 1000.0);
}

const manifest_io::BuiltManifest& our_manifest(std::size_t rows) {
  auto it = built.find(rows);
  if (it == built.end()) {
    storage::DiskStorage storage;
    const Table& t = bench::read_manifest_table(rows);
    auto made = manifest_io::build_manifest(storage, scratch(), scratch() / "ours", t.header(),
                                             manifest::RowStream::from_rows(bench::manifest_rows(t)));
    if (!made) {
      std::fprintf(stderr, "build failed: %s\n", made.error().message().c_str());
      std::abort();
    }
    it = built.emplace(rows, std::move(*made)).first;
  }
  return it->second;
}

const std::string& our_jsonl(std::size_t rows) {
  auto it = jsonl.find(rows);
  if (it == jsonl.end()) {
    auto m = manifest_io::JsonlManifest::from_table(bench::read_manifest_table(rows));
    it = jsonl.emplace(rows, *manifest_io::write_jsonl_manifest(*m)).first;
  }
  return it->second;
}

void parquet_write(benchmark::State& state, const Table& t, const std::string& step) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  storage::DiskStorage storage;
  for (auto _ : state) {
    auto stream = manifest::RowStream::from_rows(bench::manifest_rows(t));  // the flow's rows, untimed
    const auto start = Clock::now();
    auto made = manifest_io::build_manifest(storage, scratch(), scratch() / "ours", t.header(), std::move(stream));
    record(state, step, rows, Clock::now() - start);
    if (!made) {
      state.SkipWithError(made.error().message().c_str());
      return;
    }
    built.insert_or_assign(rows, std::move(*made));
  }
}

void BM_ParquetWrite(benchmark::State& state) {
  parquet_write(state, bench::read_manifest_table(static_cast<std::size_t>(state.range(0))), "parquet write");
}

void BM_ParquetWriteMadeRows(benchmark::State& state) {
  parquet_write(state, bench::manifest_table(static_cast<std::size_t>(state.range(0))), "parquet write, made rows");
}

void BM_ParquetRead(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const fs::path path = our_manifest(rows).path;
  storage::DiskStorage disk;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      auto t = manifest_io::read_parquet_manifest(disk, path);
      if (!t || t->size() != rows) {
        state.SkipWithError("read failed");
        return;
      }
      benchmark::DoNotOptimize(t);
    }
    record(state, "parquet read", rows, Clock::now() - start);
  }
}

void BM_JsonlWrite(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const Table& t = bench::read_manifest_table(rows);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto m = manifest_io::JsonlManifest::from_table(t);
    auto text = m ? manifest_io::write_jsonl_manifest(*m) : Result<std::string>(std::unexpected(m.error()));
    record(state, "jsonl write", rows, Clock::now() - start);
    if (!text) {
      state.SkipWithError(text.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(text->data());
  }
}

// Bytes -> the table they describe, trusted only once their top hash is the expected one.
Result<Table> read_jsonl_table(const std::string& text, const std::string& expected_hash) {
  auto m = ZELTO_TRY(manifest_io::read_jsonl_rows(text));
  auto hasher = ZELTO_TRY(manifest::TopHasher::create());
  ZELTO_TRY_VOID(hasher.add_header(m.header));
  for (const Row& row : m.rows) ZELTO_TRY_VOID(hasher.add_row(row));
  const std::string hash = ZELTO_TRY(std::move(hasher).finish());
  if (hash != expected_hash) return fail(Error::text(ErrorKind::ManifestPath, "Top hash mismatch"));
  return Table(std::move(m.header), std::move(m.rows));
}

void BM_JsonlRead(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const std::string& text = our_jsonl(rows);
  const std::string expected = our_manifest(rows).top_hash;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      auto t = read_jsonl_table(text, expected);
      if (!t || t->size() != rows) {
        state.SkipWithError(t ? "wrong row count" : t.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(t);
    }
    record(state, "jsonl read", rows, Clock::now() - start);
  }
}

// The browse flow's conversion: the lines, converted row by row, built into a Parquet manifest.
void BM_JsonlToParquet(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const std::string& text = our_jsonl(rows);
  const std::string expected = our_manifest(rows).top_hash;
  storage::DiskStorage storage;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto m = manifest_io::read_jsonl_rows(text);
    if (!m) {
      state.SkipWithError(m.error().message().c_str());
      return;
    }
    auto stream = manifest::RowStream::from_rows(std::move(m->rows));
    auto made = manifest_io::build_manifest(storage, scratch(), scratch() / "browse",
                                             std::move(m->header), std::move(stream));
    record(state, "jsonl to parquet", rows, Clock::now() - start);
    if (!made || made->top_hash != expected) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
}

void BM_CodecWrite(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  auto stream = bench::manifest_table(rows).records();
  auto batch = stream.next();
  auto cols = manifest_io::rows_to_columns(*batch).value();
  for (auto _ : state) {
    const auto start = Clock::now();
    parquet::MemorySink sink;
    parquet::WriterOptions options;
    options.max_row_group_rows = manifest_io::kParquetRowGroupRows;
    auto writer = parquet::FileWriter::open(sink, manifest_io::manifest_parquet_schema(), options).value();
    if (!writer->write(cols) || !writer->close()) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(sink.data().size());
    record(state, "codec write", rows, Clock::now() - start);
  }
}

void BM_CodecRead(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const fs::path path = our_manifest(rows).path;
  storage::DiskStorage storage;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto source = parquet::FileSource::open(storage, path).value();
    auto file = parquet::FileReader::open(std::move(source)).value();
    std::vector<std::size_t> leaves;
    for (const auto& f : file->schema().fields()) {
      if (f.leaf) leaves.push_back(*f.leaf);
    }
    parquet::BatchReader batches(*file, leaves, manifest_io::kParquetRowGroupRows);
    std::size_t got = 0;
    while (auto b = batches.next()) {
      if (!*b) break;
      got += (**b)[0].size();
    }
    if (got != rows + 1) state.SkipWithError("read failed");
    record(state, "codec read", rows, Clock::now() - start);
  }
}

void cases(benchmark::internal::Benchmark* b) {
  b->Arg(static_cast<std::int64_t>(kSmall))->Arg(static_cast<std::int64_t>(kLarge));
  b->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParquetWrite)->Apply(cases);
BENCHMARK(BM_ParquetWriteMadeRows)->Apply(cases);
BENCHMARK(BM_ParquetRead)->Apply(cases);
BENCHMARK(BM_JsonlWrite)->Apply(cases);
BENCHMARK(BM_JsonlRead)->Apply(cases);
BENCHMARK(BM_JsonlToParquet)->Apply(cases);
BENCHMARK(BM_CodecWrite)->Apply(cases);
BENCHMARK(BM_CodecRead)->Apply(cases);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> numbers_after(const std::string& json, const std::string& name) {
  std::vector<double> out;
  auto at = json.find("\"" + name + "\":[");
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

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  return ::pclose(pipe) == 0 ? out : std::string();
}

// ---- Peak memory of a read, in a process of its own.

constexpr std::string_view kPeakFlag = "--read-peak=";

// A "Vm..." line of /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Reads the manifest and prints what the process held before, at its peak and after the read,
// and the bytes of the decoded column values (texts, multihashes and sizes).
int read_peak(const fs::path& path) {
  storage::DiskStorage disk;
  const long before = status_kib("VmRSS");
  auto t = manifest_io::read_parquet_manifest(disk, path);
  const long peak = status_kib("VmHWM");
  const long after = status_kib("VmRSS");
  if (!t) return 1;
  std::uint64_t column_bytes = 0;
  for (const auto& [name, row] : t->rows()) {
    column_bytes += row.name.text().size() + row.place.size() + row.hash.to_bytes().size() + sizeof row.size;
    column_bytes += row.info_json()->size() + row.meta_json()->size();
  }
  std::printf("{\"before_kib\":[%ld],\"peak_kib\":[%ld],\"after_kib\":[%ld],\"column_bytes\":[%llu]}\n", before, peak,
              after, static_cast<unsigned long long>(column_bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(kPeakFlag)) {
    return read_peak(std::string(std::string_view(argv[1]).substr(kPeakFlag.size())));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  const auto interop = fs::path(ZELTO_SOURCE_DIR) / "tests/interop";
  const bool node = fs::exists(interop / "node_modules/@duckdb/node-api") &&
                    std::system("node --version >/dev/null 2>&1") == 0;
  auto med = [](const std::string& step, std::size_t rows) { return median(times[key(step, rows)]); };
  std::printf("\nManifest path, Snappy, row groups of 1,024 rows, one thread; medians of %d rounds, ms\n", kRounds);
  std::printf("%-24s %12s %12s %12s %12s\n", "", "write 100k", "read 100k", "write 1M", "read 1M");
  auto line = [](const char* label, double a, double b, double c, double d, const char* format) {
    std::printf("%-24s ", label);
    for (double x : {a, b, c, d}) std::printf(format, x);
    std::printf("\n");
  };
  const double pw = med("parquet write", kSmall), pr = med("parquet read", kSmall);
  const double pw1 = med("parquet write", kLarge), pr1 = med("parquet read", kLarge);
  const double jw = med("jsonl write", kSmall), jr = med("jsonl read", kSmall);
  const double jw1 = med("jsonl write", kLarge), jr1 = med("jsonl read", kLarge);
  line("ours, Parquet", pw, pr, pw1, pr1, "%12.1f ");
  std::printf("%-24s %12.1f %12s %12.1f\n", "ours, Parquet, made rows", med("parquet write, made rows", kSmall), "",
              med("parquet write, made rows", kLarge));
  line("ours, JSON Lines", jw, jr, jw1, jr1, "%12.1f ");
  line("ratio JSON Lines/Parquet", jw / pw, jr / pr, jw1 / pw1, jr1 / pr1, "%12.2f ");
  line("ours, codec only", med("codec write", kSmall), med("codec read", kSmall), med("codec write", kLarge),
       med("codec read", kLarge), "%12.1f ");
  std::printf("%-24s %12.1f %12s %12.1f\n", "JSON Lines -> Parquet", med("jsonl to parquet", kSmall), "",
              med("jsonl to parquet", kLarge));
  std::printf("%-24s %12.2f %12.2f   (1M / 100k; linear growth is 10)\n", "growth, Parquet", pw1 / pw, pr1 / pr);
  std::printf("%-24s %12.2f %12.2f %12.2f   (write, read, -> Parquet)\n", "growth, JSON Lines", jw1 / jw, jr1 / jr,
              med("jsonl to parquet", kLarge) / med("jsonl to parquet", kSmall));
  if (!node || built.empty()) {
    std::printf("DuckDB: Node or tests/interop's packages are missing; run scripts/install-deps\n");
  } else {
    std::map<std::size_t, std::pair<double, double>> duck;
    for (std::size_t rows : {kSmall, kLarge}) {
      const std::string cmd = "node '" + (interop / "parquet/bench_duckdb.mjs").string() + "' '" +
                              our_manifest(rows).path.string() + "' '" + scratch().string() + "' " +
                              std::to_string(kRounds) + " 1";
      const std::string json = run_capture(cmd);
      if (json.empty()) {
        std::printf("DuckDB run failed\n");
        break;
      }
      duck[rows] = {median(numbers_after(json, "write_ms")), median(numbers_after(json, "read_ms"))};
    }
    if (duck.size() == 2) {
      const auto [dw, dr] = duck[kSmall];
      const auto [dw1, dr1] = duck[kLarge];
      line("DuckDB, 1 thread", dw, dr, dw1, dr1, "%12.1f ");
      line("ratio ours/DuckDB", pw / dw, pr / dr, pw1 / dw1, pr1 / dr1, "%12.2f ");
      std::printf("%-24s %12.2f %12s %12.2f\n", "ratio made rows/DuckDB", med("parquet write, made rows", kSmall) / dw, "",
                  med("parquet write, made rows", kLarge) / dw1);
    }
  }

  // Peak memory of reading the 1,000,000-row manifest, in a fresh process.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string peak = run_capture("'" + self + "' '" + std::string(kPeakFlag) + our_manifest(kLarge).path.string() + "'");
  const auto before = numbers_after(peak, "before_kib"), at_peak = numbers_after(peak, "peak_kib"),
             after = numbers_after(peak, "after_kib"), columns = numbers_after(peak, "column_bytes");
  if (before.empty() || at_peak.empty() || after.empty() || columns.empty()) {
    std::printf("peak memory: the child read failed\n");
  } else {
    const double mib = 1024.0;
    const double peak_mib = (at_peak[0] - before[0]) / mib, table_mib = (after[0] - before[0]) / mib;
    const double column_mib = columns[0] / (1024.0 * 1024.0);
    std::printf("\nReading the 1,000,000-row manifest (%.1f MiB file):\n", static_cast<double>(fs::file_size(our_manifest(kLarge).path)) / (1024.0 * 1024.0));
    std::printf("  decoded column values        %8.1f MiB\n", column_mib);
    std::printf("  table held after the read    %8.1f MiB\n", table_mib);
    std::printf("  peak during the read         %8.1f MiB   (%.2f x the column values, %.2f x the table)\n", peak_mib,
                peak_mib / column_mib, peak_mib / table_mib);
  }
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  benchmark::Shutdown();
  return 0;
}
