// Upload and download of a 256 MiB file to one loopback moto server: the library against the
// machine's AWS CLI (`aws s3 cp --endpoint-url`), side by side in one run. Prints both times and
// their ratio at the end. Run by hand: build/<dir>/bench/s3/bench_s3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "remote/s3.hpp"
#include "moto_fixture.hpp"
#include "real_network.hpp"
#include "support/moto_bench.hpp"

namespace {

using namespace zelto;
// 256 MiB, that is 268,435,456 bytes. The same figure sizes the source file, is passed to the
// upload, is reported as bytes processed, and is what the library download must add up to.
constexpr std::uint64_t kSize = 256ull * 1024 * 1024;
const std::string kBucket = "zelto-bench";

// Shared by all four benchmarks and filled once by setup before any of them runs. `seconds` is
// keyed "library upload", "aws download" and so on, and main reads it back to print the
// side-by-side lines.
struct World : zelto::bench::MotoBench {
  std::filesystem::path source;
  std::unique_ptr<remote::S3Remote> remote;
  std::map<std::string, double> seconds;
};
// Stays null until setup runs; every benchmark dereferences it, so none may run before main calls
// setup.
World* world = nullptr;

// Returns false when the moto server or bucket cannot be started. Otherwise it writes the 256 MiB
// source file into the bench folder and builds the library's remote rooted at that folder.
bool setup() {
  world = new World();
  if (!zelto::bench::start_moto_bench(*world, kBucket)) return false;
  world->source = world->dir->path() / "source.bin";
  zelto::bench::write_pseudo_random_file(world->source, kSize, 12345);
  world->remote = std::make_unique<remote::S3Remote>(world->dir->path(), zelto::testing::real_remote_options(true));
  return true;
}

// All four benchmarks use UseManualTime, so this reported time is the one Google Benchmark shows.
// A repeated name overwrites the earlier value, so the map keeps only the last measurement.
void record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  world->seconds[name] = s;
  state.SetIterationTime(s);
  state.SetBytesProcessed(static_cast<std::int64_t>(kSize));
}

void BM_LibraryUpload(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto up = remote::upload_file(*world->remote, std::nullopt, world->source,
                                          uri::S3Uri{kBucket, "library.bin", std::nullopt}, kSize);
    // A failed upload is marked skipped but still timed and recorded.
    if (!up) state.SkipWithError(up.error().message().c_str());
    record(state, "library upload", std::chrono::steady_clock::now() - start);
  }
}

void BM_LibraryDownload(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The object written by BM_LibraryUpload is read back as a stream of chunks through `first`.
    auto got = remote::get_object_stream(*world->remote, std::nullopt,
                                                 uri::S3Uri{kBucket, "library.bin", std::nullopt});
    if (!got) {
      state.SkipWithError(got.error().message().c_str());
      continue;
    }
    const auto target = world->dir->path() / "library.out";
    int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    std::uint64_t total = 0;
    for (;;) {
      auto chunk = got->first.next_chunk();
      if (!chunk) {
        state.SkipWithError(chunk.error().message().c_str());
        break;
      }
      // An empty chunk marks the end of the object.
      if (chunk->empty()) break;
      if (::write(fd, chunk->data(), chunk->size()) != static_cast<ssize_t>(chunk->size())) state.SkipWithError("write");
      total += chunk->size();
    }
    ::close(fd);
    // Catches a stream that ended early without an error, for example 268,000,000 bytes instead of
    // 268,435,456.
    if (total != kSize) state.SkipWithError("short download");
    record(state, "library download", std::chrono::steady_clock::now() - start);
  }
}

void BM_AwsCliUpload(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The path is single-quoted so the shell keeps it as one argument.
    const std::string cmd = "aws s3 cp --quiet --endpoint-url " + world->moto->endpoint() + " '" +
                            world->source.string() + "' s3://" + kBucket + "/cli.bin";
    if (zelto::testing::run_shell(cmd) != 0) state.SkipWithError("aws s3 cp failed");
    record(state, "aws upload", std::chrono::steady_clock::now() - start);
  }
}

void BM_AwsCliDownload(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string cmd = "aws s3 cp --quiet --endpoint-url " + world->moto->endpoint() + " s3://" + kBucket +
                            "/cli.bin '" + (world->dir->path() / "cli.out").string() + "'";
    if (zelto::testing::run_shell(cmd) != 0) state.SkipWithError("aws s3 cp failed");
    record(state, "aws download", std::chrono::steady_clock::now() - start);
  }
}

// Uploads are registered before downloads because each download reads the object its upload
// created. Each benchmark runs once, so each map entry holds a single time.
BENCHMARK(BM_LibraryUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwsCliUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwsCliDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Runs after Initialize has taken Google Benchmark's flags out of argv; on failure nothing is
  // measured.
  if (!setup()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n256 MiB against one loopback moto server:\n");
  for (const char* op : {"upload", "download"}) {
    // A benchmark left out by a filter has no entry, so operator[] gives 0. The `cli > 0` guard
    // then prints a ratio of 0; otherwise lib 3.0 s against cli 2.0 s prints 1.50.
    const double lib = world->seconds[std::string("library ") + op];
    const double cli = world->seconds[std::string("aws ") + op];
    std::printf("  %-8s  library %7.2f s   aws s3 cp %7.2f s   library/aws %.2f\n", op, lib, cli, cli > 0 ? lib / cli : 0.0);
  }
  delete world;
  return 0;
}
