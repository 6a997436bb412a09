// Push and install of a package against one loopback moto server, side by side in one run with
// the machine's AWS CLI copying the same files (`aws s3 cp --recursive --endpoint-url`):
//   - 1,000 small files (1 KiB each, in 10 folders);
//   - one file of 256 MiB.
// The push is timed from the committed package to the certified revision (files, both manifests,
// tags); the install from an empty data root to the files in the working folder (manifest,
// downloads into the object store, copies, data.json). The install is also set beside boto3
// fetching the same objects one after the other on one client (get_object_loop.py), the limit of
// an install that fetches one object at a time, and its flushes to disk (fsync of a file or of a
// folder) are counted. Prints the times, ratios and flush counts at the end.
// Run by hand: build/<dir>/bench/push/bench_push
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "faulty_storage.hpp"
#include "flow/commit.hpp"
#include "flow/install_package.hpp"
#include "flow/install_paths.hpp"
#include "flow/push.hpp"
#include "flow/status.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "remote/s3.hpp"
#include "lineage/lineage.hpp"
#include "moto_fixture.hpp"
#include "paths/paths.hpp"
#include "real_network.hpp"
#include "support/moto_bench.hpp"
#include "uri/s3.hpp"

namespace {

using namespace zelto;
namespace fs = std::filesystem;
using nlohmann::json;

// The same bucket holds the library's packages and, under cli/<case name>/, the AWS CLI's plain
// copies of each case's files.
const std::string kBucket = "zelto-bench-push";

// One set of files, pushed and installed under its own namespace; index 0 is the small files and
// index 1 the big file, as the benchmarks' Arg values select them.
struct Case {
  std::string name;
  Namespace ns;
  fs::path source;  // the files, as the working folder will hold them
  // Total size of the source files, set by setup and reported per iteration as bytes processed.
  std::uint64_t bytes = 0;
};

// A fresh data root and home in a new temporary folder for one run, so every push or install
// starts with no cached objects or manifests.
struct Root {
  // Declared first because root and home are built from its path, and members are initialised in
  // declaration order.
  std::unique_ptr<zelto::testing::TempDir> dir = std::make_unique<zelto::testing::TempDir>("zelto-bench-");
  fs::path root = dir->path() / "data";
  fs::path home = dir->path() / "home";
  zelto::testing::FaultyStorage storage;  // the disk, with every primitive call counted
  std::unique_ptr<remote::S3Remote> remote;
  // Makes the data folder, records the home in the domain lineage, then builds the S3 remote over
  // the root.
  Root() {
    fs::create_directories(root);
    (void)lineage::set_home(storage, io(), home);
    remote = std::make_unique<remote::S3Remote>(root, zelto::testing::real_remote_options(true));
  }
  // The domain lineage file under this root; io().package(ns) gives the lineage of one installed
  // package.
  lineage::DomainLineageIo io() const { return {paths::lineage_file(root)}; }
};

// Shared by all benchmarks: pushed is filled by BM_LibraryPush and read by BM_LibraryInstall, and
// objects is filled by BM_LibraryInstall and read by BM_Boto3GetLoop.
struct World : zelto::bench::MotoBench {
  std::vector<Case> cases;
  std::map<std::string, std::string> pushed;  // case -> pushed hash
  std::map<std::string, std::vector<uri::S3Uri>> objects;  // case -> the S3 places its install fetched
  // Keyed by "library push <case>", "aws upload <case>" and so on; one value per key, the last
  // run's, read by the summary in main.
  std::map<std::string, double> seconds;
  std::map<std::string, std::pair<int, int>> flushes;  // case -> fsyncs of files, of folders
};
World* world = nullptr;

using zelto::bench::write_pseudo_random_file;

// True only when the command exits with status 0.
bool shell(const std::string& cmd) { return zelto::testing::run_shell(cmd) == 0; }

// Starts the moto server, then writes each case's source files once; every benchmark copies or
// uploads from them.
bool setup() {
  world = new World();
  if (!zelto::bench::start_moto_bench(*world, kBucket)) return false;
  Case small{"1000 small files", {"bench", "small"}, world->dir->path() / "small"};
  // Folder d(i % 10), so d0 to d9 hold 100 files each; seed i + 1 gives every file different
  // content.
  for (int i = 0; i < 1000; ++i) {
    write_pseudo_random_file(small.source / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin"), 1024,
               static_cast<std::uint32_t>(i + 1));
  }
  // 1000 × 1024 = 1,024,000 bytes.
  small.bytes = 1000 * 1024;
  Case big{"one 256 MiB file", {"bench", "big"}, world->dir->path() / "big"};
  // 256 << 20 = 268,435,456 bytes.
  big.bytes = 256ull << 20;
  write_pseudo_random_file(big.source / "big.bin", big.bytes, 12345);
  world->cases = {small, big};
  return true;
}

// An empty first revision written by another client, so the push uploads every file.
std::string seed_empty(const Namespace& ns) {
  // The fixture writes the revision straight into the bucket; its top hash names the base
  // revision, and "" on failure is what BM_LibraryPush checks for.
  const auto seeded = world->moto->seed(
      {{"bucket", kBucket}, {"namespace", ns.to_string()}, {"message", "empty"}, {"files", json::object()}});
  return seeded.is_object() ? seeded["top_hash"].get<std::string>() : "";
}

// Installs the manifest of uri into a fresh root and, with with_paths, every path of it into the
// working folder; places, when given, gets the S3 place of each manifest row.
Result<void> install(Root& r, const uri::ManifestUri& uri, bool with_paths, std::vector<uri::S3Uri>* places = nullptr) {
  // Cache folders for the bucket and package folders for the namespace come first, before the
  // lineage write and downloads that use them.
  ZELTO_TRY_VOID(paths::create_cache_dirs(r.storage, r.root, uri.bucket));
  ZELTO_TRY_VOID(paths::create_package_dirs(r.storage, r.root, r.home, uri.namespace_));
  auto domain = ZELTO_TRY(lineage::read_domain_lineage(r.storage, r.io()));
  // The domain lineage is read, updated by the install and written back, so the package is
  // recorded before its paths are installed.
  domain = ZELTO_TRY(flow::install_package(std::move(domain), r.root, r.storage, *r.remote, uri));
  ZELTO_TRY_VOID(lineage::write_domain_lineage(r.storage, r.io(), domain));
  // The push set-up only needs the manifest and an empty working folder.
  if (!with_paths) return {};
  auto manifest = ZELTO_TRY(manifest_io::read_parquet_manifest(
      r.storage, ZELTO_TRY(paths::installed_manifest_path(r.root, uri.namespace_, uri.hash))));
  std::vector<manifest::LogicalPath> all;
  for (const auto& [path, row] : manifest.rows()) all.push_back(path);
  if (places) {
    // Each row's place must parse as an S3 URI; one that does not ends the install with that
    // error.
    for (const auto& [path, row] : manifest.rows()) places->push_back(ZELTO_TRY(uri::S3Uri::from_str(row.place)));
  }
  auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(r.storage, r.io().package(uri.namespace_)));
  // Every logical path of the manifest is requested, so all objects are downloaded and copied out.
  lin = ZELTO_TRY(flow::install_paths(std::move(lin), folder, uri.namespace_, manifest, r.root, r.storage, *r.remote, all));
  ZELTO_TRY_VOID(lineage::write_package_lineage(r.storage, r.io().package(uri.namespace_), std::move(lin)));
  return {};
}

