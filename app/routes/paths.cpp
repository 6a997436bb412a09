#include "uri/host_parser.hpp"
#include "app/routes/paths.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "uri/percent_encoding.hpp"
#include "uri/url.hpp"

namespace zelto::desk::routes {
namespace {

constexpr std::string_view kLogTarget = "zelto_desk::routes";
// A key such as "a[b][c][d][e][f]" has five groups and passes; a sixth group is refused.
constexpr std::size_t kMaxDepth = 5;

// Checks a raw key's brackets: a name, then at most kMaxDepth groups "[...]" without brackets
// inside. Gives the name (still encoded) and whether groups follow, or the decoder's message.
std::expected<std::pair<std::string_view, bool>, std::string> split_key(std::string_view raw) {
  const std::size_t open = raw.find('[');
  const std::size_t stray = raw.find(']');
  if (open == std::string_view::npos) {
    // With no '[' in the key, any ']' is stray, as in "a]".
    if (stray != std::string_view::npos) return std::unexpected(fmt::format("unexpected `]` in key `{}`", raw));
    return std::pair{raw, false};
  }
  // "[a]" has no name before its first group.
  if (open == 0) return std::unexpected(fmt::format("key `{}` has no name before `[`", raw));
  // A ']' before the first '[', as in "a]b[c]", is refused.
  if (stray < open) return std::unexpected(fmt::format("unexpected `]` in key `{}`", raw));
  std::size_t depth = 0;
  for (std::size_t at = open; at < raw.size();) {
    // Each group must start right after the one before, so "a[b]c" fails here.
    if (raw[at] != '[') return std::unexpected(fmt::format("key `{}` goes on after a closing bracket", raw));
    const std::size_t close = raw.find(']', at + 1);
    if (close == std::string_view::npos) return std::unexpected(fmt::format("unclosed bracket in key `{}`", raw));
    // In "a[b[c]" the first group's text "b[c" holds a '[', so the bracket is taken as unclosed.
    if (raw.substr(at + 1, close - at - 1).find('[') != std::string_view::npos) {
      return std::unexpected(fmt::format("unclosed bracket in key `{}`", raw));
    }
    if (++depth > kMaxDepth) return std::unexpected(fmt::format("key `{}` nests deeper than {}", raw, kMaxDepth));
    at = close + 1;
  }
  // For "a[b][c]" this gives the name "a" with true; a key with no brackets gives itself with
  // false.
  return std::pair{raw.substr(0, open), true};
}

// The decoded value of `field` in a form-urlencoded fragment.
std::expected<std::string, std::string> decode_field(std::string_view fragment, std::string_view field) {
  std::optional<std::string> found;
  // Every piece's key is checked, even the keys of other fields, so one malformed key anywhere
  // fails the whole decode.
  for (const std::string_view piece : uri::form_urlencoded_pieces(fragment)) {
    // A piece without '=' is all key.
    const std::string_view raw_key = piece.substr(0, piece.find('='));
    auto key = split_key(raw_key);
    if (!key) return std::unexpected(std::move(key).error());
    const auto name = uri::form_urlencoded_parse(key->first);
    // Names are compared after decoding, so "n%61mespace" matches "namespace".
    if (name.empty() || name.front().first != field) continue;
    // A matching name followed by groups, as in "namespace[x]=y", is a map, not a string.
    if (key->second) return std::unexpected(fmt::format("invalid type: map, expected a string for `{}`", field));
    // A second piece with the field's name fails instead of replacing the first.
    if (found) return std::unexpected(fmt::format("duplicate field `{}`", field));
    found = uri::form_urlencoded_parse(piece).front().second;
  }
  if (!found) return std::unexpected(fmt::format("missing field `{}`", field));
  return *found;
}

// Gives each route kind its own page file. The visitor has one overload per kind, so a new route
// kind without a file here fails to compile.
std::string_view page_file_of(const Paths::Route& route) {
  struct {
    std::string_view operator()(const Paths::Commit&) const { return "commit.html"; }
    std::string_view operator()(const Paths::InstalledPackage&) const { return "installed-package.html"; }
    std::string_view operator()(const Paths::InstalledPackagesList&) const { return "installed-packages-list.html"; }
    std::string_view operator()(const Paths::Login&) const { return "login.html"; }
    std::string_view operator()(const Paths::Merge&) const { return "merge.html"; }
    std::string_view operator()(const Paths::RemotePackage&) const { return "remote-package.html"; }
    std::string_view operator()(const Paths::Setup&) const { return "setup.html"; }
  } visitor;
  return std::visit(visitor, route);
}

AppResult<Namespace> parse_namespace_fragment(const std::optional<std::string_view>& fragment) {
  std::string text;
  // With no fragment, the namespace parser gets empty text and decides the result itself.
  if (fragment) {
    auto decoded = decode_namespace_fragment(*fragment);
    // A fragment that does not decode becomes a parse error carrying the decoder's message.
    if (!decoded) return app_fail(AppError::parse(std::move(decoded).error()));
    text = std::move(decoded->namespace_);
  }
  return lift(Namespace::try_from_string(std::move(text)));
}

}  // namespace

std::string_view Paths::page_file() const { return page_file_of(route); }

// The packages list and setup routes have no fragment.
std::optional<std::string> Paths::fragment() const {
  // The namespace and the host are encoded for the form decoder that reads them back: a name with
  // "&", "+", "#" or "%" (a host may hold "&" and "+") would otherwise come back as another one.
  const auto namespace_fragment = [](const Namespace& ns) {
    return "namespace=" + uri::form_value_literal(ns.to_string());
  };
  if (const auto* c = get_if<Commit>()) return namespace_fragment(c->namespace_);
  if (const auto* p = get_if<InstalledPackage>()) return namespace_fragment(p->namespace_);
  if (const auto* m = get_if<Merge>()) return namespace_fragment(m->namespace_);
  if (const auto* l = get_if<Login>()) return "host=" + uri::form_value_literal(l->host.to_string());
  // The package URI is percent-encoded instead: every byte outside the unreserved set is escaped.
  if (const auto* r = get_if<RemotePackage>()) return "uri=" + percent_encode_package_uri(r->uri.to_string());
  return std::nullopt;
}

std::string Paths::to_string() const {
  // For example, Setup gives "setup.html", and Commit gives "commit.html#namespace=" followed by
  // the encoded namespace.
  std::string link(page_file());
  if (auto f = fragment()) link += "#" + *f;
  return link;
}

std::string Paths::debug() const {
  if (const auto* c = get_if<Commit>()) return "Commit(" + c->namespace_.debug() + ")";
  if (const auto* p = get_if<InstalledPackage>()) return "InstalledPackage(" + p->namespace_.debug() + ")";
  if (get_if<InstalledPackagesList>()) return "InstalledPackagesList";
  if (const auto* l = get_if<Login>()) return "Login(" + l->host.debug() + ")";
  if (const auto* m = get_if<Merge>()) return "Merge(" + m->namespace_.debug() + ")";
  if (const auto* r = get_if<RemotePackage>()) return "RemotePackage(" + r->uri.debug() + ")";
  return "Setup";
}

std::string percent_encode_package_uri(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves twice the input size; the string still grows beyond that when more bytes need
  // escaping.
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits give the first hex digit and the low four bits the second, so '/'
      // (0x2F) becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::expected<FragmentNamespaceParsed, std::string> decode_namespace_fragment(std::string_view fragment) {
  auto value = decode_field(fragment, "namespace");
  if (!value) return std::unexpected(std::move(value).error());
  return FragmentNamespaceParsed{std::move(*value)};
}

std::expected<FragmentHost, std::string> decode_host_fragment(std::string_view fragment) {
  auto value = decode_field(fragment, "host");
  if (!value) return std::unexpected(std::move(value).error());
  // The host text must pass the host parser; that parser's message becomes the error.
  auto host = zelto::uri::host_from_text(*value);
  if (!host) return std::unexpected(host.error().message());
  return FragmentHost{std::move(*host)};
}

std::expected<FragmentRemotePackage, std::string> decode_remote_package_fragment(std::string_view fragment) {
  auto value = decode_field(fragment, "uri");
  if (!value) return std::unexpected(std::move(value).error());
  // The URI stays text here; url_to_paths parses it.
  return FragmentRemotePackage{std::move(*value)};
}

AppResult<Paths> url_to_paths(std::string_view location) {
  auto url = uri::Url::parse(location);
  if (!url) return app_fail(AppError::parse_url(uri::url_parse_reason(url.error())));
  const auto segments = url->path_segments();
  // A URL without path segments cannot name a page file.
  if (!segments) return app_fail(AppError::page_url(url->href()));
  // The last segment exactly as the URL holds it: percent-escapes are not decoded.
  const std::string file = segments->empty() ? std::string() : segments->back();
  const auto fragment = url->fragment();

  // The list and setup routes ignore any fragment the URL holds.
  if (file == "installed-packages-list.html") return Paths::installed_packages_list();
  if (file == "setup.html") return Paths::setup();
  if (file == "login.html") {
    // Login and remote-package links must have a fragment. The three namespace routes below accept
    // a missing fragment and leave the result to the namespace parser.
    if (!fragment) return app_fail(AppError::page_url(url->href()));
    auto decoded = decode_host_fragment(*fragment);
    if (!decoded) return app_fail(AppError::parse(std::move(decoded).error()));
    return Paths::login(std::move(decoded->host));
  }
  if (file == "commit.html") return Paths::commit(DESK_TRY(parse_namespace_fragment(fragment)));
  if (file == "merge.html") return Paths::merge(DESK_TRY(parse_namespace_fragment(fragment)));
  if (file == "installed-package.html") return Paths::installed_package(DESK_TRY(parse_namespace_fragment(fragment)));
  if (file == "remote-package.html") {
    if (!fragment) return app_fail(AppError::page_url(url->href()));
    auto decoded = decode_remote_package_fragment(*fragment);
    if (!decoded) return app_fail(AppError::parse(std::move(decoded).error()));
    // The decoded text is logged before parsing, so a URI that fails to parse still shows in the
    // log.
    log::debug(kLogTarget, "Pre-parsed URI is {}", decoded->uri);
    return Paths::remote_package(DESK_TRY(lift(uri::S3PackageUri::parse(decoded->uri))));
  }
  // An empty path or an unknown file name ends here.
  return app_fail(AppError::page_not_found(file));
}

AppResult<std::string> paths_to_url(const Paths& route, std::string_view current_url) {
  auto url = uri::Url::parse(current_url);
  if (!url) return app_fail(AppError::parse_url(uri::url_parse_reason(url.error())));
  // A URL with an opaque path cannot take a page path.
  if (url->has_opaque_path()) return app_fail(AppError::page_url(url->href()));
  url->set_path("pages/" + std::string(route.page_file()));
  // The fragment is set only when the route has one.
  if (auto fragment = route.fragment()) url->set_fragment(*fragment);
  return url->href();
}

}  // namespace zelto::desk::routes
