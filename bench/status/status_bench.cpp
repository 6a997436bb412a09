// Status of a working copy with no changes: 10,000 small files, and 1 GiB in four large files,
// beside OpenSSL's single-core SHA-256 over memory, the limit of a sequential status (every byte
// of every file is hashed once per run). Files per second are `items_per_second`, MB/s
// `bytes_per_second`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "core/log.hpp"
#include "flow/status.hpp"

namespace {

using namespace zelto;

class MemoryReader final : public checksum::Reader {
 public:
  explicit MemoryReader(const std::string& bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// A working copy on disk whose lineage and installed manifest list every file, unchanged.
struct WorkingCopy {
  std::filesystem::path dir;
  lineage::PackageLineage lineage;
  manifest::Table table;
  std::uint64_t bytes = 0;
  std::size_t files = 0;

  WorkingCopy(std::size_t count, std::size_t size, bool chunked) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-bench-status-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    std::mt19937_64 random(42);
    std::vector<manifest::Row> rows;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j + 8 <= content.size(); j += 8) {
        const auto v = random();
        std::memcpy(content.data() + j, &v, 8);
      }
      const std::string name = "d" + std::to_string(i % 100) + "/f" + std::to_string(i);
      std::filesystem::create_directories(dir / ("d" + std::to_string(i % 100)));
      std::ofstream(dir / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      MemoryReader reader(content);
      manifest::Row row;
      row.name = name;
      row.size = content.size();
      row.hash = chunked ? *checksum::hash_sha256_chunked(reader, content.size()) : *checksum::hash_sha256(reader);
      row.info = json::Value::object();
      lineage.paths.emplace(row.name, lineage::PathState{UtcTime{}, row.hash});
      rows.push_back(std::move(row));
      bytes += content.size();
    }
    files = count;
    table = manifest::Table(manifest::Header{json::Value::object(), std::nullopt}, std::move(rows));
  }
  ~WorkingCopy() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void run_status(benchmark::State& state, WorkingCopy& copy) {
  log::set_level(log::Level::Warn);
  io::storage::DiskStorage storage;
  for (auto _ : state) {
    auto result = flow::status(copy.lineage, storage, copy.table, copy.dir);
    if (!result || !result->second.changes.empty()) {
      state.SkipWithError("status failed or found changes");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * copy.files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.bytes));
}

void BM_StatusSmallFiles(benchmark::State& state) {
  static WorkingCopy copy(10'000, 1024, false);
  run_status(state, copy);
}
BENCHMARK(BM_StatusSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusLargeFiles(benchmark::State& state) {
  static WorkingCopy copy(4, 256u << 20, true);
  run_status(state, copy);
}
BENCHMARK(BM_StatusLargeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// OpenSSL's SHA-256 on one core over a buffer in memory: what a status run cannot beat.
void BM_OpenSslSha256(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(64u << 20, 0x5a);
  for (auto _ : state) {
    auto sha = checksum::Sha256::create();
    for (std::size_t at = 0; at < buffer.size(); at += checksum::kReadBlockSize) {
      (void)sha->update(std::span<const std::uint8_t>(buffer).subspan(at, checksum::kReadBlockSize));
    }
    benchmark::DoNotOptimize(sha->finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
