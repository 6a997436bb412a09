#pragma once
// A working copy on disk for the benchmarks: random files whose lineage and installed manifest
// list every file, unchanged, so a status run finds no change; and the timed status run over it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "core/log.hpp"
#include "core/work_pool.hpp"
#include "flow/status.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"

namespace zelto::bench {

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

// `count` files of `size` bytes in 100 folders ("d<i % 100>/f<i>"), hashed plainly or chunked.
struct WorkingCopy {
  std::filesystem::path dir;
  lineage::PackageLineage lineage;
  manifest::Table table;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  std::vector<std::filesystem::path> paths;  // every file, in the order made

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
      paths.push_back(dir / name);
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

// Status runs of `copy` on `pool`, failing the benchmark if one fails or finds a change; the
// files per second.
inline double run_status(benchmark::State& state, WorkingCopy& copy, WorkPool& pool = WorkPool::shared()) {
  log::set_level(log::Level::Warn);
  storage::DiskStorage storage;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = flow::status(copy.lineage, storage, copy.table, copy.dir, {}, pool);
    if (!result || !result->second.changes.empty()) {
      state.SkipWithError("status failed or found changes");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * copy.files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.bytes));
  return static_cast<double>(state.iterations() * copy.files) / seconds;
}

}  // namespace zelto::bench
