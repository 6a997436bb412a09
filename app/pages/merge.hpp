#pragma once
// The merge page of a package that has diverged from its remote: certify the current remote
// revision as `latest`, or reset the local copy to the remote `latest`.
#include <string>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "uri/package.hpp"
#include "uri/url.hpp"

namespace zelto::desk::pages {

struct MergePage {
  // Only the URI's namespace and the catalog page's text are used. The HTML is compacted.
  static AppResult<std::string> render(uri::S3PackageUri uri, uri::Url catalog_url, Globals globals);
};

}  // namespace zelto::desk::pages
