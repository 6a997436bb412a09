// The program's start and its idle footprint, under a virtual display: the time from starting the
// process to the first page's "page-is-ready" (read from the program's own log line and its time
// stamp), and the resident memory of the idle program, its own and with the web view's helper
// processes. Run by hand: build/<dir>/bench/shell/bench_shell (without a display it starts one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desk_process.hpp"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using zelto::testing::DeskHome;
using zelto::testing::DeskProcess;

constexpr const char* kReady = "Page is ready: ";

// The UTC time stamp that starts the log line holding `marker` ("2024-03-09T08:00:00.123456Z ...").
std::optional<system_clock::time_point> stamp_of(const std::string& log, const std::string& marker) {
  const auto at = log.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto line = log.rfind('\n', at);
  const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 27);
  std::tm tm{};
  if (strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) return std::nullopt;
  const auto seconds = system_clock::from_time_t(timegm(&tm));
  return seconds + microseconds(std::atol(stamp.substr(20, 6).c_str()));
}

// VmRSS of a process, in KiB.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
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

// The process and everything it started (the web view's helper processes).
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == tree[i]) tree.push_back(std::stoi(name));
    }
  }
  return tree;
}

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
    std::optional<system_clock::time_point> ready;
    zelto::testing::eventually([&] { return (ready = stamp_of(home.log_text(), kReady)).has_value(); }, seconds(60));
    if (!ready) {
      state.SkipWithError("the first page never became ready (see the program's log)");
      return;
    }
    state.SetIterationTime(duration<double>(*ready - started).count());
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
  return 0;
}
