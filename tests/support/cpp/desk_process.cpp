/*
 * Runs the desk program as a child process for tests and watches it from outside. DeskHome gives
 * the program a private home of data, config, cache and runtime folders, the environment variables
 * that point it there, its collected log text and a way to register a default handler for a MIME
 * type. DeskProcess::start spawns the program with that environment merged over the test's own,
 * with stdin from /dev/null and stdout and stderr caught in files. wait, running and stop then
 * reap the child by polling waitpid, and the destructor stops it. The free helpers list processes,
 * read /proc files and poll a condition until it holds.
 */
#include "desk_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

// The test process's own environment, which start copies into the child's.
extern char** environ;

namespace zelto::testing {

namespace fs = std::filesystem;

// The program path the build gives as ZELTO_DESK_PROGRAM, or an empty path when the build does not
// define it.
fs::path desk_program() {
#ifdef ZELTO_DESK_PROGRAM
  return ZELTO_DESK_PROGRAM;
#else
  return {};
#endif
}

DeskHome::DeskHome() {
  for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(dir_ / sub);
  // XDG_RUNTIME_DIR must be reachable by its owner only (mode 0700), so the runtime folder is
  // narrowed.
  fs::permissions(dir_ / "runtime", fs::perms::owner_all);
}

fs::path DeskHome::data_root() const { return data_home() / "com.oxbrindle.zelto-desk"; }

std::string DeskHome::log_text() const {
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing logs folder sets ec and ends the loop, giving empty text.
  for (fs::directory_iterator it(data_root() / "logs", ec), end; !ec && it != end; it.increment(ec)) {
    files.push_back(it->path());
  }
  // Files are joined in name order, not in the order the directory lists them.
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) out += read_text(f);
  return out;
}

std::vector<std::pair<std::string, std::string>> DeskHome::environment() const {
  return {{"HOME", home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CONFIG_HOME", config_home().string()},
          {"XDG_CACHE_HOME", (home() / "cache").string()},
          {"XDG_RUNTIME_DIR", (home() / "runtime").string()},
          {"NO_COLOR", "1"},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"}};
}

void DeskHome::set_default_handler(const std::string& mime_type, const std::string& id, const fs::path& program) {
  write_text(data_home() / "applications" / (id + ".desktop"),
             "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + program.string() +
                 " %f\nMimeType=" + mime_type + ";\nNoDisplay=true\n");
  // The handler goes right after the section header, so a newer entry for the same type comes
  // before an older one. The section is appended when the file lacks it.
  const fs::path list = config_home() / "mimeapps.list";
  std::string text = read_text(list);
  if (text.find("[Default Applications]") == std::string::npos) text += "[Default Applications]\n";
  text.insert(text.find("[Default Applications]\n") + std::strlen("[Default Applications]\n"),
              mime_type + "=" + id + ".desktop\n");
  write_text(list, text);
}

std::unique_ptr<DeskProcess> DeskProcess::start(const Options& options, std::string* error) {
  std::unique_ptr<DeskProcess> p(new DeskProcess());
  p->output_ = std::make_unique<TempDir>("zelto-desk-out-");
  const fs::path program = options.program.empty() ? desk_program() : options.program;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A variable that options.env names is dropped here and appended below with its new value;
    // names in options.unset are dropped outright.
    const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](auto& kv) { return kv.first == name; });
    const bool removed = std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end();
    if (!replaced && !removed) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into `env` and `args`, which must live until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{program.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (*p->output_ / "stdout").string();
  const std::string err = (*p->output_ / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does no PATH search, so the program must be a path. rc is an error number, not
  // errno.
  const int rc = posix_spawn(&p->pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = "cannot start " + program.string() + ": " + std::strerror(rc);
    return nullptr;
  }
  return p;
}

DeskProcess::~DeskProcess() { stop(); }

// A zero limit makes wait check waitpid once without sleeping.
bool DeskProcess::running() { return !wait(std::chrono::milliseconds(0)); }

std::optional<int> DeskProcess::wait(std::chrono::milliseconds limit) {
  // The status is kept because a reaped child cannot be waited for again; a process never started
  // returns no status.
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Shell style: an exit code as is, a signal as 128 plus its number, so SIGKILL (9) gives
      // 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DeskProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  // SIGKILL only when SIGTERM did not end the child within the grace time; the child is then given
  // up to 5 s to be reaped.
  if (!wait(grace)) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::milliseconds(5000));
  }
}

std::string DeskProcess::stdout_text() const { return read_text(*output_ / "stdout"); }
std::string DeskProcess::stderr_text() const { return read_text(*output_ / "stderr"); }

std::vector<pid_t> process_ids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only all-digit entries in /proc are process ids.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::optional<std::string> read_proc_file(pid_t pid, const char* file) {
  // Plain reads: a stream's buffer throws when the read fails, whatever the stream's state allows.
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // An interrupted read is retried; end of file returns the text, and any other failure returns
    // nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return out;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // done is checked at least once, even with a zero limit, and then every 20 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zelto::testing
