#include "app/routes/paths.hpp"

#include <fmt/format.h>

#include "uri/url.hpp"

namespace zelto::desk::routes {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

AppResult<std::string> fragment_value(std::string_view fragment, std::string_view key) {
  for (auto& [k, v] : uri::form_urlencoded_parse(fragment)) {
    if (k == key) return v;
  }
  return app_fail(AppError::parse(fmt::format("missing field `{}`", key)));
}

AppResult<Namespace> namespace_of(const uri::Url& url) {
  const auto fragment = url.fragment();
  if (!fragment) return app_fail(AppError::zelto(std::move(Namespace::try_from_string("")).error()));
  auto text = DESK_TRY(fragment_value(*fragment, "namespace"));
  auto ns = Namespace::try_from_string(std::move(text));
  if (!ns) return app_fail(AppError::zelto(std::move(ns).error()));
  return std::move(*ns);
}

}  // namespace

std::string_view Paths::page_file() const {
  return std::visit(Overload{[](const Commit&) { return "commit.html"; },
                             [](const InstalledPackage&) { return "installed-package.html"; },
                             [](const InstalledPackagesList&) { return "installed-packages-list.html"; },
                             [](const Login&) { return "login.html"; }, [](const Merge&) { return "merge.html"; },
                             [](const RemotePackage&) { return "remote-package.html"; },
                             [](const Setup&) { return "setup.html"; }},
                    route);
}

std::optional<std::string> Paths::fragment() const {
  return std::visit(
      Overload{[](const Commit& r) -> std::optional<std::string> { return "namespace=" + r.namespace_.to_string(); },
               [](const InstalledPackage& r) -> std::optional<std::string> {
                 return "namespace=" + r.namespace_.to_string();
               },
               [](const InstalledPackagesList&) -> std::optional<std::string> { return std::nullopt; },
               [](const Login& r) -> std::optional<std::string> { return "host=" + r.host.to_string(); },
               [](const Merge& r) -> std::optional<std::string> { return "namespace=" + r.namespace_.to_string(); },
               [](const RemotePackage& r) -> std::optional<std::string> {
                 return "uri=" + percent_encode_package_uri(r.uri.to_string());
               },
               [](const Setup&) -> std::optional<std::string> { return std::nullopt; }},
      route);
}

std::string percent_encode_package_uri(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

AppResult<Paths> url_to_paths(std::string_view location) {
  auto parsed = uri::Url::parse_raw(location);
  if (!parsed) return app_fail(AppError::parse_url(std::string(uri::url_parse_error_message(parsed.error()))));
  const uri::Url& url = *parsed;
  if (url.has_opaque_path()) return app_fail(AppError::page_url(url.to_string()));
  const std::string path = url.path();
  const std::string file = path.substr(path.rfind('/') + 1);
  if (file == "installed-packages-list.html") return Paths{Paths::InstalledPackagesList{}};
  if (file == "setup.html") return Paths{Paths::Setup{}};
  if (file == "commit.html") return Paths{Paths::Commit{DESK_TRY(namespace_of(url))}};
  if (file == "merge.html") return Paths{Paths::Merge{DESK_TRY(namespace_of(url))}};
  if (file == "installed-package.html") return Paths{Paths::InstalledPackage{DESK_TRY(namespace_of(url))}};
  if (file == "login.html" || file == "remote-package.html") {
    const auto fragment = url.fragment();
    if (!fragment) return app_fail(AppError::page_url(url.to_string()));
    if (file == "login.html") {
      auto text = DESK_TRY(fragment_value(*fragment, "host"));
      auto host = Host::parse(text);
      if (!host) return app_fail(AppError::parse(host.error().message()));
      return Paths{Paths::Login{std::move(*host)}};
    }
    auto text = DESK_TRY(fragment_value(*fragment, "uri"));
    auto package = uri::S3PackageUri::parse(text);
    if (!package) return app_fail(AppError::zelto(std::move(package).error()));
    return Paths{Paths::RemotePackage{std::move(*package)}};
  }
  return app_fail(AppError::page_not_found(file));
}

AppResult<std::string> paths_to_url(const Paths& route, std::string_view current_url) {
  auto parsed = uri::Url::parse_raw(current_url);
  if (!parsed) return app_fail(AppError::parse_url(std::string(uri::url_parse_error_message(parsed.error()))));
  uri::Url url = std::move(*parsed);
  if (url.has_opaque_path()) return app_fail(AppError::page_url(url.to_string()));
  url.set_path("pages/" + std::string(route.page_file()));
  if (auto fragment = route.fragment()) url.set_fragment(*fragment);
  return url.to_string();
}

}  // namespace zelto::desk::routes
