/*
 * Shared helpers for the credential sources: building failures and pulling out their reasons,
 * finding the region and endpoint from the environment and then the selected profile, trimming
 * reply text for error messages, and parsing the JSON credential record. Each function reads only
 * the SourceContext or text it is given and keeps no state of its own.
 */
#include "aws/source.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "json/reader.hpp"
#include "json/rfc3339.hpp"

namespace zelto::aws {

Error source_failure(std::string reason) { return Error::text(ErrorKind::S3Raw, std::move(reason)); }

std::string reason_of(const Error& e) {
  // A failure of ours carries its reason as the text; others show their message.
  if (e.kind() == ErrorKind::S3Raw) return e.payload_text();
  return e.message();
}

bool is_true(std::string_view value) { return ascii_iequals(value, "true"); }

std::optional<std::string> configured_region(const SourceContext& ctx) {
  if (auto r = ctx.env.get_nonempty("AWS_REGION")) return r;
  if (auto r = ctx.env.get_nonempty("AWS_DEFAULT_REGION")) return r;
  if (const ProfileSection* p = ctx.selected_profile()) return p->get("region");
  return std::nullopt;
}

std::optional<std::string> configured_endpoint(const SourceContext& ctx, std::string_view service_id) {
  const ProfileSection* profile = ctx.selected_profile();
  // When the environment variable is set, it decides alone: any value other than "true" also
  // overrides a profile's ignore_configured_endpoint_urls = true, because the profile key is only
  // consulted in the else branch.
  if (auto ignore = ctx.env.get_nonempty("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) {
    if (is_true(*ignore)) return std::nullopt;
  } else if (profile) {
    if (auto ignore_p = profile->get("ignore_configured_endpoint_urls"); ignore_p && is_true(*ignore_p)) {
      return std::nullopt;
    }
  }
  // Upper-cases ASCII letters and turns '-' and ' ' into '_'. So "sts" gives AWS_ENDPOINT_URL_STS
  // and "secrets manager" gives AWS_ENDPOINT_URL_SECRETS_MANAGER; other characters pass through
  // unchanged.
  std::string upper;
  for (char c : service_id) {
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : (c == '-' || c == ' ' ? '_' : c));
  }
  if (auto v = ctx.env.get_nonempty("AWS_ENDPOINT_URL_" + upper)) return v;
  if (auto v = ctx.env.get_nonempty("AWS_ENDPOINT_URL")) return v;
  if (profile) {
    // The profile's `services` value names a services section. That section's sub-key for this
    // service takes precedence over the profile's own endpoint_url.
    if (auto services = profile->get("services"); services && ctx.shared) {
      if (const ProfileSection* s = ctx.shared->set.services_section(*services)) {
        if (auto v = s->get_sub(service_id, "endpoint_url")) return v;
      }
    }
    if (auto v = profile->get("endpoint_url")) return v;
  }
  return std::nullopt;
}

std::string printable_excerpt(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The limit counts bytes kept, not bytes read. The ellipsis is added only when at least one
    // more byte follows the first 200 kept.
    if (out.size() >= 200) {
      out += "…";
      break;
    }
    if (c < 0x20 || c == 0x7f) continue;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

Result<AwsCredentials> parse_json_credentials(std::string_view body, std::string_view what,
                                              std::string provider_name) {
  // The reply holds the secret: no byte of it goes into a failure text.
  auto value = json::parse(body);
  if (!value || !value->is_object()) return fail(source_failure(fmt::format("{} is not a JSON object", what)));
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  AwsCredentials c;
  c.provider_name = std::move(provider_name);
  auto key = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  // An empty key or secret is rejected in the same way as an absent one.
  if (!key || key->empty()) return fail(source_failure(fmt::format("{} has no AccessKeyId", what)));
  if (!secret || secret->empty()) return fail(source_failure(fmt::format("{} has no SecretAccessKey", what)));
  c.access_key_id = std::move(*key);
  c.secret_access_key = std::move(*secret);
  if (auto token = text("Token"); token && !token->empty()) c.session_token = std::move(*token);
  // Expiration is optional, but once the key is present it must be a string in strict RFC 3339
  // form. A number or malformed text fails instead of being ignored.
  if (value->contains("Expiration")) {
    auto expiration = text("Expiration");
    auto parsed = expiration ? json::parse_rfc3339_strict(*expiration) : std::nullopt;
    if (!parsed) return fail(source_failure(fmt::format("{} has an Expiration that is not an RFC 3339 time", what)));
    c.expiry = *parsed;
  }
  return c;
}

}  // namespace zelto::aws