// Stores the time in seconds under name and reports it as the manual iteration time.
void record(benchmark::State& state, const std::string& name, const Case& c, std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  world->seconds[name] = s;
  state.SetIterationTime(s);
  state.SetBytesProcessed(static_cast<std::int64_t>(c.bytes));
  state.SetLabel(c.name);
}

// Untimed: seed an empty base, install its manifest, copy the source files into the working
// folder, run status and commit; only the push of that commit is timed.
void BM_LibraryPush(benchmark::State& state) {
  const Case& c = world->cases[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    Root r;
    const std::string base = seed_empty(c.ns);
    if (base.empty()) {
      state.SkipWithError("seed failed");
      break;
    }
    auto done = install(r, uri::ManifestUri{std::nullopt, kBucket, c.ns, base}, false);
    auto [folder, lin] = *lineage::read_package_lineage(r.storage, r.io().package(c.ns));
    // Overwriting keeps the copy working whatever the install left in the folder.
    fs::copy(c.source, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto manifest = manifest_io::read_parquet_manifest(r.storage, *paths::installed_manifest_path(r.root, c.ns, base));
    if (!done || !manifest) {
      state.SkipWithError("install failed");
      break;
    }
    auto st = flow::status(lin, r.storage, *manifest, folder);
    // Status's two results feed commit, and a status error is passed on as the commit's error.
    auto committed = st ? flow::commit(st->first, folder, c.ns, "bench", std::nullopt, std::nullopt, st->second, *manifest,
                                       r.root, r.storage, SystemClock::instance())
                        : Result<lineage::PackageLineage>(std::unexpected(st.error()));
    if (!committed) {
      state.SkipWithError(committed.error().message().c_str());
      break;
    }
    // The manifest of the new local commit, which push compares against the remote to upload every
    // file.
    auto local = manifest_io::read_parquet_manifest(
        r.storage, *paths::installed_manifest_path(r.root, c.ns, committed->commit->hash));

    const auto start = std::chrono::steady_clock::now();
    auto pushed = flow::push(*committed, *local, c.ns, r.root, r.storage, *r.remote);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!pushed) {
      state.SkipWithError(pushed.error().message().c_str());
      break;
    }
    // The remote hash the install benchmark then installs from.
    world->pushed[c.name] = pushed->remote.hash;
    record(state, "library push " + c.name, c, took);
  }
}

