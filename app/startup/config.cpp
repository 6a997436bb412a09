/*
 * Builds the BuiltinContext from the compiled-in constants, and can do so on a dedicated thread
 * with a fixed stack while the caller waits for it.
 */
#include "app/startup/config.hpp"

#include <pthread.h>

#include <optional>

#include "app/embed/embedded_files.hpp"
#include "app/startup/capability.hpp"

namespace zelto::desk::startup {

std::string AppOrigin::url_of(std::string_view path) const {
  std::string out = text();
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return out;
}

std::expected<BuiltinContext, std::string> generated_context() {
  // Parsing the version text is the only step that can fail.
  auto version = Version::parse(kVersionText);
  if (!version) return std::unexpected("invalid version " + std::string(kVersionText));
  BuiltinContext c;
  c.identity = {std::string(kAppIdentifier), std::string(kProductName), std::string(kProductName)};
  c.package = {std::string(kProductName), *version, "oxbrindle",
               "Cross-platform desktop application for editing Zelto data packages", "zelto-desk"};
  c.window.label = std::string(kMainWindowLabel);
  c.window.start_url = "index.html";
  c.window.title = std::string(kProductName);
  c.window.width = 1280;
  c.window.height = 900;
  c.origin = {std::string(kAppScheme), std::string(kAppHost)};
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  // The capability covers the main window and allows all five commands listed in
  // kAllowedShellCommands.
  c.capability = {std::string(kMainWindowLabel), std::vector<std::string>(kAllowedShellCommands.begin(),
                                                                          kAllowedShellCommands.end())};
  c.window_icon_key = std::string(kWindowIconKey);
  c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  c.script_digests = embed::script_digests();
  return c;
}

namespace {

// result stays empty if the thread never stored a value; the caller reports that as "no context".
struct StartupJob {
  std::optional<std::expected<BuiltinContext, std::string>> result;
};

void* run_startup_job(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  job->result = generated_context();
  return nullptr;
}

}  // namespace

// The calling thread blocks in pthread_join until the build is done. Failing to set up or start
// the thread is reported with thread = true, and a failing build is reported with thread = false.
std::expected<BuiltinContext, ContextFailure> build_context_on_startup_thread() {
  const ContextFailure no_thread{true, "unable to create thread with 8MiB stack"};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(no_thread);
  StartupJob job;
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attr, kStartupThreadStack) == 0 &&
                       pthread_create(&thread, &attr, run_startup_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return std::unexpected(no_thread);
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    return std::unexpected(ContextFailure{false, job.result ? job.result->error() : "no context"});
  }
  return std::move(**job.result);
}

}  // namespace zelto::desk::startup
