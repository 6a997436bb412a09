/*
 * Obtains temporary AWS credentials from STS. `sts_assume_role` and
 * `sts_assume_role_with_web_identity` gather form parameters and pass them to `call_sts`.
 * `call_sts` picks the endpoint and signing region through `sts_target`, posts a form-encoded
 * body, signs it with SigV4 only when source credentials are given, and reads the XML reply. The
 * reply is read with a small scanner (`xml_element`, `xml_element_text`, `decode_entities`), not a
 * full XML parser. Every failure becomes a `source_failure` whose text names the action and, for
 * reply problems, the endpoint URL.
 */
#include "io/remote/aws/sts.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "io/remote/sigv4/sigv4.hpp"
#include "json/rfc3339.hpp"

namespace zelto::io::remote::aws {
namespace {

// Sent as the `Version` field of every STS call.
constexpr std::string_view kStsVersion = "2011-06-15";

// Encodes one code point as 1 to 4 UTF-8 bytes; for example, 0xE9 gives 0xC3 then 0xA9 (0xC0|3,
// 0x80|0x29). Callers pass values no greater than 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Resolves the five named XML entities and decimal or hex character references. An unterminated,
// unknown or malformed reference keeps its '&' as a plain byte, and scanning resumes just after
// it. For example, "&#x41;" becomes "A", while "&foo;" stays "&foo;".
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    auto semi = text.find(';', i);
    if (semi == std::string_view::npos) {
      out.push_back('&');
      continue;
    }
    std::string_view entity = text.substr(i + 1, semi - i - 1);
    std::string decoded;
    if (entity == "amp") decoded = "&";
    else if (entity == "lt") decoded = "<";
    else if (entity == "gt") decoded = ">";
    else if (entity == "quot") decoded = "\"";
    else if (entity == "apos") decoded = "'";
    else if (entity.size() > 1 && entity[0] == '#') {
      std::uint32_t cp = 0;
      bool hex = entity[1] == 'x' || entity[1] == 'X';
      bool ok = entity.size() > (hex ? 2u : 1u);
      for (std::size_t k = hex ? 2 : 1; ok && k < entity.size(); ++k) {
        char c = entity[k];
        int d = (c >= '0' && c <= '9') ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
        // `cp` is checked before each multiply, so it never exceeds 0x10FFFF*16+15 and cannot
        // overflow 32 bits; the final range check follows the loop.
        if (d < 0 || cp > 0x10ffff) ok = false;
        else cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (ok && cp <= 0x10ffff) append_utf8(decoded, cp);
    }
    if (decoded.empty()) {
      out.push_back('&');
      continue;
    }
    out += decoded;
    // The loop's `++i` then steps past the ';'.
    i = semi;
  }
  return out;
}

std::string form_encode(std::string_view s) { return sigv4::uri_encode(s, true); }

// Joins the pairs as k=v separated by '&', in the order given, so `Action` and `Version` always
// come first.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [k, v] : pairs) {
    if (!body.empty()) body.push_back('&');
    body += form_encode(k);
    body.push_back('=');
    body += form_encode(v);
  }
  return body;
}

// Sends one STS action and returns the credentials of its reply.
Result<AwsCredentials> call_sts(const SourceContext& ctx, std::string_view action,
                                const std::vector<std::pair<std::string, std::string>>& params,
                                const AwsCredentials* signer, std::string provider_name) {
  // Without a signer (web identity) the request goes out unsigned, with the token carried in the
  // body.
  StsTarget target = sts_target(ctx);
  std::vector<std::pair<std::string, std::string>> pairs{{"Action", std::string(action)},
                                                         {"Version", std::string(kStsVersion)}};
  pairs.insert(pairs.end(), params.begin(), params.end());
  const std::string body = form_body(pairs);

  http::Request request;
  request.method = http::Method::Post;
  request.url = target.url;
  request.headers.append("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body = http::Body::bytes(body);
  // Fixed limits of 10 s to connect and 60 s overall; no stall timeout is set.
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(60);
  if (signer != nullptr) {
    // The scope time comes from the context's clock rather than the system clock.
    sigv4::Scope scope{target.signing_region, "sts", ctx.clock.now()};
    auto signed_request = sigv4::sign_request(request, sigv4::sha256_hex(body), *signer, scope, false);
    if (!signed_request) return fail(source_failure(fmt::format("STS {}: {}", action, reason_of(signed_request.error()))));
  }
  log::debug(kLogTarget, "⏳ STS {} at {}", action, target.url);
  // `send` returns the whole body whatever the status, so an error reply's XML can still be read
  // below.
  auto reply = ctx.http.send(request);
  if (!reply) return fail(source_failure(fmt::format("STS {}: {}", action, reason_of(reply.error()))));

  if (reply->status < 200 || reply->status > 299) {
    std::string detail;
    // Code and Message are searched only inside `<Error>` and passed through `printable_excerpt`
    // before entering the message.
    if (auto error = xml_element(reply->body, "Error")) {
      auto code = xml_element_text(*error, "Code");
      auto message = xml_element_text(*error, "Message");
      if (code) detail += ": " + printable_excerpt(*code);
      if (message) detail += ": " + printable_excerpt(*message);
    }
    return fail(source_failure(
        fmt::format("STS {} at {} answered {}{}", action, target.url, http::status_text(reply->status), detail)));
  }

  auto missing = [&](std::string_view what) {
    return source_failure(fmt::format("the STS {} reply from {} has no {}", action, target.url, what));
  };
  auto credentials = xml_element(reply->body, "Credentials");
  if (!credentials) return fail(missing("Credentials"));
  AwsCredentials c;
  c.provider_name = std::move(provider_name);
  auto key = xml_element_text(*credentials, "AccessKeyId");
  auto secret = xml_element_text(*credentials, "SecretAccessKey");
  auto token = xml_element_text(*credentials, "SessionToken");
  auto expiration = xml_element_text(*credentials, "Expiration");
  // Key, secret and token must be present and non-empty; Expiration must be present and a strict
  // RFC 3339 time.
  if (!key || key->empty()) return fail(missing("AccessKeyId"));
  if (!secret || secret->empty()) return fail(missing("SecretAccessKey"));
  if (!token || token->empty()) return fail(missing("SessionToken"));
  if (!expiration) return fail(missing("Expiration"));
  auto expiry = json::parse_rfc3339_strict(*expiration);
  if (!expiry) {
    return fail(source_failure(
        fmt::format("the STS {} reply from {} has an Expiration that is not an RFC 3339 time", action, target.url)));
  }
  // Values are moved into `c` only after every check has passed.
  c.access_key_id = std::move(*key);
  c.secret_access_key = std::move(*secret);
  c.session_token = std::move(*token);
  c.expiry = *expiry;
  return c;
}

}  // namespace

