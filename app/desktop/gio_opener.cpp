/*
 * Carries out the opener's requests with GIO and POSIX calls. URLs and files go to GIO's default
 * handler, a folder goes to the program named by BROWSER when one is set, and revealing tries the
 * session bus first. GLib errors, objects and strings are held in unique_ptr types with the
 * matching free function, so any early return releases them. Spawned programs are reaped on a
 * detached thread.
 */
#include "app/desktop/gio_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>

#include "app/desktop/web_url.hpp"

extern char** environ;

namespace zelto::desk {
namespace {

// Milliseconds the ShowItems call may wait for a reply before show_items gives up and reveal falls
// back.
constexpr int kShowItemsTimeoutMs = 5000;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GFreeString {
  void operator()(char* s) const { g_free(s); }
};
using StringPtr = std::unique_ptr<char, GFreeString>;

// The fixed text is what the user reads; GIO's message goes into the debug form, or "IO error"
// again when no GError came back.
AppError io_error(const GError* e) { return AppError::open("IO error", e ? e->message : "IO error"); }

// A path with an embedded NUL cannot pass through c_str() whole, so callers refuse it before
// reaching GIO.
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// The file: URI of a local path (made absolute against the working folder).
std::string file_uri(const std::filesystem::path& path) {
  ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  StringPtr uri(g_file_get_uri(file.get()));
  // Copied into the returned std::string before the StringPtr frees the GLib buffer.
  return uri.get();
}

AppResult<void> launch_default(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    ErrorPtr error(raw);
    return app_fail(io_error(error.get()));
  }
  return {};
}

AppResult<void> open_path(const std::filesystem::path& path) {
  if (has_nul(path)) return app_fail(AppError::open("IO error", "path contains a NUL byte"));
  return launch_default(file_uri(path));
}

// True when a file manager on the session bus took the request.
bool show_items(const std::filesystem::path& path) {
  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr bus_error(raw);
  if (!bus) return false;
  const std::string uri = file_uri(path);
  const gchar* uris[] = {uri.c_str(), nullptr};
  // Reset so the second call's error is owned separately from the bus error.
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &raw);
  ErrorPtr call_error(raw);
  // Any failure, including no answer within the timeout, gives false; the reply's contents are
  // never read.
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Reads what the program writes to standard error until it closes it, then reaps the program.
void drain_and_reap(pid_t pid, int stderr_fd) {
  std::thread([pid, stderr_fd] {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(stderr_fd, buffer, sizeof buffer);
      // Read bytes are discarded; the loop ends on end of file or on an error other than EINTR, so
      // the child does not block on a full pipe.
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(stderr_fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

AppResult<void> spawn_detached(const std::string& program, const std::filesystem::path& argument) {
  const AppError spawn_error = AppError::open(fmt::format("error spawning command(s) '{}'", program));
  if (program.find('\0') != std::string::npos || has_nul(argument)) return app_fail(spawn_error);
  std::filesystem::path arg = argument;
  // For example, "-x" becomes the working folder joined with "-x", which begins with '/'.
  if (arg.native().starts_with("-")) arg = std::filesystem::absolute(arg);

  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except through the dup2 onto standard error.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return app_fail(spawn_error);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

  std::string program_arg = program;
  std::string path_arg = arg.native();
  std::vector<char*> argv{program_arg.data(), path_arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return app_fail(spawn_error);
  }
  drain_and_reap(pid, pipe_fds[0]);
  return {};
}

AppResult<void> GioOpener::open_url(std::string_view url) {
  const std::string web = DESK_TRY(web_url(url));
  return launch_default(web);
}

AppResult<void> GioOpener::open_file(const std::filesystem::path& path) { return open_path(path); }

AppResult<void> GioOpener::open_folder(const std::filesystem::path& path) {
  const char* browser = std::getenv("BROWSER");
  // An empty BROWSER counts as unset.
  if (browser && *browser) return spawn_detached(browser, path);
  return open_path(path);
}

AppResult<void> GioOpener::reveal(const std::filesystem::path& path) {
  if (has_nul(path)) return app_fail(AppError::open("IO error", "path contains a NUL byte"));
  if (show_items(path)) return {};
  // A bare file name has an empty parent, so the working folder "." is opened instead.
  return open_path(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

}  // namespace zelto::desk
