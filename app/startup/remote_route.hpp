#pragma once
// Where a package link moves the window: the remote-package route of the link, built on the window's
// current URL (same scheme, host and port).
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk::startup {

// Fails when the link does not parse as a package URI, or the current URL as a URL.
AppResult<std::string> remote_package_url(std::string_view link, std::string_view current_url);

// The remote-package page of a link that does not parse, its text percent-encoded into the fragment as
// it came: the page loader reads it again and answers with the error page and the reason. Fails when
// the current URL is no URL.
AppResult<std::string> refused_link_url(std::string_view link, std::string_view current_url);

}  // namespace zelto::desk::startup
