/*
 * Fetches role credentials for a single sign-on profile in four steps, each feeding the next. The
 * settings come from the profile or its sso-session section, the access token from the login's
 * cache file, then the portal base URL is chosen, and finally GetRoleCredentials is called and its
 * reply parsed. Every failure is a source failure whose reason names profiles, files and URLs,
 * never the token or the keys. No state is kept between calls, and the cache file is read afresh
 * each time.
 */
#include "aws/sso.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/log.hpp"
#include "sigv4/sigv4.hpp"
#include "json/reader.hpp"
#include "json/rfc3339.hpp"

namespace zelto::aws {
namespace {

constexpr std::string_view kLoginHint = "run `aws sso login` to sign in again";

// Joins the names with ", ": {"sso_region", "sso_role_name"} gives "sso_region, sso_role_name",
// and an empty list gives an empty string.
std::string missing_list(const std::vector<std::string_view>& keys) {
  std::string out;
  for (auto k : keys) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

}  // namespace

bool is_sso_profile(const ProfileSection& profile) {
  // Any one of these keys is enough. A profile with only sso_role_name counts here, and
  // sso_settings would list the other required keys as missing.
  for (auto key : {"sso_session", "sso_account_id", "sso_role_name", "sso_start_url", "sso_region"}) {
    if (profile.get(key)) return true;
  }
  return false;
}

std::string sso_cache_key(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Hashes the text's bytes with SHA-1 and hex-encodes as many digest bytes as OpenSSL reports: 20
  // bytes, which gives 40 hex characters.
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
  return sigv4::hex(std::span<const std::uint8_t>(md, len));
}

namespace {

// What a profile names for single sign-on, from its own keys or its [sso-session] section.
struct SsoSettings {
  std::string start_url;
  std::string region;
  std::string account_id;
  std::string role_name;
  std::optional<std::string> session_name;
};

Result<SsoSettings> sso_settings(const SourceContext& ctx, const ProfileSection& profile) {
  const std::string& name = profile.name;
  auto account_id = profile.get("sso_account_id");
  auto role_name = profile.get("sso_role_name");
  std::optional<std::string> start_url, region, session_name;
  std::vector<std::string_view> missing;

  // With sso_session set, the start URL and region come only from the named section. A missing
  // section, or a section lacking either key, fails before the profile's own keys are looked at.
  if (auto session = profile.get("sso_session")) {
    session_name = session;
    const ProfileSection* s = ctx.shared ? ctx.shared->set.sso_session(*session) : nullptr;
    if (s == nullptr) {
      return fail(source_failure(
          fmt::format("profile `{}` names sso_session `{}`, which has no [sso-session {}] section", name, *session, *session)));
    }
    start_url = s->get("sso_start_url");
    region = s->get("sso_region");
    if (!start_url) missing.push_back("sso_start_url");
    if (!region) missing.push_back("sso_region");
    if (!missing.empty()) {
      return fail(source_failure(
          fmt::format("the [sso-session {}] section lacks {}", *session, missing_list(missing))));
    }
    // The checks above guarantee that both keys exist in the section, so s->get(key) has a value
    // here. A profile may repeat either key, but only with the section's exact value.
    for (auto key : {"sso_start_url", "sso_region"}) {
      auto own = profile.get(key);
      if (own && *own != *s->get(key)) {
        return fail(source_failure(
            fmt::format("profile `{}` sets {} unlike its sso_session `{}`", name, key, *session)));
      }
    }
  } else {
    start_url = profile.get("sso_start_url");
    region = profile.get("sso_region");
    if (!start_url) missing.push_back("sso_start_url");
    if (!region) missing.push_back("sso_region");
  }
  // Missing keys from either path go into one list so that a single message names them all. For
  // example, a legacy profile without sso_region and sso_role_name fails with "lacks sso_region,
  // sso_role_name for single sign-on".
  if (!account_id) missing.push_back("sso_account_id");
  if (!role_name) missing.push_back("sso_role_name");
  if (!missing.empty()) {
    return fail(source_failure(fmt::format("profile `{}` lacks {} for single sign-on", name, missing_list(missing))));
  }
  return SsoSettings{std::move(*start_url), std::move(*region), std::move(*account_id), std::move(*role_name),
                     std::move(session_name)};
}

// The access token that the command-line login cached, while it has not expired.
Result<std::string> cached_access_token(const SourceContext& ctx, const std::string& profile_name,
                                        const SsoSettings& sso) {
  auto home = ctx.env.get_nonempty("HOME");
  if (!home) return fail(source_failure("HOME is not set, so the single sign-on token cache cannot be found"));
  // The cache file name is the SHA-1 of the session name when the profile uses sso_session, and of
  // the start URL otherwise.
  const std::string key_text = sso.session_name ? *sso.session_name : sso.start_url;
  const std::filesystem::path cache =
      std::filesystem::path(*home) / ".aws" / "sso" / "cache" / (sso_cache_key(key_text) + ".json");
  auto text = ctx.files.read(cache);
  // A read error and an absent file are told apart. Only the absent file carries the hint to sign
  // in again.
  if (!text) {
    return fail(source_failure(
        fmt::format("the single sign-on token cache {} cannot be read: {}", cache.string(), reason_of(text.error()))));
  }
  if (!*text) {
    return fail(source_failure(fmt::format("no cached single sign-on token for profile `{}` ({}); {}", profile_name,
                                           cache.string(), kLoginHint)));
  }
  // The cache holds the access token: no byte of it goes into a failure text.
  auto value = json::parse(**text);
  // A body that is not a JSON object makes every field absent, so it fails with the same
  // accessToken or expiresAt message.
  auto field = [&](const char* k) -> std::optional<std::string> {
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find(k);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto token = field("accessToken");
  auto expires = field("expiresAt");
  if (!token || token->empty() || !expires) {
    return fail(source_failure(fmt::format(
        "the single sign-on token cache {} lacks accessToken or expiresAt; {}", cache.string(), kLoginHint)));
  }
  // The lenient RFC 3339 parser is used here, unlike the strict one used for the STS and JSON
  // credential replies.
  auto expires_at = json::parse_rfc3339_lenient(*expires);
  if (!expires_at) {
    return fail(source_failure(fmt::format("the single sign-on token cache {} has an expiresAt that is not an RFC 3339 time",
                                           cache.string())));
  }
  // A token whose expiry equals the clock's current time already counts as expired.
  if (*expires_at <= ctx.clock.now()) {
    return fail(source_failure(fmt::format("the single sign-on token for profile `{}` expired at {}; {}", profile_name,
                                           json::format_rfc3339(*expires_at), kLoginHint)));
  }
  return std::move(*token);
}

// The portal's base URL: the configured endpoint, else the region's portal.
std::string portal_base(const SourceContext& ctx, const SsoSettings& sso) {
  std::string base = configured_endpoint(ctx, "sso").value_or(fmt::format("https://portal.sso.{}.amazonaws.com", sso.region));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// GetRoleCredentials: the body of a 2xx reply; any other status fails with the portal's message.
Result<std::string> get_role_credentials(const SourceContext& ctx, const std::string& profile_name,
                                         const SsoSettings& sso, const std::string& base, const std::string& token) {
  http::Request request;
  request.method = http::Method::Get;
  request.url = fmt::format("{}/federation/credentials?account_id={}&role_name={}", base,
                            sigv4::uri_encode(sso.account_id, true), sigv4::uri_encode(sso.role_name, true));
  // The cached token is sent only in this header. The debug line below names just the profile and
  // the base URL.
  request.headers.append("x-amz-sso_bearer_token", token);
  request.headers.append("Accept", "application/json");
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(60);
  log::debug(kLogTarget, "⏳ SSO GetRoleCredentials for profile `{}` at {}", profile_name, base);
  auto reply = ctx.http.send(request);
  if (!reply) return fail(source_failure(fmt::format("SSO GetRoleCredentials: {}", reason_of(reply.error()))));
  // For a non-2xx reply, the detail is the first string found under "message" or "Message" in a
  // JSON body, trimmed by printable_excerpt. Statuses 401 and 403 also get the login hint; other
  // statuses do not.
  if (reply->status < 200 || reply->status > 299) {
    std::string detail;
    if (auto err = json::parse(reply->body); err && err->is_object()) {
      for (const char* k : {"message", "Message"}) {
        if (auto it = err->find(k); it != err->end() && it->is_string()) {
          detail = ": " + printable_excerpt(it->get<std::string>());
          break;
        }
      }
    }
    std::string hint = reply->status == 401 || reply->status == 403 ? fmt::format("; {}", kLoginHint) : "";
    return fail(source_failure(fmt::format("SSO GetRoleCredentials at {} answered {}{}{}", base,
                                           http::status_text(reply->status), detail, hint)));
  }
  return std::move(reply->body);
}

// The role credentials of a GetRoleCredentials reply.
Result<AwsCredentials> parse_role_credentials(std::string_view reply_body, const std::string& base) {
  auto lacks = [&](std::string_view what) {
    return source_failure(fmt::format("the SSO GetRoleCredentials reply from {} has no {}", base, what));
  };
  auto body = json::parse(reply_body);
  if (!body || !body->is_object()) return fail(lacks("JSON object"));
  auto rc = body->find("roleCredentials");
  if (rc == body->end() || !rc->is_object()) return fail(lacks("roleCredentials"));
  auto text_of = [&](const char* k) -> std::optional<std::string> {
    auto it = rc->find(k);
    // Empty strings count as absent. An empty sessionToken therefore leaves the session token
    // unset, while an empty key or secret fails.
    if (it == rc->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  AwsCredentials c;
  c.provider_name = std::string(kSsoProvider);
  auto key = text_of("accessKeyId");
  auto secret = text_of("secretAccessKey");
  if (!key) return fail(lacks("accessKeyId"));
  if (!secret) return fail(lacks("secretAccessKey"));
  c.access_key_id = std::move(*key);
  c.secret_access_key = std::move(*secret);
  c.session_token = text_of("sessionToken");
  auto exp = rc->find("expiration");
  // expiration must be a JSON integer of milliseconds since the Unix epoch, and a string or
  // floating value fails. It is converted to nanoseconds: 1500 becomes 1,500,000,000 ns after the
  // epoch.
  if (exp == rc->end() || !exp->is_number_integer()) return fail(lacks("expiration in epoch milliseconds"));
  c.expiry = UtcTime(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(exp->get<std::int64_t>())));
  return c;
}

}  // namespace

Result<AwsCredentials> sso_credentials(const SourceContext& ctx, const ProfileSection& profile) {
  const SsoSettings sso = ZELTO_TRY(sso_settings(ctx, profile));
  const std::string token = ZELTO_TRY(cached_access_token(ctx, profile.name, sso));
  const std::string base = portal_base(ctx, sso);
  const std::string body = ZELTO_TRY(get_role_credentials(ctx, profile.name, sso, base, token));
  return parse_role_credentials(body, base);
}

}  // namespace zelto::aws
