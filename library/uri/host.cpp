// The URL Standard's host parser, and Host::parse on top of it.
#include <unicode/uidna.h>

#include <optional>
#include <vector>

#include "core/ascii.hpp"
#include "core/host.hpp"
#include "core/result.hpp"
#include "uri/host_parser.hpp"

namespace zelto::uri {
namespace {

// Always returns at least one part: "" gives one empty part, and "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: none on failure. Values above 2^32 are reported as 2^32 so callers can
// refuse them without overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // Besides the empty input, a bad digit also gives none, such as "08" once the leading 0 selects
  // octal.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only the bare prefix "0x" or "0X" gets here, and it counts as 0; the octal branch always
  // leaves one digit.
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (unsigned char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_digit_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      if (digit >= radix) return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Capping at 2^32 means the next multiply stays far below 2^64, and the caller refuses the
    // value anyway.
    if (value > kCap) value = kCap;  // already out of every range; keep scanning for bad digits
  }
  return value;
}

const UIDNA* uts46() {
  // Nontransitional processing, CheckBidi, CheckJoiners; STD3 rules off. Hyphen and DNS-length
  // checks are off in the URL Standard too: their error bits are masked below.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* handle = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                              UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                          &status);
    // A failed open caches nullptr for the process lifetime, so every later icu_to_ascii returns
    // none and hosts needing UTS #46 fail.
    return U_SUCCESS(status) ? handle : nullptr;
  }();
  return idna;
}

// These are the error bits that are ignored when ICU reports them.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> icu_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  // Four bytes per input byte plus slack is a first guess; ICU reports the real length when it is
  // short.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    // On overflow n is the required length, so the buffer is resized to it and the call repeated
    // once.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Any error bit outside the mask, such as a bidi or joiner violation, rejects the domain.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Reached only if the second attempt also overflowed.
  return std::nullopt;
}

bool needs_uts46(std::string_view domain) {
  for (unsigned char c : domain) {
    if (c >= 0x80) return true;
  }
  // An ASCII domain only goes through UTS #46 when a label may hold Punycode.
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains also exclude C0 controls, "%" and DEL, which opaque hosts may hold.
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // A trailing dot is ignored: "1.2.3." is judged on "3", while the empty domain has no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    // All-decimal labels such as "123" count at once, and other labels count if the IPv4 number
    // parser accepts them, e.g. "0x1f".
    for (unsigned char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the remaining bytes: with 3 parts the limit is 256^2, so in "192.168.1"
  // the 1 must be below 65536.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Earlier parts fill the top bytes: "192.168.1" gives (192<<24) + (168<<16) + 1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // at returns -1 past the end, so every lookahead is bounds-checked.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading "::" marks the compression point after one empty piece; a single leading ":" is
  // refused.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    // A ninth piece is refused.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is refused.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    // Up to four hex digits make one 16-bit piece; a fifth digit falls through to the "not ':' or
    // end" refusal.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read were the start of a dotted IPv4 tail, so parsing rewinds and reads
      // them again as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail needs two free pieces, so it may start no later than piece 6.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A decimal part with a leading zero, such as "01", is refused.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 1.2 becomes 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The loop exits here, so the tail's pieces are never overwritten below.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A ":" at the very end, as in "1:", is refused.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      // Pieces written after the compression point move to the end: "1::2" holds [1,2,0,...] with
      // compress 1, and one swap gives [1,0,...,0,2].
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" exactly eight pieces are required.
    return std::nullopt;
  }
  return address;
}

std::expected<std::string, UrlParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  // Non-ASCII and "xn--" domains go through ICU, and all others are only lowercased.
  if (needs_uts46(domain)) {
    auto ascii = icu_to_ascii(domain);
    if (!ascii) return std::unexpected(UrlParseError::IdnaError);
    result = std::move(*ascii);
  } else {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  }
  // The mapping can itself produce an empty domain, which is reported as EmptyHost.
  if (result.empty()) return std::unexpected(UrlParseError::EmptyHost);
  for (unsigned char c : result) {
    // This check runs after decoding and mapping, so "%25" in a host becomes "%" and fails here.
    if (is_forbidden_domain_code_point(c)) return std::unexpected(UrlParseError::IdnaError);
  }
  return result;
}

std::expected<ParsedHost, UrlParseError> parse_host(std::string_view input, bool is_opaque) {
  ParsedHost host;
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or a missing "]" is refused before the IPv6 parser runs.
    if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlParseError::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(UrlParseError::InvalidIpv6Address);
    host.kind = Url::HostKind::Ipv6;
    host.ipv6 = *address;
    host.serialized = "[" + ipv6_url_serialize(*address) + "]";
    return host;
  }
  if (is_opaque) {
    for (unsigned char c : input) {
      // Opaque hosts may still contain "%" and non-ASCII bytes, which are encoded below.
      if (is_forbidden_host_code_point(c)) return std::unexpected(UrlParseError::InvalidDomainCharacter);
    }
    host.kind = input.empty() ? Url::HostKind::Empty : Url::HostKind::Opaque;
    host.serialized = percent_encode(input, EncodeSet::C0Control);
    return host;
  }
  if (input.empty()) return std::unexpected(UrlParseError::EmptyHost);
  // Percent-decoding comes before IDNA, so an escaped label is treated like a literal one.
  const std::string domain = utf8_decode_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  // A domain whose last label is numeric must be a valid IPv4 address: "example.0x1" fails,
  // because "example" is no number.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(UrlParseError::InvalidIpv4Address);
    host.kind = Url::HostKind::Ipv4;
    host.ipv4 = *address;
    host.serialized = ipv4_display(*address);
    return host;
  }
  host.kind = Url::HostKind::Domain;
  host.serialized = std::move(*ascii);
  return host;
}

Host to_host(const ParsedHost& parsed) {
  switch (parsed.kind) {
    case Url::HostKind::Ipv4: return Host(Host::Ipv4{parsed.ipv4});
    case Url::HostKind::Ipv6: return Host(Host::Ipv6{parsed.ipv6});
    // Every kind other than Ipv4 and Ipv6 becomes a domain built from the serialized text.
    default: return Host::domain(parsed.serialized);
  }
}

Result<Host> host_from_text(std::string_view text) {
  auto parsed = parse_host(text, /*is_opaque=*/false);
  // The parser's reason becomes the message of a Host error.
  if (!parsed) return fail(Error::text(ErrorKind::Host, std::string(url_parse_error_message(parsed.error()))));
  return to_host(*parsed);
}

}  // namespace zelto::uri
