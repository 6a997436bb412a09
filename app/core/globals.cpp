/*
 * Formats and parses semantic version texts of the form MAJOR.MINOR.PATCH with optional
 * pre-release and build parts.
 */
#include "app/core/globals.hpp"

#include <charconv>

namespace zelto::desk {

std::string Version::text() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + pre;
  if (!build.empty()) out += '+' + build;
  return out;
}

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // Build is split off at the first '+', then pre-release at the first '-' of what remains, so
  // "1.2.3-rc-1+b" gives pre "rc-1" and build "b". An empty part after either sign is refused.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) return std::nullopt;
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) return std::nullopt;
  }
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto digits = rest.substr(0, dot);
    // A number may not be empty or have a leading zero, so "01.2.3" fails while "0.2.3" passes.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace zelto::desk
