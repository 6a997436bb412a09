/*
 * Decides whether a URL lies on the app origin by parsing it and comparing scheme and host, with
 * no port or user information allowed, and compares two URLs with their fragments removed.
 * decide_navigation and the header's command check both rest on is_app_origin.
 */
#include "app/startup/navigation.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "uri/url.hpp"

namespace zelto::desk::startup {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // Case-insensitive comparison through tolower; the unsigned char casts keep bytes above 0x7f
  // defined for tolower.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_app_origin(std::string_view url, const AppOrigin& origin) {
  auto parsed = uri::Url::parse(url);
  if (!parsed) return false;
  // The scheme must match exactly, while the host check below ignores case.
  if (parsed->scheme() != origin.scheme) return false;
  // Any user name, any password, or any port refuses the URL.
  if (!parsed->username().empty() || parsed->password()) return false;
  if (parsed->port()) return false;
  auto host = parsed->host_str();
  return host && iequals(*host, origin.host);
}

NavigationDecision decide_navigation(std::string_view target_url, const AppOrigin& origin) {
  return is_app_origin(target_url, origin) ? NavigationDecision::Allow : NavigationDecision::Refuse;
}

}  // namespace zelto::desk::startup

namespace zelto::desk::startup {

bool same_document(std::string_view current, std::string_view target) {
  auto without_fragment = [](std::string_view text) -> std::string {
    auto url = uri::Url::parse(text);
    // Text that does not parse is compared as written; a parsed URL is compared in its href form,
    // so a#x and a#y count as the same document.
    std::string href = url ? url->href() : std::string(text);
    return href.substr(0, href.find('#'));
  };
  return without_fragment(current) == without_fragment(target);
}

}  // namespace zelto::desk::startup
