// The login to a catalog host with a code from the catalog's code page, and the return of the
// window to the page that asked for the login.
#include <fmt/format.h>

#include "uri/host_parser.hpp"
#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "app/routes/paths.hpp"
#include "auth/login.hpp"

namespace zelto::desk::commands {
namespace {

// After a login: the window "main" to the page of `location`, on the origin it shows now. No
// window is no failure; the other failures reject the call with their text.
Outcome<void> return_to(AppHandleLock& app_handle, const std::string& location) {
  auto guard = app_handle.lock();
  auto window = guard.handle.desktop->find_window("main");
  if (!window) return {};
  auto route = routes::url_to_paths(location);
  if (!route) return std::unexpected(route.error().text());
  auto current = window->url();
  if (!current) return std::unexpected(current.error().text());
  auto target = routes::paths_to_url(*route, *current);
  if (!target) return std::unexpected(target.error().text());
  auto moved = window->navigate(*target);
  if (!moved) return std::unexpected(moved.error().text());
  return {};
}

}  // namespace

CommandResult login(Model& m, const std::string& host_text, const std::string& code,
                    const std::optional<std::string>& location, AppHandleLock& app_handle) {
  // The code is a secret: never logged.
  log::debug(kTarget, "Login with code for host {}", host_text);
  auto host = zelto::uri::host_from_text(host_text);
  if (!host) return std::unexpected(host.error().message());
  Result<void> done;
  {
    // The model lock for the library login only; released before the window is touched, so the
    // two locks are never held together.
    auto guard = m.lock();
    const auto& domain = guard.domain();
    done = auth::login(domain.storage(), domain.root(), domain.remote().http_client(), *host, code);
  }
  if (!done) return notify_error(fmt::format("Failed to login: {}", AppError::zelto(std::move(done).error()).text()));
  const std::string message = fmt::format("Successfully logged in to {}", host->to_string());
  log_msg(log::Level::Debug, kTarget, message);
  if (location) {
    auto moved = return_to(app_handle, *location);
    if (!moved) return std::unexpected(moved.error());
  }
  return render_success(message);
}

}  // namespace zelto::desk::commands
