#pragma once
// The load_page command: the page of a location, or the page that answers instead when the page
// loader fails (setup for a missing lineage file or home, login for a missing login that names a
// catalog host, the error page for everything else).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/commands/args.hpp"
#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "app/desktop/call.hpp"
#include "app/model/model.hpp"
#include "core/host.hpp"

namespace zelto::desk::commands {

// The renderers of the three pages that answer in place of a failed one; a seam for tests of a
// renderer that fails.
struct FallbackPages {
  std::function<AppResult<std::string>(std::filesystem::path home, Globals globals)> setup;
  std::function<AppResult<std::string>(std::optional<std::string> location, Host host, Globals globals)> login;
  std::function<AppResult<std::string>(std::optional<Host> host, AppError error, Globals globals)> error;

  // SetupPage, LoginPage and ErrorPage.
  static FallbackPages standard();
};

// The page that answers for a failure of the page loader, rendered by `fallbacks`, with its ERROR
// event: the setup page (with the suggested home), the login page (returning to `location`), or
// the error page (with the catalog host of an Auth error, or of an S3 error that names one).
AppResult<std::string> fallback_page(AppError error, const std::filesystem::path& home, const Globals& app,
                                     const std::string& location, const FallbackPages& fallbacks);

// load_page with the given fallback renderers: the call is rejected with an error's text only when
// the suggested home folder cannot be worked out or the fallback page cannot be rendered.
CommandResult load_page_with(Model& m, const Globals& app, AppHandleLock& app_handle, const std::string& location,
                             const FallbackPages& fallbacks);

}  // namespace zelto::desk::commands
