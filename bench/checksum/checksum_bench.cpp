// Hashing a 1 GiB file, plain and chunked, next to OpenSSL's EVP_Digest of the same bytes in
// memory. The file is written once into a temporary folder (ZELTO_BENCH_DIR overrides it) and
// then sits in the page cache, so the file rows measure our read-and-hash path, not the disk.
// Each file row reports `of_evp`: its throughput as a fraction of the in-memory row's. The
// chunked hash runs on a pool of one thread and of four; the four-thread figure is then set
// beside `openssl speed -evp sha256 -bytes 1048576` on one core, run here in the same process
// tree, in one line for scripts: "1 GiB on 4 cores R x openssl speed one core".
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "checksum/checksum.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileSize = std::size_t{1} << 30;

fs::path g_file;
std::vector<std::uint8_t> g_bytes;
double g_evp_bytes_per_second = 0;
double g_four_cores_bytes_per_second = 0;

void write_file() {
  const char* dir = std::getenv("ZELTO_BENCH_DIR");
  std::string tmpl = (fs::path(dir ? dir : fs::temp_directory_path().c_str()) / "zelto-bench-XXXXXX").string();
  g_file = fs::path(::mkdtemp(tmpl.data())) / "1gib.bin";
  g_bytes.resize(kFileSize);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i < kFileSize; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(g_bytes.data() + i, &v, 8);
  }
  std::ofstream out(g_file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(g_bytes.data()), static_cast<std::streamsize>(g_bytes.size()));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EvpDigestInMemory(benchmark::State& state) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  double elapsed = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (EVP_Digest(g_bytes.data(), g_bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
    }
    elapsed += seconds_since(start);
    benchmark::DoNotOptimize(md);
  }
  g_evp_bytes_per_second = static_cast<double>(kFileSize) * static_cast<double>(state.iterations()) / elapsed;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

double hash_file_rate(benchmark::State& state, std::size_t threads, bool chunked) {
  double elapsed = 0;
  zelto::storage::DiskStorage storage;
  zelto::WorkPool pool(threads);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto mh = chunked ? zelto::checksum::hash_file_sha256_chunked(storage, g_file, pool)
                      : zelto::checksum::hash_file_sha256(storage, g_file);
    elapsed += seconds_since(start);
    if (!mh) state.SkipWithError(mh.error().message().c_str());
    benchmark::DoNotOptimize(mh);
  }
  double rate = static_cast<double>(kFileSize) * static_cast<double>(state.iterations()) / elapsed;
  if (g_evp_bytes_per_second > 0) state.counters["of_evp"] = rate / g_evp_bytes_per_second;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  return rate;
}

void BM_HashFileSha256(benchmark::State& state) { hash_file_rate(state, 1, false); }
void BM_HashFileSha256Chunked(benchmark::State& state) { hash_file_rate(state, 1, true); }
void BM_HashFileSha256ChunkedFourCores(benchmark::State& state) {
  g_four_cores_bytes_per_second = hash_file_rate(state, 4, true);
}

// Bytes per second of `openssl speed -evp sha256 -bytes 1048576` (one core), 0 when it cannot run.
double openssl_speed_one_core() {
  FILE* pipe = ::popen("openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null", "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double kilobytes = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strncmp(line, "sha256", 6) == 0) kilobytes = std::strtod(line + 6, nullptr);
  }
  return ::pclose(pipe) == 0 ? kilobytes * 1000 : 0;
}

}  // namespace

BENCHMARK(BM_EvpDigestInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HashFileSha256)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HashFileSha256Chunked)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HashFileSha256ChunkedFourCores)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  write_file();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double peer = openssl_speed_one_core();
  if (peer > 0 && g_four_cores_bytes_per_second > 0) {
    std::printf("\nopenssl speed -evp sha256 -bytes 1048576, one core: %.0f MB/s; ours, 1 GiB on 4 cores: %.0f MB/s\n",
                peer / 1e6, g_four_cores_bytes_per_second / 1e6);
    std::printf("1 GiB on 4 cores %.2f x openssl speed one core\n", g_four_cores_bytes_per_second / peer);
  } else {
    std::printf("\n1 GiB on 4 cores: not measured (openssl speed did not run, or the four-core row was filtered out)\n");
  }
  std::error_code ec;
  fs::remove_all(g_file.parent_path(), ec);
  return 0;
}
