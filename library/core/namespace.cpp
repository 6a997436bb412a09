/*
 * Parses `prefix/name` text into a Namespace and renders it for debugging; the split is at the
 * first slash, so any later slashes stay in the name.
 */
#include "core/namespace.hpp"

#include "core/debug.hpp"
#include "core/result.hpp"

namespace zelto {

Result<Namespace> Namespace::parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return fail(Error::text(ErrorKind::Namespace, "Failed to parse namespace"));
  }
  // Example: "a/b/c" gives prefix "a" and name "b/c"; "/x" gives an empty prefix and "a/" an empty
  // name, and both are accepted.
  return Namespace{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

Result<Namespace> Namespace::try_from_string(std::string text) { return parse(text); }

std::string Namespace::debug() const {
  return "Namespace { prefix: " + debug_quote(prefix) + ", name: " + debug_quote(name) + " }";
}

}  // namespace zelto
