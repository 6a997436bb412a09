#pragma once
// The login page of a catalog host: where to fetch the code, a button that opens that page, and
// the form that sends the code (with the page to return to, when known) to the login command.
#include <optional>
#include <string>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "core/host.hpp"

namespace zelto::desk::pages {

struct LoginPage {
  // `location` is the address to return to, as the caller received it; none on the page's own
  // route. The HTML is compacted.
  static AppResult<std::string> render(std::optional<std::string> location, Host host, Globals globals);
};

}  // namespace zelto::desk::pages
