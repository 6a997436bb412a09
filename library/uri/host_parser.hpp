#pragma once
// The URL Standard's host parser, shared by the URL parser and Host::parse.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/host.hpp"
#include "uri/url.hpp"

namespace zelto::uri {

struct ParsedHost {
  Url::HostKind kind = Url::HostKind::Empty;
  std::string serialized;  // the host's text in a URL ("[...]" for IPv6)
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// `is_opaque`: the host of a non-special URL (kept as written, percent-encoded outside printable
// ASCII); otherwise the host of a special URL (percent-decoded, domain to ASCII, IPv4 forms).
// An empty input gives an empty host for an opaque host and EmptyHost otherwise.
std::expected<ParsedHost, UrlParseError> parse_host(std::string_view input, bool is_opaque);

// The URL Standard's "domain to ASCII" with beStrict false (UTS #46 through ICU), followed by the
// forbidden-domain-code-point check. Failure: IdnaError, or EmptyHost for an empty result.
std::expected<std::string, UrlParseError> domain_to_ascii(std::string_view domain_utf8);

// The IPv6 parser on the text between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
// The IPv4 parser (decimal, 0x hexadecimal, 0 octal parts; fewer than four parts).
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// Whether the last label of an ASCII domain is a number, so that the domain must be an IPv4 address.
bool ends_in_a_number(std::string_view domain);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

Host to_host(const ParsedHost& parsed);

// A catalog host from its text: the URL Standard's host parser for special URLs; failures are Error
// kind Host with the parser's reason.
Result<Host> host_from_text(std::string_view text);

}  // namespace zelto::uri
