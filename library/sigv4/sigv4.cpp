/*
 * Implements AWS Signature Version 4 for HTTP requests: percent-encoding, hashing and HMAC
 * helpers, the canonical request, the string to sign, the derived signing key and the
 * Authorization header. sign_request first splits the URL, normalizes the host and decodes the
 * query. It then rewrites the date, host, payload-hash and token headers and hands the signable
 * ones to sign, which builds canonical request and signature from one input. Finally it appends
 * Authorization.
 */
#include "sigv4/sigv4.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <map>

#include "checksum/codec.hpp"
#include "checksum/sha256.hpp"
#include "core/ascii.hpp"
#include "core/base64.hpp"

namespace zelto::sigv4 {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Trimmed, with every inner run of blanks as one space.
std::string canonical_value(std::string_view v) {
  std::string out;
  // A blank only sets the pending flag once text has been emitted, so leading blanks vanish and
  // trailing ones are never flushed: "  a  b  " becomes "a b".
  bool blank = false;
  for (char c : v) {
    const bool is_blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (is_blank) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Names arrive lowercased; these headers are still sent but stay out of the signed set and the
// canonical block.
bool unsigned_header(std::string_view lower_name) {
  static constexpr std::string_view kSkip[] = {"authorization", "user-agent", "expect", "transfer-encoding",
                                               "content-length", "connection", "x-amzn-trace-id"};
  return std::find(std::begin(kSkip), std::end(kSkip), lower_name) != std::end(kSkip);
}

}  // namespace

// With encode_slash false, "a b/c" becomes "a%20b/c"; with it true the slash is escaped too, as
// query parts and bucket names need.
std::string uri_encode(std::string_view bytes, bool encode_slash) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (unreserved(c) || (c == '/' && !encode_slash)) {
      out.push_back(static_cast<char>(c));
    } else {
      append_percent_encoded(out, c);
    }
  }
  return out;
}

// An escape needs two hex digits after the '%'. Anything else, such as "%zz" or a trailing "%4",
// is copied as it stands, and '+' is not turned into a space.
std::string uri_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
      const int lo = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) { return checksum::hex_encode(bytes); }

Digest sha256(std::string_view data) {
  // SHA-256 fails only where OpenSSL lacks it; the zero digest then signs nothing that a server
  // accepts, as it always did.
  auto digest = checksum::Sha256::digest(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return digest ? *digest : Digest{};
}

std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }

Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  Digest d{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), d.data(), &len);
  return d;
}

std::string base64(std::span<const std::uint8_t> bytes) { return base64_encode(bytes); }

// Floors to whole seconds and prints the compact form YYYYMMDDTHHMMSSZ; date_stamp takes its first
// eight characters.
std::string amz_date(UtcTime time) {
  return fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(time));
}

std::string date_stamp(UtcTime time) { return amz_date(time).substr(0, 8); }

std::string Scope::credential_scope() const {
  return fmt::format("{}/{}/{}/aws4_request", date_stamp(time), region, service);
}

// Pairs are encoded before sorting, so order follows the encoded bytes, by key then value, and
// duplicates stay. {("b","2"),("a","x y")} gives "a=x%20y&b=2", and an empty value still yields
// "k=".
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [k, v] : query) encoded.emplace_back(uri_encode(k, true), uri_encode(v, true));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

// Keeps the caller's order; with bare_empty an empty value drops the '=', so ("uploads","") gives
// "uploads" instead of "uploads=".
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query, bool bare_empty) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out.push_back('&');
    out += uri_encode(k, true);
    if (!v.empty() || !bare_empty) {
      out.push_back('=');
      out += uri_encode(v, true);
    }
  }
  return out;
}

// Names are lowercased, repeated names are joined with ',' in arrival order, and the map sorts
// them. Host "a", X-Amz-Meta-T " 1 " and x-amz-meta-t "2" give block "host:a\nx-amz-meta-t:1,2\n"
// and names "host;x-amz-meta-t".
std::pair<std::string, std::string> canonical_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::map<std::string, std::string> merged;
  for (const auto& [name, value] : headers) {
    std::string key = ascii_lower(name);
    std::string v = canonical_value(value);
    auto [it, inserted] = merged.emplace(key, v);
    if (!inserted) {
      it->second.push_back(',');
      it->second += v;
    }
  }
  std::string block;
  std::string names;
  for (const auto& [k, v] : merged) {
    block += k;
    block.push_back(':');
    block += v;
    block.push_back('\n');
    if (!names.empty()) names.push_back(';');
    names += k;
  }
  return {block, names};
}

// The header block already ends in a newline, so the format's own newline leaves the blank line
// SigV4 expects before the signed names. The path is used as given, already encoded, with empty
// meaning "/".
std::string canonical_request(const CanonicalInput& input) {
  auto [block, names] = canonical_headers(input.headers);
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", input.method, input.path.empty() ? "/" : input.path,
                     canonical_query(input.query), block, names, input.payload_hash);
}

