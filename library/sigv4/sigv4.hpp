#pragma once
// AWS Signature Version 4 (header form, single-chunk payloads), with the S3 rules for the
// canonical URI: the path is taken as sent, encoded once, never normalised. Other services
// (STS) use the same signer; their paths here are always "/".
//
// The canonical request holds the session token and the signing key derives from the secret:
// neither is ever logged or put into an error text by this module or its callers.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "http/http.hpp"
#include "sigv4/credentials.hpp"

namespace zelto::sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using Digest = std::array<std::uint8_t, 32>;

// S3's UriEncode over the UTF-8 bytes: unreserved A-Z a-z 0-9 - . _ ~ kept, every other byte
// as %XY in upper case; "/" kept unless `encode_slash`.
std::string uri_encode(std::string_view bytes, bool encode_slash);
// Percent-decoding ("%2F" -> "/"); a "%" without two hex digits stays as it is. "+" stays "+".
std::string uri_decode(std::string_view text);

std::string hex(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);
std::string base64(std::span<const std::uint8_t> bytes);

// "20130524T000000Z" and "20130524".
std::string amz_date(UtcTime time);
std::string date_stamp(UtcTime time);

// What the signature covers.
struct CanonicalInput {
  std::string method;
  std::string path;                                        // as sent, already encoded ("/" when empty)
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
  std::vector<std::pair<std::string, std::string>> headers;  // every header to sign, host included
  std::string payload_hash;                                // hex SHA-256 or UNSIGNED-PAYLOAD
};

struct Scope {
  std::string region;
  std::string service = "s3";
  UtcTime time;
  std::string credential_scope() const;  // "<date>/<region>/<service>/aws4_request"
};

// The intermediate forms; `canonical_request` may hold the session token.
struct Signed {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
  std::string authorization;
};

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);
// Lowercase names, trimmed values with inner blank runs collapsed, sorted, repeats joined by ",".
// Returns the canonical header block (each line ends in "\n") and the signed-header list.
std::pair<std::string, std::string> canonical_headers(const std::vector<std::pair<std::string, std::string>>& headers);
std::string canonical_request(const CanonicalInput& input);
Digest signing_key(std::string_view secret, std::string_view date, std::string_view region, std::string_view service);
Signed sign(const CanonicalInput& input, const AwsCredentials& credentials, const Scope& scope);

// The query part of a URL from decoded pairs, each encoded as the canonical form encodes it, in
// the given order ("uploads=" stays "uploads" when the value is empty and `bare_empty`).
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query, bool bare_empty = true);

// Signs an HTTP request in place. Sets Host (as sent, with a non-default port), X-Amz-Date,
// X-Amz-Content-Sha256 (when `content_sha256_header`, as S3 requires), X-Amz-Security-Token
// (temporary credentials) and Authorization. Signs every header it carries but the ones that
// proxies and transports alter (user-agent, expect, transfer-encoding, content-length, ...).
// The URL's path is the canonical URI as it is; its query is decoded and re-encoded.
// Fails (Http builder error) only for a URL that does not parse.
Result<Signed> sign_request(http::Request& request, std::string_view payload_hash,
                            const AwsCredentials& credentials, const Scope& scope,
                            bool content_sha256_header = true);

}  // namespace zelto::sigv4
