// The real program under a virtual display, timed from its own log lines:
// - its start to the first page painted ("Page is ready"), beside the floor: a bare WebKitGTK window that
//   loads one static page from the same custom scheme (bench_shell_bare);
// - an installed package's page of 10, 1,000 and 10,000 files (local files the manifest does not hold, each
//   an entry with its checkbox and two buttons; the page lists at most 1,001): the time from load_page's
//   answer to the page painted, as the program logs it, beside the package's status run alone; then
//   REFRESH (a second start with the same link reloads the document) from the move to the page painted;
// - the web process's CPU time for each of these, and the resident memory of the idle program.
// After Google Benchmark's table it prints lines for scripts:
//   first page R x bare page
//   page N entries painted MS ms, status alone MS ms
// Run by hand: build/<dir>/bench/shell/bench_shell (without a display it starts one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/model/model.hpp"
#include "desk_process.hpp"
#include "desktop_fakes.hpp"
#include "lineage/lineage.hpp"
#include "package_seed.hpp"
#include "paths/paths.hpp"
#include "support/moto_bench.hpp"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using zelto::testing::DeskHome;
using zelto::testing::DeskProcess;

constexpr const char* kReady = "Page is ready: ";
constexpr const char* kPainted = " (painted ";
constexpr const char* kOpening = "Opening the link's page ";
const std::string kBucket = "bench-shell";
constexpr auto kLimit = seconds(300);

// ---------------------------------------------------------------------------------------------------------------
// The program's log and processes.

// The UTC time stamp that starts a log line ("2024-03-09T08:00:00.123456Z ...").
std::optional<system_clock::time_point> line_stamp(const std::string& line) {
  if (line.size() < 27) return std::nullopt;
  std::tm tm{};
  if (strptime(line.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) return std::nullopt;
  return system_clock::from_time_t(timegm(&tm)) + microseconds(std::atol(line.substr(20, 6).c_str()));
}

struct LogLine {
  system_clock::time_point at;
  std::string text;
};

// Every line holding `marker`, in order.
std::vector<LogLine> lines_with(const std::string& log, const std::string& marker) {
  std::vector<LogLine> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) == std::string::npos) continue;
    if (auto at = line_stamp(line)) out.push_back({*at, line});
  }
  return out;
}

// The "painted N ms after its answer" figure of a ready line.
std::optional<long> painted_ms(const std::string& line) {
  const auto at = line.find(kPainted);
  if (at == std::string::npos) return std::nullopt;
  return std::atol(line.c_str() + at + std::char_traits<char>::length(kPainted));
}

