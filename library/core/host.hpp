#pragma once
// A catalog host: a domain name, an IPv4 or an IPv6 address.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelto {

class Host {
 public:
  struct Domain {
    std::string text;  // ASCII form, as the URL host parser produces it
    auto operator<=>(const Domain&) const = default;
  };
  struct Ipv4 {
    std::uint32_t address = 0;
    auto operator<=>(const Ipv4&) const = default;
  };
  struct Ipv6 {
    std::array<std::uint16_t, 8> pieces{};
    auto operator<=>(const Ipv6&) const = default;
  };
  using Inner = std::variant<Domain, Ipv4, Ipv6>;

  Host() = default;
  explicit Host(Inner inner) : inner_(std::move(inner)) {}
  static Host domain(std::string text) { return Host(Domain{std::move(text)}); }

  const Inner& inner() const { return inner_; }
  bool is_domain() const { return std::holds_alternative<Domain>(inner_); }

  // Text form: the domain, the dotted quad, or "[" + URL Standard IPv6 serialisation + "]".
  std::string to_string() const;
  // "Host { inner: Domain(\"h\") }", "Host { inner: Ipv4(1.2.3.4) }", "Host { inner: Ipv6(::1) }".
  std::string debug() const;

  bool operator==(const Host&) const = default;
  auto operator<=>(const Host&) const = default;

 private:
  Inner inner_;
};

// "None" or "Some(" + host debug form + ")".
std::string debug_optional_host(const std::optional<Host>& host);

// IPv6 text forms.
std::string ipv6_url_serialize(const std::array<std::uint16_t, 8>& pieces);   // no brackets, no dotted tail
std::string ipv6_display(const std::array<std::uint16_t, 8>& pieces);         // compressed, dotted tail for IPv4-mapped
std::string ipv4_display(std::uint32_t address);

}  // namespace zelto

template <>
struct std::hash<zelto::Host> {
  std::size_t operator()(const zelto::Host& h) const noexcept { return std::hash<std::string>{}(h.debug()); }
};
