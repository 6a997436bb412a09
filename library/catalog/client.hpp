#pragma once
// The small request layer for the peers outside S3's signed protocol: the catalog web service
// (configuration, tokens, credentials) and the S3 global endpoint (bucket regions).
//
// Every request carries the fixed `User-Agent`. The operations know nothing of catalogs or
// buckets: the caller builds the URL, names the record type and supplies the token or the form.
// Each sends exactly one request (redirects are followed by the transport) and retries nothing.
// A request that receives no byte for `http::kStallTimeout` (15 s) fails as one whose sending failed.
//
// Failures are `Http` only, with the HTTP client's texts:
//   "builder error"                                         the URL does not parse (or is not http/https)
//   "error sending request for url (<url>)"                 connecting, TLS or sending failed
//   "error following redirect for url (<url>)"              a redirect could not be followed
//   "HTTP status client error (404 Not Found) for url (<url>)"   4xx; the body is not read
//   "HTTP status server error (503 Service Unavailable) for url (<url>)"   5xx; likewise
//   "unexpected HTTP status (304 Not Modified) for url (<url>)"  any other status outside 2xx
//   "request or response body error"                        the reply body could not be read
//   "error decoding response body"                          a 2xx body that is not the record
// <url> is the request URL as the URL Standard serialises it. A decode failure keeps the JSON
// reader's reason in its debug form, with every value taken from the reply withheld, so that no
// byte of a reply (which may hold tokens or keys) reaches an error. The bearer token never
// appears in any text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "http/http.hpp"

namespace zelto::catalog {

// 93 characters, not configurable.
inline constexpr std::string_view kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.0.3705; .NET CLR 1.1.4322)";

// Form fields in the order they are sent.
using Form = std::vector<std::pair<std::string, std::string>>;

// GET `url`; with a token, `Authorization: Bearer <token>` (an empty token still sends the header).
// A 2xx body is read whole and decoded as one JSON value of `R` (`R::from_json_slice`).
template <class R>
Result<R> get_json(const http::Client& http_client, std::string_view url,
                   std::optional<std::string_view> token = std::nullopt);

// POST `url` with the form as an application/x-www-form-urlencoded body; the reply as `get_json`.
template <class R>
Result<R> post_form(const http::Client& http_client, std::string_view url, const Form& form);

// HEAD `url`: the reply's headers whatever its status; only a failed transfer fails.
Result<http::Headers> head(const http::Client& http_client, std::string_view url);

// ---- The untyped steps, for the templates above and for tests.

// GET or POST as above, up to the whole body of a 2xx reply.
Result<std::string> get_body(const http::Client& http_client, std::string_view url,
                             std::optional<std::string_view> token);
Result<std::string> post_form_body(const http::Client& http_client, std::string_view url, const Form& form);

// The `Http` decode error for a record reader's failure (its reason, values withheld, goes to the
// debug form only).
Error decode_failure(const Error& reader_error);
// The JSON reader's message with every value quoted from the input withheld.
std::string withhold_values(std::string_view reader_message);

template <class R>
Result<R> decode(std::string_view body) {
  auto record = R::from_json_slice(body);
  if (!record) return fail(decode_failure(record.error()));
  return record;
}

template <class R>
Result<R> get_json(const http::Client& http_client, std::string_view url, std::optional<std::string_view> token) {
  auto body = get_body(http_client, url, token);
  if (!body) return fail(std::move(body.error()));
  return decode<R>(*body);
}

template <class R>
Result<R> post_form(const http::Client& http_client, std::string_view url, const Form& form) {
  auto body = post_form_body(http_client, url, form);
  if (!body) return fail(std::move(body.error()));
  return decode<R>(*body);
}

}  // namespace zelto::catalog
