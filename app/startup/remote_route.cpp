#include "app/startup/remote_route.hpp"

namespace zelto::desk::startup {

// Interim: the routes module is not on this branch yet.
AppResult<std::string> remote_package_url(std::string_view, std::string_view) {
  return app_fail(AppError::shell("the page routes are not built into this program"));
}

}  // namespace zelto::desk::startup