// VmRSS of a process, in KiB.
long rss_kib(pid_t pid) {
  std::istringstream in(zelto::testing::read_proc_file(pid, "status").value_or(""));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

struct ProcStat {
  std::string name;
  pid_t parent = 0;
  double cpu_ms = 0;  // user and system time
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  const auto read = zelto::testing::read_proc_file(pid, "stat");
  if (!read) return std::nullopt;  // it ended meanwhile
  const std::string& text = *read;
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat out;
  out.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // After the name: state, ppid, ..., utime (the 12th), stime (the 13th).
  if (fields.size() < 13) return std::nullopt;
  out.parent = std::stoi(fields[1]);
  out.cpu_ms = (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return out;
}

// The process and everything it started (the web view's helper processes).
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const pid_t pid : zelto::testing::process_ids()) {
      const auto stat = proc_stat(pid);
      if (stat && stat->parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// CPU time of the web processes below `root` (WebKitWebProcess; the name is cut to 15 characters).
double web_cpu_ms(pid_t root) {
  double total = 0;
  for (pid_t p : process_tree(root)) {
    if (auto stat = proc_stat(p); stat && stat->name.starts_with("WebKitWebProces")) total += stat->cpu_ms;
  }
  return total;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What the closing lines print.
struct Figures {
  std::vector<double> bare_ms, first_ms, bare_cpu_ms, first_cpu_ms;
  struct Page {
    std::vector<double> painted_ms, status_ms, refresh_ms, refresh_cpu_ms;
  };
  std::map<int, Page> pages;
};
Figures figures;

// ---------------------------------------------------------------------------------------------------------------
// Start-up.

void BarePage(benchmark::State& state) {
  for (auto _ : state) {
    DeskHome home;
    DeskProcess::Options options;
    options.program = ZELTO_BARE_PAGE;
    options.env = home.environment();
    std::string error;
    const auto started = system_clock::now();
    auto bare = DeskProcess::start(options, &error);
    if (!bare) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::optional<system_clock::time_point> painted;
    zelto::testing::eventually(
        [&] {
          const std::string out = bare->stdout_text();
          const auto at = out.find("painted ");
          if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
          painted = system_clock::time_point(microseconds(std::atoll(out.c_str() + at + 8)));
          return true;
        },
        duration_cast<milliseconds>(kLimit));
    if (!painted) {
      state.SkipWithError("the bare page never painted");
      return;
    }
    const double ms = duration<double, std::milli>(*painted - started).count();
    state.SetIterationTime(ms / 1000.0);
    figures.bare_ms.push_back(ms);
    figures.bare_cpu_ms.push_back(web_cpu_ms(bare->pid()));
    bare->stop();
  }
}
BENCHMARK(BarePage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void StartToFirstPageReady(benchmark::State& state) {
  long own = 0, total = 0;
  for (auto _ : state) {
    DeskHome home;
    DeskProcess::Options options;
    options.env = home.environment();
    std::string error;
    const auto started = system_clock::now();
    auto program = DeskProcess::start(options, &error);
    if (!program) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::vector<LogLine> ready;
    zelto::testing::eventually([&] { return !(ready = lines_with(home.log_text(), kReady)).empty(); },
                               duration_cast<milliseconds>(kLimit));
    if (ready.empty()) {
      state.SkipWithError("the first page never became ready (see the program's log)");
      return;
    }
    const double ms = duration<double, std::milli>(ready.front().at - started).count();
    state.SetIterationTime(ms / 1000.0);
    figures.first_ms.push_back(ms);
    figures.first_cpu_ms.push_back(web_cpu_ms(program->pid()));
    // Idle: nothing happens for a while after the page is shown.
    std::this_thread::sleep_for(seconds(3));
    own = rss_kib(program->pid());
    total = 0;
    for (pid_t p : process_tree(program->pid())) total += rss_kib(p);
    program->stop();
  }
  state.counters["rss_program_MiB"] = static_cast<double>(own) / 1024.0;
  state.counters["rss_with_web_processes_MiB"] = static_cast<double>(total) / 1024.0;
}
BENCHMARK(StartToFirstPageReady)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------------------------
// The package page.

zelto::bench::MotoBench& moto() {
  static zelto::bench::MotoBench bench;
  static const bool started = zelto::bench::start_moto_bench(bench, kBucket);
  if (!started) bench.moto.reset();
  return bench;
}

// A home whose data root has one installed package, `bench/n<files>`, whose working folder holds `files`
// small files that its (empty) manifest does not list; the link opens its page.
struct PackageHome {
  DeskHome home;
  std::string link;
  std::optional<zelto::desk::model::InstalledPackageHandle> handle;
  zelto::testing::FakeOpener opener;
  std::unique_ptr<zelto::desk::Model> model;
};

std::unique_ptr<PackageHome> package_home(int files, std::string* error) {
  using namespace zelto;
  auto out = std::make_unique<PackageHome>();
  auto& bench = moto();
  if (!bench.moto) {
    *error = "the moto server did not start";
    return nullptr;
  }
  const std::string ns = fmt::format("bench/n{}", files);
  const auto seeded = zelto::testing::seed_package(*bench.moto, zelto::testing::PackageSeed{kBucket, ns, {}, true, "bench"}, error);
  if (!seeded.is_object()) return nullptr;
  out->link = "zelto+s3://" + kBucket + "#package=" + ns + "@" + seeded["top_hash"].template get<std::string>();
  const fs::path root = out->home.data_root(), work = out->home.home() / "packages";
  fs::create_directories(root);
  storage::DiskStorage storage;
  if (!lineage::set_home(storage, lineage::DomainLineageIo{paths::lineage_file(root)}, work)) {
    *error = "the home folder could not be set";
    return nullptr;
  }
  out->model = std::make_unique<desk::Model>(root, out->opener);
  auto handle = out->model->install_package(*uri::S3PackageUri::parse(out->link), std::nullopt);
  if (!handle) {
    *error = "the package could not be installed: " + handle.error().text();
    return nullptr;
  }
  const auto folder = paths::working_folder(work, *Namespace::parse(ns));
  for (int i = 0; i < files; ++i) {
    const fs::path file = *folder / fmt::format("d{:02}", i % 20) / fmt::format("file-{:05}.csv", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "id,value\n" << i << "," << i * 7 << "\n";
  }
  out->handle.emplace(std::move(*handle));
  return out;
}

void PackagePage(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  auto& page = figures.pages[files];
  std::string error;
  auto home = package_home(files, &error);
  if (!home) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The status run alone, in this process, on the same data root.
  for (int i = 0; i < 3; ++i) {
    const auto started = steady_clock::now();
    auto status = home->model->get_package_status(*home->handle);
    if (!status) {
      state.SkipWithError("status failed");
      return;
    }
    page.status_ms.push_back(duration<double, std::milli>(steady_clock::now() - started).count());
  }

  DeskProcess::Options options;
  options.env = home->home.environment();
  options.args = {home->link};
  auto program = DeskProcess::start(options, &error);
  if (!program) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The page of the link, painted: the number of ready lines of that page reaches `count`.
  const auto wait_page = [&](std::size_t count) -> std::optional<LogLine> {
    std::vector<LogLine> ready;
    zelto::testing::eventually(
        [&] {
          ready = lines_with(home->home.log_text(), std::string(kReady) + "zeltodesk://localhost/pages/remote-package");
          return ready.size() >= count;
        },
        duration_cast<milliseconds>(kLimit));
    if (ready.size() < count) return std::nullopt;
    return ready[count - 1];
  };
  auto first = wait_page(1);
  if (!first) {
    state.SkipWithError("the package page never became ready (see the program's log)");
    return;
  }
  if (auto ms = painted_ms(first->text)) page.painted_ms.push_back(static_cast<double>(*ms));

  std::size_t shown = 1;
  for (auto _ : state) {
    const double cpu_before = web_cpu_ms(program->pid());
    // REFRESH: a second start with the same link moves the window to the page it shows, which reloads it.
    auto second = DeskProcess::start(options, &error);
    if (!second || !second->wait(duration_cast<milliseconds>(kLimit))) {
      state.SkipWithError("the second start failed");
      return;
    }
    auto ready = wait_page(++shown);
    const auto opening = lines_with(home->home.log_text(), kOpening);
    if (!ready || opening.size() < shown) {
      state.SkipWithError("the refreshed page never became ready (see the program's log)");
      return;
    }
    const double ms = duration<double, std::milli>(ready->at - opening[shown - 1].at).count();
    state.SetIterationTime(ms / 1000.0);
    page.refresh_ms.push_back(ms);
    page.refresh_cpu_ms.push_back(web_cpu_ms(program->pid()) - cpu_before);
    if (auto painted = painted_ms(ready->text)) page.painted_ms.push_back(static_cast<double>(*painted));
  }
  state.counters["painted_after_answer_ms"] = median(page.painted_ms);
  state.counters["status_alone_ms"] = median(page.status_ms);
  state.counters["web_cpu_per_refresh_ms"] = median(page.refresh_cpu_ms);
  program->stop();
}
BENCHMARK(PackagePage)->Arg(10)->Arg(1'000)->Arg(10'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void print_figures() {
  if (!figures.bare_ms.empty() && !figures.first_ms.empty()) {
    std::printf("first page %.2f x bare page\n", median(figures.first_ms) / median(figures.bare_ms));
    std::printf("first page %.0f ms, web process CPU %.0f ms; bare page %.0f ms, web process CPU %.0f ms\n",
                median(figures.first_ms), median(figures.first_cpu_ms), median(figures.bare_ms),
                median(figures.bare_cpu_ms));
  }
  for (const auto& [files, page] : figures.pages) {
    if (page.painted_ms.empty()) continue;
    std::printf("page %d entries painted %.0f ms, status alone %.0f ms\n", files, median(page.painted_ms),
                median(page.status_ms));
    std::printf("page %d entries refresh %.0f ms, web process CPU %.0f ms\n", files, median(page.refresh_ms),
                median(page.refresh_cpu_ms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The program needs a display and a session bus; without them the benchmark runs itself inside its own.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::vector<char*> args{const_cast<char*>(ZELTO_GUI_SESSION)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(ZELTO_GUI_SESSION, args.data());
    std::perror("cannot start a display session");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figures();
  return 0;
}
