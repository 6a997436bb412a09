/*
 * Starts and stops the Python test peers and offers small process, shell and environment helpers
 * for tests. `PeerProcess::start` forks the command with a merged environment, sends its stdout
 * through a pipe and reads that pipe until the ready line arrives, the deadline passes or the
 * child dies. Once the peer is ready, a drain thread keeps emptying the pipe until `stop` ends the
 * child and joins the thread. A detached peer is double-forked, so this process never owns it and
 * `stop` only closes its side of the pipe. `run_capture` and `make_test_certificates` both build a
 * command line and run it through `run_shell`.
 */
#include "peer_process.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>

extern char** environ;

namespace zelto::testing {

// The scale is used only when the variable is a whole number text in (0, 1000); "abc", "2x" or "0"
// keep 1. With "2.5", a 30000 ms base becomes 75000 ms.
std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds base) {
  double scale = 1;
  if (const char* text = std::getenv("ZELTO_TEST_TIMEOUT_SCALE")) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end != text && *end == '\0' && parsed > 0 && parsed < 1000) scale = parsed;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * scale));
}

std::unique_ptr<PeerProcess> PeerProcess::start(const Options& options, std::string* error) {
  auto set_error = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
  };
  if (options.argv.empty()) {
    set_error("no command");
    return nullptr;
  }
  // The child's environment: ours with the options' variables added or replaced.
  std::map<std::string, std::string> vars;
  // The map keeps one entry per name and sorts them, so an option replaces an inherited value
  // rather than adding a duplicate.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The argument strings are copied because `execvpe` needs mutable `char*`, and `options` is
  // const.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  // O_CLOEXEC keeps stray pipe ends out of the exec'd program; `dup2` below clears that flag on
  // the new stdout, so only descriptor 1 survives exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    set_error(std::string("pipe: ") + std::strerror(errno));
    return nullptr;
  }
  int err_fd = -1;
  if (!options.stderr_file.empty()) {
    err_fd = ::open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  pid_t pid = fork();
  if (pid < 0) {
    set_error(std::string("fork: ") + std::strerror(errno));
    return nullptr;
  }
  if (pid == 0) {
    if (options.detached) {
      // A grandchild in a session of its own, which init adopts once this child has gone.
      setsid();
      // The first child exits at once and the parent reaps it below, so the grandchild keeps
      // running after this process ends.
      if (fork() != 0) _exit(0);
    } else {
      // A test that dies without its teardown must not leave its peer behind.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    dup2(out_pipe[1], STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // 127 is reached only when exec failed; the parent then sees the pipe close and reports that
    // the peer ended.
    _exit(127);
  }
  ::close(out_pipe[1]);
  if (err_fd >= 0) ::close(err_fd);

  // From here on, returning null destroys `peer`, and its destructor calls `stop`, which kills a
  // non-detached child and closes the read end.
  std::unique_ptr<PeerProcess> peer(new PeerProcess());
  if (options.detached) {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;  // the peer itself is no child of ours
  }
  peer->pid_ = pid;
  peer->stdout_fd_ = out_pipe[0];

  std::string buffer;
  const auto deadline = std::chrono::steady_clock::now() + scaled_timeout(options.ready_timeout);
  for (;;) {
    auto nl = buffer.find('\n');
    while (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // Lines before the ready line are discarded, and so is any text already buffered after it.
      if (line.starts_with(options.ready_prefix)) {
        peer->ready_text_ = line.substr(options.ready_prefix.size());
        if (options.detached) {
          ::close(peer->stdout_fd_);
          peer->stdout_fd_ = -1;
          return peer;
        }
        int fd = peer->stdout_fd_;
        // Keep reading the child's stdout so that it never blocks on a full pipe.
        peer->drain_ = std::thread([fd] {
          char sink[4096];
          while (::read(fd, sink, sizeof sink) > 0) {
          }
        });
        return peer;
      }
      nl = buffer.find('\n');
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      set_error("the peer did not announce itself in time: " + options.argv.back());
      return nullptr;
    }
    pollfd p{peer->stdout_fd_, POLLIN, 0};
    // Waking at least every 200 ms lets the `waitpid` check below catch a child that exited
    // without closing the pipe.
    int r = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    if (r > 0) {
      char chunk[4096];
      ssize_t n = ::read(peer->stdout_fd_, chunk, sizeof chunk);
      if (n <= 0) {
        set_error("the peer ended before it was ready: " + options.argv.back());
        return nullptr;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    // A detached peer has `pid` -1 and is never polled here; its death shows only as end of file
    // on the pipe.
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      peer->pid_ = -1;
      set_error("the peer exited before it was ready: " + options.argv.back());
      return nullptr;
    }
  }
}

bool PeerProcess::running() const {
  if (pid_ <= 0) return false;
  // Signal 0 only tests whether the process exists and may be signalled; a child that has exited
  // but was not yet reaped still counts as running.
  return ::kill(pid_, 0) == 0;
}

void PeerProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    bool reaped = false;
    // The child is polled every 20 ms until the grace period ends, and then killed with SIGKILL
    // and waited on, so no zombie is left behind.
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // This runs after the kill, so the drain thread can reach end of file. Resetting `pid_` and the
  // descriptor makes a second call do nothing.
  if (drain_.joinable()) drain_.join();
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

PeerProcess::~PeerProcess() { stop(); }

std::filesystem::path support_file(std::string_view name) {
  return std::filesystem::path(ZELTO_SOURCE_DIR) / "tests" / "support" / std::string(name);
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A child ended by a signal also gives -1, while a shell that cannot find the command gives its
  // own status, commonly 127.
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_test_certificates(const std::filesystem::path& dir, const std::string& subject_alt_names,
                            TestCertificates* out, std::string* error) {
  const std::string d = dir.string();
  const std::string ext = d + "/san.ext";
  if (FILE* f = std::fopen(ext.c_str(), "w")) {
    std::fprintf(f, "subjectAltName=%s\nbasicConstraints=CA:FALSE\n", subject_alt_names.c_str());
    std::fclose(f);
  }
  // The steps are joined by &&, so the first openssl failure stops the chain. The CA signs the
  // server certificate, whose names come from san.ext, and both certificates are valid for two
  // days.
  const std::string cmd =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj '/CN=Zelto Test CA' >/dev/null 2>&1 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
      "-subj '/CN=zelto-test-server' >/dev/null 2>&1 && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile san.ext >/dev/null 2>&1";
  if (run_shell(cmd) != 0) {
    if (error != nullptr) *error = "openssl could not make the test certificates";
    return false;
  }
  out->ca_pem = dir / "ca.pem";
  out->server_pem = dir / "server.pem";
  out->server_key = dir / "server.key";
  return true;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    // The value is copied because `setenv` below may invalidate the pointer that `getenv`
    // returned.
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    // The variable is restored when it existed before, and removed otherwise, even if it was first
    // set to a value.
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace zelto::testing

namespace zelto::testing {

int run_capture(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  TempDir dir("zelto-run-");
  const auto in = dir.path() / "stdin";
  const auto out = dir.path() / "stdout";
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  std::string cmd;
  // Each argument is single-quoted and every embedded quote becomes '\'' so that the shell sees it
  // literally: it's becomes 'it'\''s'.
  for (const auto& a : argv) {
    std::string quoted = "'";
    for (char c : a) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted.push_back(c);
      }
    }
    quoted += "' ";
    cmd += quoted;
  }
  cmd += "< '" + in.string() + "' > '" + out.string() + "'";
  int status = run_shell(cmd);
  if (output != nullptr) {
    output->clear();
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
      char buf[65536];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
      std::fclose(f);
    }
  }
  // The exit status is returned even when the output file could not be read; the temporary folder
  // and both files are removed on return.
  return status;
}

}  // namespace zelto::testing
