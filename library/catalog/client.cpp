#include "catalog/client.hpp"

#include <cctype>

#include "uri/url.hpp"

namespace zelto::catalog {

namespace {

// The request for `url` with the fixed user agent, or the HTTP client's "builder error".
Result<http::Request> build(http::Method method, std::string_view url) {
  auto parsed = uri::Url::parse(url);
  if (!parsed) {
    const Cause* cause = parsed.error().source();
    return fail(http::builder_error(cause ? cause->message : parsed.error().message()));
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return fail(http::builder_error("URL scheme is not allowed"));
  }
  http::Request request;
  request.method = method;
  request.url = parsed->href();
  request.display_url = parsed->href();
  request.headers.set("User-Agent", std::string(kUserAgent));
  // A peer that takes the connection and then sends nothing must not hold its caller for long.
  request.stall_timeout = http::kStallTimeout;
  return request;
}

// Sends the request; a 2xx reply's body read whole, any other status its status error.
Result<std::string> body_of(const http::Client& http_client, const http::Request& request) {
  auto reply = http_client.open(request);
  if (!reply) return fail(std::move(reply.error()));
  const int status = reply->status();
  if (status < 200 || status > 299) {
    // 4xx and 5xx are the status errors; any other final status (an unfollowed redirect, a
    // number past 599) fails the same way with its own wording. The body is left unread.
    return fail(http::status_error(status, request.display_url));
  }
  return reply->read_all();
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// The end (one past the closing quote) of a debug-quoted string starting at `open`.
std::size_t quoted_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') return i + 1;
    ++i;
  }
  return text.size();
}

}  // namespace

Result<std::string> get_body(const http::Client& http_client, std::string_view url,
                             std::optional<std::string_view> token) {
  auto request = build(http::Method::Get, url);
  if (!request) return fail(std::move(request.error()));
  if (token) request->headers.set("Authorization", "Bearer " + std::string(*token));
  return body_of(http_client, *request);
}

Result<std::string> post_form_body(const http::Client& http_client, std::string_view url, const Form& form) {
  auto request = build(http::Method::Post, url);
  if (!request) return fail(std::move(request.error()));
  request->headers.set("Content-Type", "application/x-www-form-urlencoded");
  request->body = http::Body::bytes(uri::form_urlencoded_serialize(form));
  return body_of(http_client, *request);
}

Result<http::Headers> head(const http::Client& http_client, std::string_view url) {
  auto request = build(http::Method::Head, url);
  if (!request) return fail(std::move(request.error()));
  auto reply = http_client.send(*request);
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->headers);
}

std::string withhold_values(std::string_view m) {
  // The reader names a value it found as: string "…", integer `…`, floating point `…`,
  // boolean `…`; a timestamp it refused as "value is not a legal timestamp: <n>"; a URL it
  // refused as "<reason>: "<text>"". Each of those values came from the input.
  static constexpr std::string_view kWithheld = "<withheld>";
  std::string out;
  std::size_t i = 0;
  while (i < m.size()) {
    if (starts_with_at(m, i, "string \"")) {
      out += "string ";
      out += kWithheld;
      i = quoted_end(m, i + 7);
      continue;
    }
    if (starts_with_at(m, i, ": \"")) {
      out += ": ";
      out += kWithheld;
      i = quoted_end(m, i + 2);
      continue;
    }
    bool took = false;
    for (std::string_view word : {"integer `", "floating point `", "boolean `"}) {
      if (starts_with_at(m, i, word)) {
        out += word.substr(0, word.size() - 1);
        out += kWithheld;
        const std::size_t close = m.find('`', i + word.size());
        i = close == std::string_view::npos ? m.size() : close + 1;
        took = true;
        break;
      }
    }
    if (took) continue;
    if (starts_with_at(m, i, "legal timestamp: ")) {
      out += "legal timestamp: ";
      out += kWithheld;
      i += 17;
      while (i < m.size() && (m[i] == '-' || std::isdigit(static_cast<unsigned char>(m[i])))) ++i;
      continue;
    }
    out.push_back(m[i]);
    ++i;
  }
  return out;
}

Error decode_failure(const Error& reader_error) {
  const Cause* cause = reader_error.source();
  return http::decode_error(withhold_values(cause ? cause->message : reader_error.message()));
}

}  // namespace zelto::catalog
