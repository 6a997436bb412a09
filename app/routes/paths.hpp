#pragma once
// The routes of the application's pages: each screen is a page shell under pages/ with its
// parameter in the URL fragment ("commit.html#namespace=team/data"). Three conversions: a page URL
// into its route, a route onto the window's current URL, and a route as the relative link that the
// templates write.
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

  static Paths commit(Namespace ns) { return {Commit{std::move(ns)}}; }
  static Paths installed_package(Namespace ns) { return {InstalledPackage{std::move(ns)}}; }
  static Paths installed_packages_list() { return {InstalledPackagesList{}}; }
  static Paths login(Host host) { return {Login{std::move(host)}}; }
  static Paths merge(Namespace ns) { return {Merge{std::move(ns)}}; }
  static Paths remote_package(uri::S3PackageUri uri) { return {RemotePackage{std::move(uri)}}; }
  static Paths setup() { return {Setup{}}; }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&route);
  }

  // "commit.html", "installed-package.html", "installed-packages-list.html", "login.html",
  // "merge.html", "remote-package.html", "setup.html".
  std::string_view page_file() const;
  // "namespace=prefix/name", "host=<host>", "uri=<package URI percent-encoded>"; none for the list
  // and setup pages. The namespace has "%", "&", "#", "+", blanks and controls percent-encoded, so
  // that the fragment decoder gives it back; the host is written as it is.
  std::optional<std::string> fragment() const;
  // The link relative to the page folder, as the templates write it: the page file, then "#" and
  // the fragment when the route has one.
  std::string to_string() const;
  // The variant with its payload's debug form, e.g. Commit(Namespace { prefix: "a", name: "b" }).
  std::string debug() const;

  bool operator==(const Paths&) const = default;
};

// Every byte but the ASCII letters, digits and "-._~" as "%" and two upper-case hex digits: how a
// package URI's text goes into a "uri=" fragment.
std::string percent_encode_package_uri(std::string_view text);

// The fragment records, each read from an application/x-www-form-urlencoded fragment. The decoder
// ignores other keys, takes "[" and "]" in a key only as written (an encoded bracket is a plain
// character of the key), nests at most 5 deep, and fails with its own message; a missing key fails
// with "missing field `<key>`".
struct FragmentNamespaceParsed {
  std::string namespace_;
};
struct FragmentHost {
  Host host;  // a bad host fails the decoding with the library error's text
};
struct FragmentRemotePackage {
  std::string uri;
};
std::expected<FragmentNamespaceParsed, std::string> decode_namespace_fragment(std::string_view fragment);
std::expected<FragmentHost, std::string> decode_host_fragment(std::string_view fragment);
std::expected<FragmentRemotePackage, std::string> decode_remote_package_fragment(std::string_view fragment);

// The route of a page URL (the location the page script sends, or the login command's location):
// ParseUrl for a text that is no absolute URL; PageUrl for a URL without a hierarchical path or a
// login or remote-package page without a fragment; PageNotFound for a file name no route knows;
// Parse for a fragment the decoder refuses; Zelto for a namespace or package URI the library refuses.
AppResult<Paths> url_to_paths(std::string_view location);

// The window's current URL moved to the route: scheme, host, port and query kept, the path
// "/pages/<file>", the fragment the route's (the list and setup pages keep the current one). A
// current URL that is no URL is ParseUrl; one without a hierarchical path, which has no path to
// set, is PageUrl.
AppResult<std::string> paths_to_url(const Paths& route, std::string_view current_url);

}  // namespace zelto::desk::routes
