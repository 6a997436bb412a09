// Pull and reset to latest of an installed package against one loopback moto server, each entered
// as the program enters it (InstalledPackageHandle::pull, InstalledPackageHandle::reset_to_latest),
// in four cases:
//   pull,  256 MiB file changes   r1 -> r2 where big.bin and one small file differ
//   pull,  256 MiB file stays     r1 -> r2 where only one small file differs
//   reset, 256 MiB file changes   the same two packages, the working copy clean at r1
//   reset, 256 MiB file stays
// Each revision holds big.bin (256 MiB) and eight small files of 4 KiB in two folders. The set-up
// writes both packages once, by commit and push through the handle: an empty first revision seeded
// by another client, then r1 and r2, so `latest` names r2.
//
// What is timed is the local work of the flow: looking at and hashing the working files (the pull's
// status run included), staging a checked copy of each file that changes, the swap and data.json.
// So each round, untimed, starts from a fresh data root whose object store already holds every
// object of both revisions (hard links to the objects that the set-up's commits stored), installs
// r1 with every path (copied out of that store, nothing downloaded) and caches r2's manifest. The
// timed call then only reads the `latest` tag from the server; the requests it made are counted and
// printed, so a flow that starts fetching objects shows. The files were all written just before,
// so they are read from the page cache, alike in every round and case.
//
// The rounds are interleaved: round 1 runs the four cases, then round 2 the four, and so on, so a
// slow spell of the machine falls on every case alike. After Google Benchmark's table the summary
// prints each case's median, lowest and highest time.
// The median of what each timed call read (read calls, page cache included) is printed beside.
// Run by hand (Release build): build/release/bench/pull_reset/bench_pull_reset
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/local_domain.hpp"
#include "core/log.hpp"
#include "flow/install_paths.hpp"
#include "lineage/lineage.hpp"
#include "moto_fixture.hpp"
#include "paths/paths.hpp"
#include "support/moto_bench.hpp"

namespace {

using namespace zelto;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kBucket = "zelto-bench-pull-reset";
constexpr int kRounds = 7;
constexpr std::uint64_t kBig = 256ull << 20;
constexpr std::uint64_t kSmall = 4096;
constexpr int kSmallFiles = 8;

enum class Flow { Pull, Reset };

struct Package {
  Namespace ns;
  bool big_changes = false;
  uri::ManifestUri r1, r2;
};

struct Case {
  std::string name;
  Flow flow;
  std::size_t package;  // index into World::packages
};

struct World : zelto::bench::MotoBench {
  std::vector<Package> packages;
  std::vector<Case> cases;
  fs::path objects;                                 // the set-up's object store: every object of every revision
  std::map<std::string, std::vector<double>> ms;    // case -> the time of each round
  std::map<std::string, std::vector<int>> requests;  // case -> the library's requests in each timed call
  std::map<std::string, std::vector<double>> read_mib;  // case -> what the timed call read, MiB
};
World* world = nullptr;

// The files of a revision, written into `folder`: r2 changes small file 0, and big.bin when asked.
void write_revision(const fs::path& folder, int revision, bool big_changes) {
  const std::uint32_t big_seed = big_changes ? static_cast<std::uint32_t>(revision) : 1u;
  zelto::bench::write_pseudo_random_file(folder / "big.bin", kBig, big_seed);
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::uint32_t seed = static_cast<std::uint32_t>(100 + i) + (i == 0 ? static_cast<std::uint32_t>(revision) * 1000 : 0);
    zelto::bench::write_pseudo_random_file(folder / ("d" + std::to_string(i % 2)) / ("s" + std::to_string(i) + ".bin"),
                                           kSmall, seed);
  }
}

// Commits what the working folder holds and pushes it; the pushed revision.
Result<uri::ManifestUri> commit_and_push(const api::InstalledPackageHandle& handle, const std::string& message) {
  ZELTO_TRY(handle.commit(message, std::nullopt, std::nullopt));
  return ZELTO_TRY(handle.push()).remote;
}

Result<fs::path> working_folder(const api::InstalledPackageHandle& handle) {
  auto [folder, lineage] = ZELTO_TRY(lineage::read_package_lineage(handle.storage(), handle.lineage()));
  return folder;
}

// Writes r1 and r2 of `p` into the bucket from the set-up's data root.
bool make_revisions(const api::LocalDomain& domain, Package& p) {
  const auto seeded = world->moto->seed(
      {{"bucket", kBucket}, {"namespace", p.ns.to_string()}, {"message", "empty"}, {"files", json::object()}});
  if (!seeded.is_object()) return false;
  auto handle = domain.install_package(uri::ManifestUri{std::nullopt, kBucket, p.ns, seeded["top_hash"].get<std::string>()});
  auto folder = handle ? working_folder(*handle) : Result<fs::path>(std::unexpected(handle.error()));
  if (!folder) {
    std::fprintf(stderr, "install of the empty revision failed: %s\n", folder.error().message().c_str());
    return false;
  }
  for (int revision : {1, 2}) {
    write_revision(*folder, revision, p.big_changes);
    auto pushed = commit_and_push(*handle, "r" + std::to_string(revision));
    if (!pushed) {
      std::fprintf(stderr, "push of r%d failed: %s\n", revision, pushed.error().message().c_str());
      return false;
    }
    (revision == 1 ? p.r1 : p.r2) = *pushed;
  }
  return true;
}

