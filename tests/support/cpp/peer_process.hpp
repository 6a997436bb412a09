#pragma once
// Starting and stopping the test peers (Python servers on loopback) from C++ tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace zelto::testing {

// A start-up wait scaled by ZELTO_TEST_TIMEOUT_SCALE (a positive number, default 1), so a loaded
// machine can give its peers longer to start.
std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds base);

// A child process that announces itself with one line on its stdout ("READY <text>").
// It is stopped, by its process id only, when the object goes away.
class PeerProcess {
 public:
  struct Options {
    std::vector<std::string> argv;                            // argv[0] is looked up in PATH
    std::vector<std::pair<std::string, std::string>> env;     // added to (or replacing in) ours
    std::string ready_prefix = "READY ";
    std::chrono::milliseconds ready_timeout{30'000};          // scaled_timeout applies
    std::filesystem::path stderr_file;                        // empty: inherit our stderr
    // The peer outlives this process (a server shared by the tests of a run): it gets a session of its
    // own and no parent-death signal, its stdout is closed once it is ready (it must write nothing
    // more there), and neither `stop` nor the destructor ends it.
    bool detached = false;
  };

  // Starts the child and waits for its ready line. On failure returns null and sets `error`.
  static std::unique_ptr<PeerProcess> start(const Options& options, std::string* error);

  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // What followed the ready prefix on the ready line.
  const std::string& ready_text() const { return ready_text_; }
  pid_t pid() const { return pid_; }
  bool running() const;
  // SIGTERM, then SIGKILL after `grace`; idempotent.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

 private:
  PeerProcess() = default;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string ready_text_;
  std::thread drain_;
};

// A fresh folder under the system's temporary folder, removed with its contents at the end.
// <source>/tests/support/<name>
std::filesystem::path support_file(std::string_view name);

// Runs a command line through /bin/sh; returns its exit status (-1 when it could not run).
int run_shell(const std::string& command);

// A test CA and a server certificate signed by it, made with the openssl tool.
struct TestCertificates {
  std::filesystem::path ca_pem;
  std::filesystem::path server_pem;
  std::filesystem::path server_key;
};
// `subject_alt_names` in openssl's form, e.g. "IP:127.0.0.1,DNS:localhost".
bool make_test_certificates(const std::filesystem::path& dir, const std::string& subject_alt_names,
                            TestCertificates* out, std::string* error);

// Sets (or with nullopt unsets) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace zelto::testing

namespace zelto::testing {
// Runs `argv` with `input` on its stdin; returns its exit status and puts its stdout in `output`.
int run_capture(const std::vector<std::string>& argv, const std::string& input, std::string* output);
}  // namespace zelto::testing
