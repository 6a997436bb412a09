/*
 * Builds the URL the window moves to for a package link: a parsed link goes to its remote-package
 * route, an unparsable one to the remote-package page carrying the raw link in its fragment, both
 * resolved against the window's current URL.
 */
#include "app/startup/remote_route.hpp"

#include "app/routes/paths.hpp"
#include "uri/package.hpp"

namespace zelto::desk::startup {

AppResult<std::string> remote_package_url(std::string_view link, std::string_view current_url) {
  auto uri = DESK_TRY(lift(uri::S3PackageUri::parse(link)));
  return routes::paths_to_url(routes::Paths::remote_package(std::move(uri)), current_url);
}

AppResult<std::string> refused_link_url(std::string_view link, std::string_view current_url) {
  auto current = uri::Url::parse(current_url);
  if (!current) return app_fail(AppError::parse_url(uri::url_parse_reason(current.error())));
  auto page = current->join("/pages/remote-package.html#uri=" + routes::percent_encode_package_uri(link));
  if (!page) return app_fail(AppError::parse_url(uri::url_parse_reason(page.error())));
  return page->href();
}

}  // namespace zelto::desk::startup
