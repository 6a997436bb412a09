#pragma once
// The name of a package: `prefix/name`, split at the first "/".
#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace zelto {

class Error;

struct Namespace {
  std::string prefix;
  std::string name;

  // Splits at the first "/"; without one: Error kind Namespace "Failed to parse namespace".
  static std::expected<Namespace, Error> parse(std::string_view text);
  static std::expected<Namespace, Error> try_from_string(std::string text);

  std::string to_string() const { return prefix + "/" + name; }
  // `Namespace { prefix: "a", name: "b" }`
  std::string debug() const;

  // Ordered by prefix, then name, each by its UTF-8 bytes (std::string compares bytes).
  bool operator==(const Namespace&) const = default;
  auto operator<=>(const Namespace&) const = default;
};

}  // namespace zelto

template <>
struct std::hash<zelto::Namespace> {
  std::size_t operator()(const zelto::Namespace& n) const noexcept {
    return std::hash<std::string>{}(n.prefix) * 31 + std::hash<std::string>{}(n.name);
  }
};
