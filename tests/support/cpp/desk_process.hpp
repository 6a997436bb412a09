#pragma once
// The program zelto-desk as a child of a test or benchmark: a home of its own (HOME and the XDG folders in
// a temporary folder, so its data root, log, desktop entry and default handlers are the test's), the
// program started with an argument list, waited for with a time limit, and stopped by its process id.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace zelto::testing {

// The built program (set by the build as ZELTO_DESK_PROGRAM).
std::filesystem::path desk_program();

class DeskHome {
 public:
  DeskHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_home() const { return dir_ / "data"; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  // <data home>/com.oxbrindle.zelto-desk
  std::filesystem::path data_root() const;
  // Everything in the daily log files, oldest day first.
  std::string log_text() const;
  // The variables a child needs to live in this home (HOME, XDG_*, NO_COLOR).
  std::vector<std::pair<std::string, std::string>> environment() const;
  // Makes `program` (with `args` before the file) the default handler of `mime_type`, through a
  // desktop entry `<id>.desktop` in this home.
  void set_default_handler(const std::string& mime_type, const std::string& id, const std::filesystem::path& program);

 private:
  TempDir dir_{"zelto-desk-home-"};
};

class DeskProcess {
 public:
  struct Options {
    std::vector<std::string> args;                          // after the program path
    std::vector<std::pair<std::string, std::string>> env;   // added to (or replacing in) ours
    std::vector<std::string> unset;                         // removed from ours
    std::filesystem::path program;                          // empty: desk_program()
  };
  // Starts the child; null with `error` set when it cannot.
  static std::unique_ptr<DeskProcess> start(const Options& options, std::string* error);
  ~DeskProcess();
  DeskProcess(const DeskProcess&) = delete;
  DeskProcess& operator=(const DeskProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit code (128 + signal for a signal) once it has ended within `limit`; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after `grace`; idempotent.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  DeskProcess() = default;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::unique_ptr<TempDir> output_;
};

// The ids of the processes that /proc lists. Any of them may end at any moment, while the list is
// read too: such a process is either listed or not, and nothing throws.
std::vector<pid_t> process_ids();
// The text of /proc/<pid>/<file>; none when the process has ended, even between the open and the
// read (the kernel then fails the read with ESRCH).
std::optional<std::string> read_proc_file(pid_t pid, const char* file);

// Polls `done` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace zelto::testing
