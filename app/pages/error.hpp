#pragma once
// The error page of every failed page load that has no page of its own: the error's text with
// reload, open-the-data-folder, login (when a catalog host is given) and go-home buttons.
#include <optional>
#include <string>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "core/host.hpp"

namespace zelto::desk::pages {

struct ErrorPage {
  // Answered as written (not compacted).
  static AppResult<std::string> render(std::optional<Host> host, AppError err, Globals globals);
};

}  // namespace zelto::desk::pages
