// Status of a working copy with no changes: 10,000 small files, and 1 GiB in four large files,
// on a pool of one thread and of four. Beside them, OpenSSL's single-core SHA-256 over memory,
// and the peer of the large files: four `openssl dgst -sha256` processes run at once over the
// same four files. Files per second are `items_per_second`, MB/s `bytes_per_second`; the summary
// prints "status 4 x 256 MiB on 4 cores R x four openssl dgst processes" for scripts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "support/working_copy.hpp"

namespace {

using namespace zelto;
using bench::run_status;
using bench::WorkingCopy;

WorkingCopy& small_files() {
  static WorkingCopy copy(10'000, 1024, false);
  return copy;
}

WorkingCopy& large_files() {
  static WorkingCopy copy(4, 256u << 20, true);
  return copy;
}

double g_small_one = 0, g_small_four = 0, g_large_four = 0;  // files per second

void BM_StatusSmallFiles(benchmark::State& state) {
  WorkPool pool(static_cast<std::size_t>(state.range(0)));
  const double rate = run_status(state, small_files(), pool);
  (state.range(0) == 1 ? g_small_one : g_small_four) = rate;
}
BENCHMARK(BM_StatusSmallFiles)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusLargeFiles(benchmark::State& state) {
  WorkPool pool(static_cast<std::size_t>(state.range(0)));
  const double rate = run_status(state, large_files(), pool);
  if (state.range(0) == 4) g_large_four = rate;
}
BENCHMARK(BM_StatusLargeFiles)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// OpenSSL's SHA-256 on one core over a buffer in memory: what a status run on one core cannot beat.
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

// The median seconds of three runs of four `openssl dgst -sha256` processes at once, one a file;
// 0 when they cannot run.
double four_openssl_dgst(const WorkingCopy& copy) {
  std::string command = "sh -c '";
  for (const auto& path : copy.paths) command += "openssl dgst -sha256 \"" + path.string() + "\" >/dev/null & ";
  command += "wait'";
  std::vector<double> seconds;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[1];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  if (g_small_one > 0 && g_small_four > 0) {
    std::printf("status of 10,000 small files: %.0f files/s on 1 thread, %.0f files/s on 4\n", g_small_one,
                g_small_four);
  }
  if (g_large_four > 0) {
    const WorkingCopy& copy = large_files();
    const double peer = four_openssl_dgst(copy);
    const double ours = static_cast<double>(copy.files) / g_large_four;  // seconds a run
    if (peer > 0) {
      std::printf("status of 4 x 256 MiB on 4 cores: %.0f ms; four openssl dgst -sha256 processes at once: %.0f ms\n",
                  ours * 1000, peer * 1000);
      std::printf("status 4 x 256 MiB on 4 cores %.2f x four openssl dgst processes\n", peer / ours);
    }
  }
  return 0;
}
