#pragma once
// Set-up that the S3 benchmarks share: one loopback moto server with its environment exported,
// a scratch folder, a bucket made through the machine's AWS CLI, and pseudo-random file contents.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "moto_fixture.hpp"

namespace zelto::bench {

struct MotoBench {
  std::unique_ptr<zelto::testing::MotoServer> moto;
  std::unique_ptr<zelto::testing::TempDir> dir;
};

// Starts the server and creates `bucket` with the AWS CLI; false (with a message) when either fails.
inline bool start_moto_bench(MotoBench& out, const std::string& bucket) {
  std::string error;
  out.moto = zelto::testing::MotoServer::start(&error);
  if (!out.moto) {
    std::fprintf(stderr, "moto did not start: %s\n", error.c_str());
    return false;
  }
  out.moto->export_environment();
  setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
  out.dir = std::make_unique<zelto::testing::TempDir>("zelto-bench-");
  if (zelto::testing::run_shell("aws s3api create-bucket --bucket " + bucket + " --endpoint-url " +
                                out.moto->endpoint() + " >/dev/null") != 0) {
    std::fprintf(stderr, "the AWS CLI could not create the bucket\n");
    return false;
  }
  return true;
}

// `size` bytes from a linear congruential generator seeded with `seed`: incompressible enough
// for transfer timings, and the same for every run.
inline void write_pseudo_random_file(const std::filesystem::path& p, std::uint64_t size, std::uint32_t seed) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string block(std::min<std::uint64_t>(size, 1 << 20), '\0');
  std::uint32_t x = seed;
  for (std::uint64_t written = 0; written < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    for (std::size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      block[i] = static_cast<char>(x >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
}

}  // namespace zelto::bench
