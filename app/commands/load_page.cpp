/*
 * Builds load_page's answer. load_page_with holds the app-handle lock, works out the default home
 * folder, and asks the page loader for the location's content. On failure it hands the error to
 * fallback_page, which picks the setup, login or error page by the library error's kind and logs
 * an ERROR event for each. load_page uses the standard renderers.
 */
#include "app/commands/load_page.hpp"

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "app/pages/error.hpp"
#include "app/pages/login.hpp"
#include "app/pages/page_loader.hpp"
#include "app/pages/setup.hpp"
#include "core/log.hpp"

namespace zelto::desk::commands {
namespace {

// A null error, meaning one that did not come from the library, matches no kind.
bool is_kind(const Error* error, ErrorKind kind) { return error && error->kind() == kind; }

// The catalog host that the error page offers a login for: that of a library Auth error, or of an
// S3 error that names one.
std::optional<Host> login_host(const AppError& error) {
  const Error* lib = error.library_error();
  // host() may itself be empty, so the error page can get no host even for these two kinds.
  if (is_kind(lib, ErrorKind::Auth) || is_kind(lib, ErrorKind::S3)) return lib->host();
  return std::nullopt;
}

}  // namespace

FallbackPages FallbackPages::standard() {
  return FallbackPages{pages::SetupPage::render, pages::LoginPage::render, pages::ErrorPage::render};
}

AppResult<std::string> fallback_page(AppError error, const std::filesystem::path& home, const Globals& app,
                                     const std::string& location, const FallbackPages& fallbacks) {
  const Error* lib = error.library_error();
  if (is_kind(lib, ErrorKind::LineageMissing) || is_kind(lib, ErrorKind::LineageMissingHome)) {
    log::error(kTarget, "Lineage file is required");
    return fallbacks.setup(home, app);
  }
  // A LoginRequired error without a host falls through to the error page. login_host then gives no
  // host, because the kind is neither Auth nor S3.
  if (is_kind(lib, ErrorKind::LoginRequired) && lib->host()) {
    log::error(kTarget, "Login is required");
    return fallbacks.login(location, *lib->host(), app);
  }
  log::error(kTarget, "{}", error.text());
  // The host is taken before the error is moved into the renderer.
  auto host = login_host(error);
  return fallbacks.error(std::move(host), std::move(error), app);
}

CommandResult load_page(Model& m, const Globals& app, AppHandleLock& app_handle, const std::string& location) {
  return load_page_with(m, app, app_handle, location, FallbackPages::standard());
}

CommandResult load_page_with(Model& m, const Globals& app, AppHandleLock& app_handle, const std::string& location,
                             const FallbackPages& fallbacks) {
  // Held until the answer is ready, fallback page included: page loads run one at a time.
  auto guard = app_handle.lock();
  auto home = model::default_home_dir(guard.handle);
  // Every fallback page path needs the home folder, so a failure here rejects the call instead of
  // rendering a page.
  if (!home) return std::unexpected(home.error().text());
  auto page = pages::load_page_content(m, app, *home, location);
  if (page) {
    log::debug(kTarget, "Page loaded successfully, URL: {}", location);
    return std::move(*page);
  }
  auto fallback = fallback_page(std::move(page).error(), *home, app, location, fallbacks);
  // A fallback renderer that fails rejects the call with the renderer's error text, not with the
  // loader's.
  if (!fallback) return std::unexpected(fallback.error().text());
  return std::move(*fallback);
}

}  // namespace zelto::desk::commands
