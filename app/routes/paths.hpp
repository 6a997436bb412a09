#pragma once
// The routes of the application's pages (a page file under pages/ with its parameter in the URL
// fragment), and the conversions between a page URL and its route.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/app_error.hpp"
#include "core/host.hpp"
#include "core/namespace.hpp"
#include "uri/package.hpp"

namespace zelto::desk::routes {

struct Paths {
  struct Commit {
    Namespace namespace_;
    bool operator==(const Commit&) const = default;
  };
  struct InstalledPackage {
    Namespace namespace_;
    bool operator==(const InstalledPackage&) const = default;
  };
  struct InstalledPackagesList {
    bool operator==(const InstalledPackagesList&) const = default;
  };
  struct Login {
    Host host;
    bool operator==(const Login&) const = default;
  };
  struct Merge {
    Namespace namespace_;
    bool operator==(const Merge&) const = default;
  };
  struct RemotePackage {
    uri::S3PackageUri uri;
    bool operator==(const RemotePackage&) const = default;
  };
  struct Setup {
    bool operator==(const Setup&) const = default;
  };
  using Route = std::variant<Commit, InstalledPackage, InstalledPackagesList, Login, Merge, RemotePackage, Setup>;

  Route route;

  // "commit.html", "installed-package.html", ...
  std::string_view page_file() const;
  // "namespace=prefix/name", "host=<host>", "uri=<package URI percent-encoded>"; none for the list
  // and setup pages.
  std::optional<std::string> fragment() const;

  bool operator==(const Paths&) const = default;
};

// Every byte but the ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode_package_uri(std::string_view text);

// The route of a page URL: ParseUrl, PageUrl, PageNotFound, Parse or Zelto when it names none.
AppResult<Paths> url_to_paths(std::string_view location);
// The current URL with the route's page path and fragment (the list and setup pages keep the
// current fragment).
AppResult<std::string> paths_to_url(const Paths& route, std::string_view current_url);

}  // namespace zelto::desk::routes