bool setup() {
  world = new World();
  if (!zelto::bench::start_moto_bench(*world, kBucket)) return false;
  log::set_level(log::Level::Warn);
  const fs::path root = world->dir->path() / "setup" / "data";
  fs::create_directories(root);
  api::LocalDomain domain(root);
  if (!domain.set_home(world->dir->path() / "setup" / "home")) return false;
  world->packages = {Package{{"bench", "changes"}, true, {}, {}}, Package{{"bench", "stays"}, false, {}, {}}};
  for (Package& p : world->packages) {
    if (!make_revisions(domain, p)) return false;
  }
  world->objects = paths::objects_dir(root);
  world->cases = {{"pull, 256 MiB file changes", Flow::Pull, 0},
                  {"pull, 256 MiB file stays", Flow::Pull, 1},
                  {"reset, 256 MiB file changes", Flow::Reset, 0},
                  {"reset, 256 MiB file stays", Flow::Reset, 1}};
  return true;
}

// A data root of one round: its object store holds every object already, r1 is installed with all
// its paths and r2's manifest is cached.
struct Round {
  std::unique_ptr<zelto::testing::TempDir> dir = std::make_unique<zelto::testing::TempDir>("zelto-bench-");
  fs::path root = dir->path() / "data";
  std::unique_ptr<api::LocalDomain> domain;

  Result<api::InstalledPackageHandle> prepare(const Package& p) {
    const fs::path objects = paths::objects_dir(root);
    fs::create_directories(objects);
    for (const auto& entry : fs::directory_iterator(world->objects)) {
      if (!entry.is_regular_file()) continue;
      std::error_code ec;
      fs::create_hard_link(entry.path(), objects / entry.path().filename(), ec);
      if (ec) fs::copy_file(entry.path(), objects / entry.path().filename());
    }
    domain = std::make_unique<api::LocalDomain>(root);
    ZELTO_TRY(domain->set_home(dir->path() / "home"));
    auto handle = ZELTO_TRY(domain->install_package(p.r1));
    // Every path of r1, as the program installs chosen paths.
    auto [folder, lineage] = ZELTO_TRY(lineage::read_package_lineage(handle.storage(), handle.lineage()));
    const auto manifest = ZELTO_TRY(handle.read_manifest());
    std::vector<manifest::LogicalPath> all;
    for (const auto& [path, row] : manifest.rows()) all.push_back(path);
    lineage = ZELTO_TRY(flow::install_paths(std::move(lineage), folder, p.ns, manifest, root, handle.storage(),
                                            handle.remote(), all));
    ZELTO_TRY(lineage::write_package_lineage(handle.storage(), handle.lineage(), std::move(lineage)));
    ZELTO_TRY(domain->browse(p.r2));
    return handle;
  }

  // Whether the package now stands at r2 with every installed path holding r2's content.
  Result<bool> at_revision(const api::InstalledPackageHandle& handle, const Package& p) {
    auto [folder, lineage] = ZELTO_TRY(lineage::read_package_lineage(handle.storage(), handle.lineage()));
    const auto manifest = ZELTO_TRY(domain->browse(p.r2));
    if (lineage.remote.hash != p.r2.hash || lineage.paths.size() != manifest.rows().size()) return false;
    for (const auto& [path, row] : manifest.rows()) {
      const auto it = lineage.paths.find(path);
      if (it == lineage.paths.end() || it->second.hash != row.hash) return false;
      std::error_code ec;
      if (fs::file_size(folder / path.text(), ec) != row.size || ec) return false;
    }
    return true;
  }
};

// The bytes this process has read so far through read calls, page cache included (/proc/self/io's
// rchar): what a flow reads of the files shows whether it hashes a file it replaces anyway.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void BM_Case(benchmark::State& state, std::size_t index) {
  const Case& c = world->cases[index];
  const Package& p = world->packages[c.package];
  for (auto _ : state) {
    Round round;
    auto handle = round.prepare(p);
    if (!handle) {
      state.SkipWithError(("set-up failed: " + handle.error().message()).c_str());
      break;
    }
    world->moto->reset();
    const std::uint64_t read_before = bytes_read();
    const auto start = Clock::now();
    auto done = c.flow == Flow::Pull ? handle->pull() : handle->reset_to_latest();
    const auto took = Clock::now() - start;
    const double read = static_cast<double>(bytes_read() - read_before) / (1 << 20);
    const int requests = static_cast<int>(world->moto->library_requests().size());
    if (!done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
    auto moved = round.at_revision(*handle, p);
    if (!moved || !*moved) {
      state.SkipWithError("the package is not at the latest revision after the flow");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    world->ms[c.name].push_back(ms);
    world->requests[c.name].push_back(requests);
    world->read_mib[c.name].push_back(read);
    state.SetIterationTime(ms / 1000.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(kBig + kSmallFiles * kSmall));
    state.counters["requests"] = requests;
    state.counters["read_MiB"] = read;
    state.SetLabel(c.name);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) return 1;
  for (int round = 1; round <= kRounds; ++round) {
    for (std::size_t i = 0; i < world->cases.size(); ++i) {
      const std::string name = std::string(world->cases[i].flow == Flow::Pull ? "BM_Pull" : "BM_Reset") +
                               (world->packages[world->cases[i].package].big_changes ? "BigChanges" : "BigStays") +
                               "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(name.c_str(), BM_Case, i)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nThrough the installed-package handle, one loopback moto server, objects already stored; %d interleaved "
              "rounds, ms\n",
              kRounds);
  std::printf("  %-28s %10s %10s %10s %10s   %s\n", "", "median", "lowest", "highest", "read MiB", "requests");
  for (const Case& c : world->cases) {
    const auto& v = world->ms[c.name];
    if (v.empty()) continue;
    const auto& r = world->requests[c.name];
    std::printf("  %-28s %10.1f %10.1f %10.1f %10.1f   %d to %d\n", c.name.c_str(), median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                median(world->read_mib[c.name]), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
  }
  delete world;
  return 0;
}