Digest signing_key(std::string_view secret, std::string_view date, std::string_view region, std::string_view service) {
  std::string k0 = "AWS4";
  k0 += secret;
  const auto* p = reinterpret_cast<const std::uint8_t*>(k0.data());
  Digest k_date = hmac_sha256(std::span<const std::uint8_t>(p, k0.size()), date);
  // The first key holds the secret in clear: overwrite it once it is no longer needed.
  OPENSSL_cleanse(k0.data(), k0.size());
  Digest k_region = hmac_sha256(k_date, region);
  Digest k_service = hmac_sha256(k_region, service);
  return hmac_sha256(k_service, "aws4_request");
}

Signed sign(const CanonicalInput& input, const AwsCredentials& credentials, const Scope& scope) {
  Signed out;
  out.canonical_request = canonical_request(input);
  out.signed_headers = canonical_headers(input.headers).second;
  const std::string date = amz_date(scope.time);
  out.string_to_sign = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, date, scope.credential_scope(),
                                   sha256_hex(out.canonical_request));
  // The date stamp comes from the same scope time as the credential scope, so key and scope name
  // the same day.
  Digest key = signing_key(credentials.secret_access_key, date.substr(0, 8), scope.region, scope.service);
  out.signature = hex(hmac_sha256(key, out.string_to_sign));
  // The derived key can sign any request for that day, region and service, so it is wiped after
  // use.
  OPENSSL_cleanse(key.data(), key.size());
  out.authorization = fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                                  credentials.access_key_id, scope.credential_scope(), out.signed_headers,
                                  out.signature);
  return out;
}

Result<Signed> sign_request(http::Request& request, std::string_view payload_hash,
                            const AwsCredentials& credentials, const Scope& scope, bool content_sha256_header) {
  // scheme "://" authority path-abempty [ "?" query ]; our URLs carry no fragment or userinfo.
  const std::string& url = request.url;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return fail(http::builder_error("the URL has no scheme"));
  const std::string scheme = ascii_lower(std::string_view(url).substr(0, scheme_end));
  const std::size_t auth_start = scheme_end + 3;
  std::size_t auth_end = url.find_first_of("/?#", auth_start);
  if (auth_end == std::string::npos) auth_end = url.size();
  std::string authority = url.substr(auth_start, auth_end - auth_start);
  if (authority.empty() || authority.find('@') != std::string::npos)
    return fail(http::builder_error("the URL has no host, or carries user information"));
  // Drop a port that is the scheme's default: clients send Host without it.
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    std::string_view port = std::string_view(authority).substr(colon + 1);
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80") || port.empty())
      authority.resize(colon);
  }
  std::string path;
  std::string query;
  if (auth_end < url.size()) {
    std::string rest = url.substr(auth_end);
    if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    auto q = rest.find('?');
    path = rest.substr(0, q);
    if (q != std::string::npos) query = rest.substr(q + 1);
  }
  if (path.empty()) path = "/";

  CanonicalInput input;
  input.method = std::string(http::method_name(request.method));
  input.path = path;
  // The query is decoded here because canonical_query encodes it again, which gives one encoding
  // whatever the URL used. "prefix=a+b%20c&&uploads" yields ("prefix","a+b c") and ("uploads",""),
  // and the empty piece between "&&" is skipped.
  if (!query.empty()) {
    std::size_t start = 0;
    while (start <= query.size()) {
      std::size_t amp = query.find('&', start);
      if (amp == std::string::npos) amp = query.size();
      std::string_view pair = std::string_view(query).substr(start, amp - start);
      if (!pair.empty()) {
        auto eq = pair.find('=');
        std::string k = uri_decode(pair.substr(0, eq));
        std::string v = eq == std::string_view::npos ? std::string() : uri_decode(pair.substr(eq + 1));
        input.query.emplace_back(std::move(k), std::move(v));
      }
      start = amp + 1;
    }
  }

  // Clearing these first keeps a request that is signed again from carrying two dates, hosts,
  // tokens or signatures.
  for (const char* name : {"host", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token", "authorization"})
    request.headers.remove(name);
  request.headers.append("Host", authority);
  request.headers.append("X-Amz-Date", amz_date(scope.time));
  if (content_sha256_header) request.headers.append("X-Amz-Content-Sha256", std::string(payload_hash));
  if (credentials.session_token) request.headers.append("X-Amz-Security-Token", *credentials.session_token);

  // The signed set is read back from the request after the headers above are added, so it covers
  // Host, X-Amz-Date and any token. Authorization is appended only after signing.
  for (const auto& [name, value] : request.headers.fields()) {
    if (!unsigned_header(ascii_lower(name))) input.headers.emplace_back(name, value);
  }
  input.payload_hash = std::string(payload_hash);
  Signed s = sign(input, credentials, scope);
  request.headers.append("Authorization", s.authorization);
  return s;
}

}  // namespace zelto::sigv4
