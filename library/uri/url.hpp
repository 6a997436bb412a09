#pragma once
// URLs by the WHATWG URL Standard: the basic URL parser, the serializer and the setters the library
// needs. Percent-encoding is in uri/percent_encoding.hpp, file: URLs in uri/file_url.hpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host.hpp"
#include "core/result.hpp"
#include "core/utf8.hpp"
#include "uri/percent_encoding.hpp"

namespace zelto::uri {

// Why the URL parser refused an input; message() is the text carried by Error kind UrlParse.
enum class UrlParseError : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
};

// "empty host", "invalid international domain name", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "relative URL without a base", ...
std::string_view url_parse_error_message(UrlParseError e);
// The variant name: "EmptyHost", "RelativeUrlWithoutBase", ...
std::string_view url_parse_error_debug(UrlParseError e);
// Error kind UrlParse wrapping the parser's failure.
Error url_parse_error(UrlParseError e);
// The parser's own reason ("empty host", ...) that an UrlParse error carries; other kinds: their
// message. Callers outside this module read the reason from the library error through this, so
// UrlParseError stays inside the module.
std::string url_parse_reason(const Error& e);

// The library's UTF-8 rules (core/utf8.hpp), under the names the URL code has always used.
using zelto::utf8_check;
using zelto::utf8_decode_lossy;
using zelto::utf8_error;
using zelto::Utf8Failure;

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21); none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
// ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

class Url {
 public:
  enum class HostKind : std::uint8_t {
    None,    // no host at all ("mailto:x", "s3:/k")
    Empty,   // an empty host ("file:///x", "s3:///k")
    Domain,  // a special URL's domain, in its ASCII form
    Ipv4,
    Ipv6,
    Opaque,  // a non-special URL's host, kept as written (percent-encoded outside printable ASCII)
  };

  // Parses an absolute URL (leading and trailing C0 controls and blanks trimmed, tabs and line
  // breaks dropped, scheme lower-cased). Failure: Error kind UrlParse.
  static Result<Url> parse(std::string_view input);
  // Parses `input` against `base` (a relative reference is resolved).
  static Result<Url> parse(std::string_view input, const Url& base);
  // The same, failing with the parser's own reason (for this module's own code and tests).
  static std::expected<Url, UrlParseError> parse_raw(std::string_view input, const Url* base = nullptr);

  // Parses `input` with this URL as its base.
  Result<Url> join(std::string_view input) const { return parse(input, *this); }

  // The serialisation ("href").
  const std::string& as_str() const { return href_; }
  const std::string& href() const { return href_; }
  std::string to_string() const { return href_; }

  std::string_view scheme() const { return scheme_; }
  bool is_special() const { return is_special_scheme(scheme_); }
  std::string_view username() const { return username_; }
  std::optional<std::string_view> password() const;

  HostKind host_kind() const { return host_kind_; }
  // The serialised host ("[::1]" for IPv6, "" for an empty host); none when there is no host.
  std::optional<std::string_view> host_str() const;
  // A host that is neither absent nor empty.
  bool has_host() const { return host_kind_ != HostKind::None && host_kind_ != HostKind::Empty; }
  // A special URL's domain or address as a catalog Host; none for absent, empty and opaque hosts.
  std::optional<Host> host() const;

  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_known_default() const;

  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path ("pathname"): the opaque path, or "/" and each segment.
  std::string path() const;
  // The path's segments; none for an opaque path.
  std::optional<std::vector<std::string>> path_segments() const;

  // Without the leading "?" or "#"; none when absent (an empty one is "").
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // The query's pairs by form-urlencoded parsing (empty when there is no query).
  FormPairs query_pairs() const;

  // The URL Standard's pathname setter: a URL with an opaque path is left as it is; tabs and line
  // breaks are dropped, the path percent-encode set is applied, "." and ".." are resolved.
  void set_path(std::string_view path);
  // Sets the host of a URL without an opaque path. A special URL takes the host parser's result
  // (an empty host is refused); any other URL an opaque host (empty allowed). On failure the URL is
  // unchanged.
  std::expected<void, UrlParseError> set_host(std::string_view host);
  // Sets (none: removes) the query; the text is percent-encoded with the scheme's query set.
  void set_query(std::optional<std::string_view> query);
  // Sets (none: removes) the fragment; the text is percent-encoded with the fragment set.
  void set_fragment(std::optional<std::string_view> fragment);
  // Appends name=value, form-urlencoded, to the query (creating it), "&" between pairs.
  void append_query_pair(std::string_view name, std::string_view value);

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlParser;
  void reserialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;  // serialised host text
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;                 // the opaque path
  std::vector<std::string> segments_;  // the path otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace zelto::uri
