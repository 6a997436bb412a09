/*
 * Makes the two STS Query API calls of the chain. call_sts builds a form-encoded POST with Action
 * and Version ahead of the caller's parameters and sends it to the endpoint chosen by sts_target,
 * signing it only when source credentials are given. It turns the XML reply into credentials, or
 * into a failure that carries the STS error code and message. sts_assume_role and
 * sts_assume_role_with_web_identity only choose the action, the parameters, the signer and the
 * provider name.
 */
#include "aws/sts.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "sigv4/sigv4.hpp"
#include "xml/xml.hpp"
#include "json/rfc3339.hpp"

namespace zelto::aws {
namespace {

constexpr std::string_view kStsVersion = "2011-06-15";

std::string form_encode(std::string_view s) { return sigv4::uri_encode(s, true); }

// Each key and value is percent-encoded, and pairs are joined by '&' in the given order, as in
// Action=AssumeRole&Version=2011-06-15&RoleArn=... An empty list gives an empty body.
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
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(60);
  // Only AssumeRole passes a signer. The signature covers the SHA-256 hex of this exact body and
  // is scoped to the target's signing region, the "sts" service and the clock's current time. A
  // signing failure stops the call before anything is sent.
  if (signer != nullptr) {
    sigv4::Scope scope{target.signing_region, "sts", ctx.clock.now()};
    auto signed_request = sigv4::sign_request(request, sigv4::sha256_hex(body), *signer, scope, false);
    if (!signed_request) return fail(source_failure(fmt::format("STS {}: {}", action, reason_of(signed_request.error()))));
  }
  log::debug(kLogTarget, "⏳ STS {} at {}", action, target.url);
  auto reply = ctx.http.send(request);
  if (!reply) return fail(source_failure(fmt::format("STS {}: {}", action, reason_of(reply.error()))));

  // For a non-2xx reply, the body is read as an XML error document. Code and Message are appended
  // when found, each trimmed by printable_excerpt; a body that does not parse leaves only the
  // status text.
  if (reply->status < 200 || reply->status > 299) {
    std::string detail;
    auto doc = xml::parse(reply->body);
    if (const xml::Element* error = doc ? doc->find("Error") : nullptr) {
      auto code = error->child_text("Code");
      auto message = error->child_text("Message");
      if (code) detail += ": " + printable_excerpt(*code);
      if (message) detail += ": " + printable_excerpt(*message);
    }
    return fail(source_failure(
        fmt::format("STS {} at {} answered {}{}", action, target.url, http::status_text(reply->status), detail)));
  }

  auto missing = [&](std::string_view what) {
    return source_failure(fmt::format("the STS {} reply from {} has no {}", action, target.url, what));
  };
  auto doc = xml::parse(reply->body);
  const xml::Element* credentials = doc ? doc->find("Credentials") : nullptr;
  if (credentials == nullptr) return fail(missing("Credentials"));
  AwsCredentials c;
  c.provider_name = std::move(provider_name);
  auto key = credentials->child_text("AccessKeyId");
  auto secret = credentials->child_text("SecretAccessKey");
  auto token = credentials->child_text("SessionToken");
  auto expiration = credentials->child_text("Expiration");
  // All four fields are required, SessionToken included. The record's credential fields are filled
  // only after every check has passed.
  if (!key || key->empty()) return fail(missing("AccessKeyId"));
  if (!secret || secret->empty()) return fail(missing("SecretAccessKey"));
  if (!token || token->empty()) return fail(missing("SessionToken"));
  if (!expiration) return fail(missing("Expiration"));
  // Expiration must be strict RFC 3339; a looser form fails with its own message instead of the
  // missing-field one.
  auto expiry = json::parse_rfc3339_strict(*expiration);
  if (!expiry) {
    return fail(source_failure(
        fmt::format("the STS {} reply from {} has an Expiration that is not an RFC 3339 time", action, target.url)));
  }
  c.access_key_id = std::move(*key);
  c.secret_access_key = std::move(*secret);
  c.session_token = std::move(*token);
  c.expiry = *expiry;
  return c;
}

}  // namespace

StsTarget sts_target(const SourceContext& ctx) {
  auto region = configured_region(ctx);
  // A configured endpoint is used as given and signed for the configured region, or for us-east-1
  // when no region is set.
  if (auto endpoint = configured_endpoint(ctx, "sts")) return StsTarget{*endpoint, region.value_or("us-east-1")};
  if (!region) return StsTarget{"https://sts.amazonaws.com", "us-east-1"};
  std::string suffix = region->starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return StsTarget{fmt::format("https://sts.{}.{}", *region, suffix), *region};
}

std::string default_session_name(const Clock& clock) {
  // Counts whole seconds since the epoch by the context's clock, truncating, so a clock at 1000.9
  // s gives "zelto-desk-1000".
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return fmt::format("zelto-desk-{}", seconds);
}

Result<AwsCredentials> sts_assume_role(const SourceContext& ctx, const AwsCredentials& source,
                                       const AssumeRoleParams& params) {
  std::vector<std::pair<std::string, std::string>> p{{"RoleArn", params.role_arn},
                                                     {"RoleSessionName", params.session_name}};
  // DurationSeconds, in decimal, and ExternalId are sent only when configured, and they follow
  // RoleArn and RoleSessionName in the body.
  if (params.duration_seconds) p.emplace_back("DurationSeconds", std::to_string(*params.duration_seconds));
  if (params.external_id) p.emplace_back("ExternalId", *params.external_id);
  return call_sts(ctx, "AssumeRole", p, &source, std::string(kAssumeRoleProvider));
}

Result<AwsCredentials> sts_assume_role_with_web_identity(const SourceContext& ctx, const std::string& role_arn,
                                                         const std::string& session_name, const std::string& token) {
  // No signer is passed; the token travels in the form body as WebIdentityToken.
  return call_sts(ctx, "AssumeRoleWithWebIdentity",
                  {{"RoleArn", role_arn}, {"RoleSessionName", session_name}, {"WebIdentityToken", token}}, nullptr,
                  std::string(kWebIdentityProvider));
}

}  // namespace zelto::aws
