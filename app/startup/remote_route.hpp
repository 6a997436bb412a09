#pragma once
// Where a package link moves the window: the remote-package route of the link, built on the window's
// current URL (same scheme, host and port).
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk::startup {

// Fails when the link does not parse as a package URI, or the current URL as a URL.
AppResult<std::string> remote_package_url(std::string_view link, std::string_view current_url);

}  // namespace zelto::desk::startup
