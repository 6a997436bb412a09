#include "app/startup/remote_route.hpp"

#include "app/routes/paths.hpp"
#include "uri/package.hpp"

namespace zelto::desk::startup {

AppResult<std::string> remote_package_url(std::string_view link, std::string_view current_url) {
  auto uri = DESK_TRY(lift(uri::S3PackageUri::parse(link)));
  return routes::paths_to_url(routes::Paths::remote_package(std::move(uri)), current_url);
}

}  // namespace zelto::desk::startup
