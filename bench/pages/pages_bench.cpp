// What the pages add to their status runs: load_page of an installed package of 1,000 files and of
// the packages list with 20 packages, against the loopback moto server, each beside the status
// runs that the load makes (the remote `latest` request and the walk that hashes every file).
// Google Benchmark prints the pairs one after the other; the ratio of a pair is what the page's
// gathering and rendering cost on top of the status.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/commands.hpp"
#include "app/model/model.hpp"
#include "core/log.hpp"
#include "desktop_fakes.hpp"
#include "lineage/lineage.hpp"
#include "package_seed.hpp"
#include "paths/paths.hpp"
#include "support/moto_bench.hpp"

namespace {

using namespace zelto;
using namespace zelto::desk;

constexpr int kBigFiles = 1'000;
constexpr int kListPackages = 20;
constexpr int kListFiles = 10;
const std::string kBucket = "bench-pages";

struct World {
  bench::MotoBench moto;
  std::filesystem::path root, home;
  zelto::testing::FakeOpener opener;
  zelto::testing::FakeDesktop desktop;
  std::unique_ptr<Model> model;
  std::unique_ptr<AppHandleLock> app;
  Globals globals{*Version::parse("0.9.3")};
  std::vector<model::InstalledPackageHandle> big;   // the package of 1,000 files
  std::vector<model::InstalledPackageHandle> list;  // every installed package, the big one included
  bool ready = false;
};

// Seeds `files` files of 1 KiB under `ns` and installs every one of them through the model.
bool install(World& w, const std::string& ns, int files) {
  zelto::testing::PackageSeed seed{kBucket, ns, {}, true, "bench"};
  for (int i = 0; i < files; ++i) {
    seed.files[fmt::format("d{}/f{:04}.bin", i % 20, i)] = std::string(1024, static_cast<char>('a' + i % 26));
  }
  std::string error;
  const auto seeded = zelto::testing::seed_package(*w.moto.moto, seed, &error);
  if (!seeded.is_object()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  auto uri = *uri::S3PackageUri::parse("zelto+s3://" + kBucket + "#package=" + ns + "@" +
                                       seeded["top_hash"].get<std::string>());
  auto handle = w.model->install_package(uri, std::nullopt);
  if (!handle) return false;
  std::vector<std::filesystem::path> paths;
  for (const auto& [path, content] : seed.files) paths.emplace_back(path);
  return w.model->install_paths(*handle, paths).has_value();
}

bool set_up(World& w) {
  if (!bench::start_moto_bench(w.moto, kBucket)) return false;
  w.root = w.moto.dir->path() / "data";
  w.home = w.moto.dir->path() / "home";
  std::filesystem::create_directories(w.root);
  w.desktop.profile = w.moto.dir->path();
  w.model = std::make_unique<Model>(w.root, w.opener);
  w.app = std::make_unique<AppHandleLock>(AppHandle{&w.desktop, &w.opener});
  storage::DiskStorage storage;
  if (!lineage::set_home(storage, lineage::DomainLineageIo{paths::lineage_file(w.root)}, w.home)) return false;
  log::set_level(log::Level::Warn);
  if (!install(w, "bench/big", kBigFiles)) return false;
  for (int i = 1; i < kListPackages; ++i) {
    if (!install(w, fmt::format("list/p{:02}", i), kListFiles)) return false;
  }
  auto big = w.model->get_installed_package(*Namespace::parse("bench/big"));
  auto all = w.model->get_installed_packages();
  if (!big || !*big || !all) return false;
  w.big.push_back(std::move(**big));
  w.list = std::move(*all);
  return w.list.size() == static_cast<std::size_t>(kListPackages);
}

World& world() {
  static World w;
  static const bool ready = set_up(w);
  w.ready = ready;
  return w;
}

void load(benchmark::State& state, const std::string& location) {
  World& w = world();
  if (!w.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    auto page = commands::load_page(*w.model, w.globals, *w.app, location);
    if (!page || page->find("zel-page-") == std::string::npos) {
      state.SkipWithError("the page did not load");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}

void statuses(benchmark::State& state, const std::vector<model::InstalledPackageHandle>& handles) {
  World& w = world();
  if (!w.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    for (const auto& handle : handles) {
      auto status = w.model->get_package_status(handle);
      if (!status) {
        state.SkipWithError("status failed");
        return;
      }
      benchmark::DoNotOptimize(status);
    }
  }
}

void BM_PackagePage1000Files(benchmark::State& state) {
  load(state, "zeltodesk://localhost/pages/installed-package.html#namespace=bench/big");
}
void BM_PackageStatusAlone1000Files(benchmark::State& state) { statuses(state, world().big); }
void BM_ListPage20Packages(benchmark::State& state) {
  load(state, "zeltodesk://localhost/pages/installed-packages-list.html");
}
void BM_ListStatusesAlone20Packages(benchmark::State& state) { statuses(state, world().list); }

BENCHMARK(BM_PackagePage1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageStatusAlone1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPage20Packages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListStatusesAlone20Packages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
