// Status of a working copy with no changes: 10,000 small files, and 1 GiB in four large files,
// beside OpenSSL's single-core SHA-256 over memory, the limit of a sequential status (every byte
// of every file is hashed once per run). Files per second are `items_per_second`, MB/s
// `bytes_per_second`.
#include <benchmark/benchmark.h>
#include <vector>

#include "checksum/checksum.hpp"
#include "support/working_copy.hpp"

namespace {

using namespace zelto;
using bench::run_status;
using bench::WorkingCopy;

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
