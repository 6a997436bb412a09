// The URL Standard's basic URL parser (no state override except the path setter), serializer and
// setters.
#include "uri/url.hpp"

#include <fmt/format.h>

#include <array>

#include "core/ascii.hpp"
#include "uri/file_url.hpp"
#include "uri/host_parser.hpp"

namespace zelto::uri {
namespace {

// "%2e" is compared case-insensitively, so "%2E" and ".%2E" also count as dot segments.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere go.
std::string preprocess(std::string_view input, bool trim) {
  // Only a full parse trims; the setters pass false and lose just their tabs and line breaks.
  if (trim) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view url_parse_error_message(UrlParseError e) {
  switch (e) {
    case UrlParseError::EmptyHost: return "empty host";
    case UrlParseError::IdnaError: return "invalid international domain name";
    case UrlParseError::InvalidPort: return "invalid port number";
    case UrlParseError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlParseError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlParseError::InvalidDomainCharacter: return "invalid domain character";
    case UrlParseError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlParseError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case UrlParseError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::string_view url_parse_error_debug(UrlParseError e) {
  switch (e) {
    case UrlParseError::EmptyHost: return "EmptyHost";
    case UrlParseError::IdnaError: return "IdnaError";
    case UrlParseError::InvalidPort: return "InvalidPort";
    case UrlParseError::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlParseError::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlParseError::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlParseError::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case UrlParseError::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
    case UrlParseError::SetHostOnCannotBeABaseUrl: return "SetHostOnCannotBeABaseUrl";
  }
  return "";
}

// The cause holds both the readable message and the enumerator name, for example "empty host" and
// "EmptyHost".
Error url_parse_error(UrlParseError e) {
  return Error::wrap(ErrorKind::UrlParse,
                     Cause{std::string(url_parse_error_message(e)), std::string(url_parse_error_debug(e)), 0});
}

// Gives the cause's message ("empty host") for a wrapped UrlParse error, and the error's own
// message otherwise.
std::string url_parse_reason(const Error& e) {
  if (e.kind() == ErrorKind::UrlParse && e.source()) return e.source()->message;
  return e.message();
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The state machine of the basic URL parser.
class UrlParser {
 public:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };

  // A state override makes the parser work as a setter: it starts in that state, and "?" and "#"
  // no longer end the path.
  UrlParser(std::string input, Url& url, const Url* base, std::optional<State> state_override)
      : input_(std::move(input)), url_(url), base_(base), override_(state_override) {}

  std::expected<void, UrlParseError> run() {
    // The loop increments p_, so a state that runs --p_ passes the same character to the next
    // state, and p_ = -1 restarts at the first character.
    State state = override_ ? *override_ : State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::SchemeStart:
          // Input that does not begin with a letter has no scheme and is read again as a relative
          // reference.
          if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
            buffer.push_back(ascii_lower(static_cast<unsigned char>(c)));
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            --p_;
          }
          break;

        case State::Scheme:
          if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                            c == '+' || c == '-' || c == '.')) {
            // The scheme is lower-cased as it is read: "HTTP:" gives "http".
            buffer.push_back(ascii_lower(static_cast<unsigned char>(c)));
          } else if (c == ':') {
            url_.scheme_ = std::move(buffer);
            buffer.clear();
            if (url_.scheme_ == "file") {
              state = State::File;
            } else if (url_.is_special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
              state = State::SpecialRelativeOrAuthority;
            } else if (url_.is_special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              ++p_;
            } else {
              // Anything else after the colon is an opaque path, as in "mailto:a@b".
              url_.opaque_path_ = true;
              url_.opaque_.clear();
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // The text turned out not to be a scheme, so parsing restarts from position 0 without
            // one.
            p_ = -1;
          }
          break;

        case State::NoScheme:
          // Url::parse without a base passes nullptr, so any input without a scheme fails here.
          if (base_ == nullptr) return std::unexpected(UrlParseError::RelativeUrlWithoutBase);
          if (base_->opaque_path_ && c != '#') return std::unexpected(UrlParseError::RelativeUrlWithCannotBeABaseBase);
          // A base with an opaque path accepts only a fragment-only reference, which keeps the
          // base's path and query.
          if (base_->opaque_path_ && c == '#') {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = true;
            url_.opaque_ = base_->opaque_;
            url_.query_ = base_->query_;
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (base_->scheme_ != "file") {
            state = State::Relative;
            --p_;
          } else {
            state = State::File;
            --p_;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          if (c == '/' && at(p_ + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
          } else {
            state = State::Relative;
            --p_;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::Relative:
          url_.scheme_ = base_->scheme_;
          if (c == '/' || (url_.is_special() && c == '\\')) {
            state = State::RelativeSlash;
          } else {
            copy_authority_from_base();
            url_.segments_ = base_->segments_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = "";
              state = State::Fragment;
            } else if (c != kEof) {
              // A path reference resolves against the base directory: base "/a/b" with "c" gives
              // "/a/c".
              url_.query_.reset();
              shorten_path();
              state = State::Path;
              --p_;
            }
          }
          break;

        case State::RelativeSlash:
          if (url_.is_special() && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            copy_authority_from_base();
            state = State::Path;
            --p_;
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          // Special schemes do not need two slashes: "http:h" reaches Authority after --p_, and
          // IgnoreSlashes then skips any number of "/" or "\".
          if (c == '/' && at(p_ + 1) == '/') {
            ++p_;
          } else {
            --p_;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;

        case State::Authority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (unsigned char b : buffer) {
              // Only the first ":" separates username from password; later ones are encoded into
              // the password as "%3A".
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password_ : url_.username_, b, EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return std::unexpected(UrlParseError::EmptyHost);
            // Rewinds to the first character after the last "@" (or to the start of the
            // authority), so that the Host state reads the host text again from the input.
            p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Host:
          // A ":" inside "[...]" belongs to an IPv6 literal, not to a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return std::unexpected(UrlParseError::EmptyHost);
            if (auto r = set_parsed_host(buffer); !r) return r;
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            --p_;
            // Only special URLs require a non-empty host here; for other schemes the empty text
            // goes to parse_host.
            if (url_.is_special() && buffer.empty()) return std::unexpected(UrlParseError::EmptyHost);
            if (auto r = set_parsed_host(buffer); !r) return r;
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Port:
          if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                // Overflow is checked after each digit, so "99999" fails at 99999 before the value
                // can wrap.
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                if (port > 65535) return std::unexpected(UrlParseError::InvalidPort);
              }
              if (default_port(url_.scheme_) == port) {
                url_.port_.reset();
              } else {
                url_.port_ = static_cast<std::uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return std::unexpected(UrlParseError::InvalidPort);
          }
          break;

        case State::File:
          url_.scheme_ = "file";
          // The host is set to empty before the rest is looked at; later states may replace it.
          set_empty_host();
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base_ != nullptr && base_->scheme_ == "file") {
            copy_host_from(*base_);
            url_.segments_ = base_->segments_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = "";
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query_.reset();
              // A relative file reference that starts with a drive letter replaces the base path
              // instead of resolving against it.
              if (!starts_with_windows_drive_letter(rest(p_))) {
                shorten_path();
              } else {
                url_.segments_.clear();
              }
              state = State::Path;
              --p_;
            }
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base_ != nullptr && base_->scheme_ == "file") {
              copy_host_from(*base_);
              if (!starts_with_windows_drive_letter(rest(p_)) && !base_->segments_.empty() &&
                  is_normalized_windows_drive_letter(base_->segments_[0])) {
                url_.segments_.push_back(base_->segments_[0]);
              }
            }
            state = State::Path;
            --p_;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer)) {
              // The drive-letter quirk: the buffer is kept and becomes the first path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              set_empty_host();
              state = State::PathStart;
            } else {
              if (auto r = set_parsed_host(buffer); !r) return r;
              if (url_.host_ == "localhost") set_empty_host();
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::PathStart:
          // For special URLs one leading "/" or "\" is consumed here; for others without an
          // override, "?" or "#" starts a query or fragment on an empty path.
          if (url_.is_special()) {
            state = State::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (!override_ && c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (!override_ && c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          } else if (override_ && url_.host_kind_ == Url::HostKind::None) {
            url_.segments_.emplace_back();
          }
          break;

        case State::Path: {
          const bool slash = c == '/' || (url_.is_special() && c == '\\');
          if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
            // ".." removes the last segment, and at the end of the input it also leaves an empty
            // one: "/a/b/.." gives "/a/" and "/a/b/../c" gives "/a/c".
            if (is_double_dot(buffer)) {
              shorten_path();
              if (!slash) url_.segments_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.segments_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // In file URLs a leading "C|" segment is written "C:".
              if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
              url_.segments_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query_ = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = "";
              state = State::Fragment;
            }
          } else {
            // "%" is outside the Path set, so escapes that are already present pass through
            // unchanged.
            append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
          }
          break;
        }

        case State::OpaquePath:
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            // An opaque path escapes only controls and non-ASCII bytes.
            append_encoded(url_.opaque_, static_cast<unsigned char>(c), EncodeSet::C0Control);
          }
          break;

        case State::Query:
          // The query is buffered and encoded once it ends; special schemes also escape "'", and
          // under an override "#" is part of the query.
          if ((!override_ && c == '#') || c == kEof) {
            const EncodeSet set = url_.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
            std::string& q = *url_.query_;
            for (unsigned char b : buffer) append_encoded(q, b, set);
            buffer.clear();
            if (c == '#') {
              url_.fragment_ = "";
              state = State::Fragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::Fragment:
          // Fragment bytes are encoded one at a time as they are read.
          if (c != kEof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
          break;
      }
      if (p_ >= size) break;
    }
    return {};
  }

 private:
  static constexpr int kEof = -1;

  int at(std::ptrdiff_t i) const {
    // Positions past either end read as end of input, so lookahead and rewinds beyond the ends
    // need no separate check.
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  std::string_view rest(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return {};
    return std::string_view(input_).substr(static_cast<std::size_t>(i));
  }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void set_empty_host() {
    url_.host_kind_ = Url::HostKind::Empty;
    url_.host_.clear();
  }
  void copy_host_from(const Url& other) {
    url_.host_kind_ = other.host_kind_;
    url_.host_ = other.host_;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    copy_host_from(*base_);
    url_.port_ = base_->port_;
  }

  std::expected<void, UrlParseError> set_parsed_host(std::string_view text) {
    auto host = parse_host(text, !url_.is_special());
    if (!host) return std::unexpected(host.error());
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialized);
    return {};
  }

  std::string input_;
  Url& url_;
  const Url* base_;
  std::optional<State> override_;
  std::ptrdiff_t p_ = 0;
};

std::expected<Url, UrlParseError> Url::parse_raw(std::string_view input, const Url* base) {
  Url url;
  // The input is trimmed, loses its tabs and line breaks, and has invalid UTF-8 replaced before
  // the state machine sees it.
  UrlParser parser(utf8_decode_lossy(preprocess(input, true)), url, base, std::nullopt);
  if (auto r = parser.run(); !r) return std::unexpected(r.error());
  // href_ is built after parsing and rebuilt by every setter, so it follows the last change.
  url.reserialize();
  return url;
}

Result<Url> Url::parse(std::string_view input) {
  auto url = parse_raw(input, nullptr);
  if (!url) return fail(url_parse_error(url.error()));
  return std::move(*url);
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  auto url = parse_raw(input, &base);
  if (!url) return fail(url_parse_error(url.error()));
  return std::move(*url);
}

void Url::reserialize() {
  std::string out = scheme_;
  out.push_back(':');
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    // A port is written only when one is stored, since default ports were dropped while parsing.
    if (port_) out += fmt::format(":{}", *port_);
  }
  // Without a host, a path whose first segment is empty gets "/." in front: segments ["", "x"]
  // give "s:/.//x", which would otherwise read back with "x" as the host.
  if (host_kind_ == HostKind::None && !opaque_path_ && segments_.size() > 1 && segments_[0].empty()) out += "/.";
  out += path();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

std::optional<std::string_view> Url::password() const {
  // An empty password is reported as absent.
  if (password_.empty()) return std::nullopt;
  return password_;
}

std::optional<std::string_view> Url::host_str() const {
  if (host_kind_ == HostKind::None) return std::nullopt;
  return host_;
}

std::optional<Host> Url::host() const {
  // Only domain, IPv4 and IPv6 hosts become a Host; empty and other host kinds give nullopt.
  if (host_kind_ != HostKind::Domain && host_kind_ != HostKind::Ipv4 && host_kind_ != HostKind::Ipv6) {
    return std::nullopt;
  }
  auto parsed = parse_host(host_, false);
  if (!parsed) return std::nullopt;
  return to_host(*parsed);
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::path() const {
  // An opaque path comes back as stored; otherwise each segment is prefixed with "/", so ["a", ""]
  // gives "/a/".
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::optional<std::vector<std::string>> Url::path_segments() const {
  if (opaque_path_) return std::nullopt;
  return segments_;
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return *query_;
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return *fragment_;
}

FormPairs Url::query_pairs() const {
  if (!query_) return {};
  return form_urlencoded_parse(*query_);
}

void Url::set_path(std::string_view path) {
  // Opaque-path URLs ignore the path setter.
  if (opaque_path_) return;
  segments_.clear();
  // Because of the override, "?" and "#" in the text stay in the path and are encoded by the Path
  // set: "a?b" becomes "/a%3Fb".
  UrlParser parser(utf8_decode_lossy(preprocess(path, false)), *this, nullptr, UrlParser::State::PathStart);
  (void)parser.run();  // the path states cannot fail
  reserialize();
}

std::expected<void, UrlParseError> Url::set_host(std::string_view host) {
  if (opaque_path_) return std::unexpected(UrlParseError::SetHostOnCannotBeABaseUrl);
  // A special URL refuses an empty host; other schemes pass it on to parse_host.
  if (is_special() && host.empty()) return std::unexpected(UrlParseError::EmptyHost);
  auto parsed = parse_host(utf8_decode_lossy(host), !is_special());
  if (!parsed) return std::unexpected(parsed.error());
  host_kind_ = parsed->kind;
  host_ = std::move(parsed->serialized);
  // As in the FileHost state, "localhost" becomes an empty host in file URLs.
  if (scheme_ == "file" && host_ == "localhost") {
    host_kind_ = HostKind::Empty;
    host_.clear();
  }
  reserialize();
  return {};
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
  } else {
    // The whole text is encoded with the query set that matches the scheme.
    query_ = percent_encode(utf8_decode_lossy(preprocess(*query, false)),
                            is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  reserialize();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
  } else {
    fragment_ = percent_encode(utf8_decode_lossy(preprocess(*fragment, false)), EncodeSet::Fragment);
  }
  reserialize();
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  std::string q = query_.value_or("");
  // The existing query is kept, with "&" added only when it is non-empty; name and value are
  // form-serialized, so "a b" becomes "a+b".
  if (!q.empty()) q.push_back('&');
  q += form_urlencoded_byte_serialize(name);
  q.push_back('=');
  q += form_urlencoded_byte_serialize(value);
  query_ = std::move(q);
  reserialize();
}

}  // namespace zelto::uri