// Times a whole install of the pushed revision into an empty root, then keeps the fetched places
// and the fsync counts of that run.
void BM_LibraryInstall(benchmark::State& state) {
  const Case& c = world->cases[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    Root r;
    std::vector<uri::S3Uri> places;
    const auto start = std::chrono::steady_clock::now();
    auto done = install(r, uri::ManifestUri{std::nullopt, kBucket, c.ns, world->pushed[c.name]}, true, &places);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
    world->objects[c.name] = std::move(places);
    // Counts of file syncs and folder syncs made through the root's storage during its whole life.
    world->flushes[c.name] = {r.storage.count(storage::Op::Sync), r.storage.count(storage::Op::SyncDir)};
    record(state, "library install " + c.name, c, took);
  }
}

// Uploads the source folder recursively to cli/<case name>/ in the bucket; the download benchmark
// reads that prefix back.
void BM_AwsCliUpload(benchmark::State& state) {
  const Case& c = world->cases[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A failed copy marks the run as failed but its time is still recorded.
    if (!shell("aws s3 cp --recursive --quiet --endpoint-url " + world->moto->endpoint() + " '" + c.source.string() +
               "' s3://" + kBucket + "/cli/" + c.ns.name + "/"))
      state.SkipWithError("aws s3 cp failed");
    record(state, "aws upload " + c.name, c, std::chrono::steady_clock::now() - start);
  }
}

// Downloads the prefix the upload wrote into a fresh temporary folder, so it depends on
// BM_AwsCliUpload having run first.
void BM_AwsCliDownload(benchmark::State& state) {
  const Case& c = world->cases[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    zelto::testing::TempDir target("zelto-bench-");
    const auto start = std::chrono::steady_clock::now();
    if (!shell("aws s3 cp --recursive --quiet --endpoint-url " + world->moto->endpoint() + " s3://" + kBucket + "/cli/" +
               c.ns.name + "/ '" + target.path().string() + "'"))
      state.SkipWithError("aws s3 cp failed");
    record(state, "aws download " + c.name, c, std::chrono::steady_clock::now() - start);
  }
}

// boto3 fetching the objects that the install fetched, one get_object after the other.
void BM_Boto3GetLoop(benchmark::State& state) {
  const Case& c = world->cases[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    zelto::testing::TempDir target("zelto-bench-");
    const auto& m = *world->moto;
    // The request read by get_object_loop.py on stdin: endpoint, the moto keys, the target folder
    // and the objects to fetch.
    json req = {{"endpoint", m.endpoint()}, {"access_key", m.keys().access_key}, {"secret_key", m.keys().secret_key},
                {"target", target.path().string()}, {"objects", json::array()}};
    for (const auto& o : world->objects[c.name]) {
      // Each object is saved under its key inside the target folder.
      json obj = {{"bucket", o.bucket}, {"key", o.key}, {"file", o.key}};
      // The version is sent only when the install's place named one, so the same object versions
      // are fetched.
      if (o.version) obj["version_id"] = *o.version;
      req["objects"].push_back(std::move(obj));
    }
    std::string out;
    const fs::path script = fs::path(ZELTO_SOURCE_DIR) / "bench/push/get_object_loop.py";
    if (zelto::testing::run_capture({"python3", script.string()}, req.dump(), &out) != 0) {
      state.SkipWithError("get_object loop failed");
      break;
    }
    // The time is the one the script reports in its output, not the time of starting Python and
    // running the script.
    const double s = json::parse(out)["seconds"].get<double>();
    record(state, "boto3 install " + c.name, c,
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s)));
  }
}

// Registration order is run order: push before install, install before the boto3 loop, upload
// before download, since each later one reads what an earlier one left.
BENCHMARK(BM_LibraryPush)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwsCliUpload)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryInstall)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boto3GetLoop)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwsCliDownload)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ratio is library time over aws time; a missing or zero aws time prints 0.
  std::printf("\nAgainst one loopback moto server (library / aws s3 cp --recursive):\n");
  for (const auto& c : world->cases) {
    for (const auto& [lib, cli] : {std::pair{"push", "upload"}, std::pair{"install", "download"}}) {
      const double l = world->seconds[std::string("library ") + lib + " " + c.name];
      const double a = world->seconds[std::string("aws ") + cli + " " + c.name];
      std::printf("  %-17s %-8s library %7.2f s   aws s3 cp %7.2f s   ratio %.2f\n", c.name.c_str(), lib, l, a,
                  a > 0 ? l / a : 0.0);
    }
  }
  std::printf("\nInstall against one boto3 client fetching the same objects one after the other:\n");
  for (const auto& c : world->cases) {
    const double l = world->seconds["library install " + c.name];
    const double b = world->seconds["boto3 install " + c.name];
    const auto [files, folders] = world->flushes[c.name];
    // At least 1 so a case with no fetched objects still divides; with 1000 objects, 2000 file and
    // 10 folder fsyncs print 2.01 a file.
    const double n = static_cast<double>(std::max<std::size_t>(world->objects[c.name].size(), 1));
    std::printf("  %-17s library %7.2f s   boto3 get_object loop %7.2f s   ratio %.2f   fsyncs: %d of files, %d of "
                "folders (%.2f a file)\n",
                c.name.c_str(), l, b, b > 0 ? l / b : 0.0, files, folders, (files + folders) / n);
  }
  delete world;
  return 0;
}