// Returns the inner text of the first element whose start tag is '<' followed by exactly `name`
// and then '>' or whitespace, so "<CodeX>" does not match "Code". The inner text runs to the first
// "</name>" after that tag, with no regard for nesting, and a self-closing tag gives an empty
// view. For example, "<Error><Code>X</Code></Error>" with "Code" gives "X".
std::optional<std::string_view> xml_element(std::string_view xml, std::string_view name) {
  std::size_t from = 0;
  while (true) {
    auto open = xml.find('<', from);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t name_end = open + 1 + name.size();
    if (xml.substr(open + 1, name.size()) == name && name_end < xml.size() &&
        (xml[name_end] == '>' || xml[name_end] == ' ' || xml[name_end] == '\t' || xml[name_end] == '\n' ||
         xml[name_end] == '\r')) {
      auto tag_end = xml.find('>', name_end);
      if (tag_end == std::string_view::npos) return std::nullopt;
      if (xml[tag_end - 1] == '/') return std::string_view();  // <Name/>
      std::string closing = "</" + std::string(name) + ">";
      auto close = xml.find(closing, tag_end + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return xml.substr(tag_end + 1, close - tag_end - 1);
    }
    // Skips any other '<', including closing tags and elements with other names.
    from = open + 1;
  }
}

// Whitespace is trimmed before entities are decoded, so an encoded space such as "&#32;" survives
// at either end.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name) {
  auto inner = xml_element(xml, name);
  if (!inner) return std::nullopt;
  std::string_view t = *inner;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) t.remove_suffix(1);
  return decode_entities(t);
}

StsTarget sts_target(const SourceContext& ctx) {
  auto region = configured_region(ctx);
  if (auto endpoint = configured_endpoint(ctx, "sts")) return StsTarget{*endpoint, region.value_or("us-east-1")};
  if (!region) return StsTarget{"https://sts.amazonaws.com", "us-east-1"};
  std::string suffix = region->starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return StsTarget{fmt::format("https://sts.{}.{}", *region, suffix), *region};
}

std::string default_session_name(const Clock& clock) {
  // Whole seconds since the clock's epoch; 42 gives "zelto-desk-42".
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return fmt::format("zelto-desk-{}", seconds);
}

Result<AwsCredentials> sts_assume_role(const SourceContext& ctx, const AwsCredentials& source,
                                       const AssumeRoleParams& params) {
  std::vector<std::pair<std::string, std::string>> p{{"RoleArn", params.role_arn},
                                                     {"RoleSessionName", params.session_name}};
  // Optional fields are sent only when set.
  if (params.duration_seconds) p.emplace_back("DurationSeconds", std::to_string(*params.duration_seconds));
  if (params.external_id) p.emplace_back("ExternalId", *params.external_id);
  return call_sts(ctx, "AssumeRole", p, &source, std::string(kAssumeRoleProvider));
}

Result<AwsCredentials> sts_assume_role_with_web_identity(const SourceContext& ctx, const std::string& role_arn,
                                                         const std::string& session_name, const std::string& token) {
  return call_sts(ctx, "AssumeRoleWithWebIdentity",
                  {{"RoleArn", role_arn}, {"RoleSessionName", session_name}, {"WebIdentityToken", token}}, nullptr,
                  std::string(kWebIdentityProvider));
}

}  // namespace zelto::io::remote::aws
