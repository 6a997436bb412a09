/*
 * Declares the JSON layout of the three catalog replies once, as function-local static records
 * built on first call, and reads each reply by handing its bytes to the matching record's
 * from_slice. URLs are read through url_reader, which turns a parser refusal into a message
 * carrying the parser's reason and the quoted text. The debug forms print secret text fields as a
 * fixed quoted placeholder and expiries in RFC 3339, and the PrintTo overloads route test output
 * through them.
 */
#include "catalog/records.hpp"

#include <fmt/format.h>

#include <ostream>

#include "core/debug.hpp"
#include "json/rfc3339.hpp"

namespace zelto::catalog {

json::ValueReader<uri::Url> url_reader() {
  // A non-string fails before the lambda runs; a string the parser refuses fails with the parser's
  // reason, then ": ", then the text as debug_quote shows it.
  return json::string_as<uri::Url>("a string representing an URL",
                                   [](std::string_view text) -> std::expected<uri::Url, std::string> {
                                     auto url = uri::Url::parse(text);
                                     if (!url) {
                                       return std::unexpected(
                                           fmt::format("{}: {}", uri::url_parse_reason(url.error()), debug_quote(text)));
                                     }
                                     return std::move(*url);
                                   });
}

const json::Record<ZeltoStackConfig>& zelto_stack_config_record() {
  // A function-local static, so the record is built once on the first call (C++ makes that
  // initialisation thread-safe) and every later read shares it.
  static const auto record =
      json::Record<ZeltoStackConfig>("ZeltoStackConfig").required("registryUrl", &ZeltoStackConfig::registry_url, url_reader());
  return record;
}

const json::Record<RemoteTokens>& remote_tokens_record() {
  // The order of the required calls is the declared order that an array reply must follow.
  static const auto record = json::Record<RemoteTokens>("RemoteTokens")
                                 .required("access_token", &RemoteTokens::access_token, json::string())
                                 .required("refresh_token", &RemoteTokens::refresh_token, json::string())
                                 .required("expires_at", &RemoteTokens::expires_at, json::unix_seconds());
  return record;
}

const json::Record<RemoteCredentials>& remote_credentials_record() {
  // The chain follows the struct's field order, which is also the positional order for an array
  // reply.
  static const auto record = json::Record<RemoteCredentials>("RemoteCredentials")
                                 .required("AccessKeyId", &RemoteCredentials::access_key_id, json::string())
                                 .required("Expiration", &RemoteCredentials::expiration, json::rfc3339_strict())
                                 .required("SecretAccessKey", &RemoteCredentials::secret_access_key, json::string())
                                 .required("SessionToken", &RemoteCredentials::session_token, json::string());
  return record;
}

Result<ZeltoStackConfig> ZeltoStackConfig::from_json_slice(std::string_view bytes) {
  return zelto_stack_config_record().from_slice(bytes);
}

Result<RemoteTokens> RemoteTokens::from_json_slice(std::string_view bytes) {
  return remote_tokens_record().from_slice(bytes);
}

Result<RemoteCredentials> RemoteCredentials::from_json_slice(std::string_view bytes) {
  return remote_credentials_record().from_slice(bytes);
}

namespace {
// Already wrapped in double quotes, so a withheld field reads like the quoted string it replaces.
constexpr std::string_view kRedacted = "\"<redacted>\"";
}  // namespace

std::string ZeltoStackConfig::debug() const {
  // The registry URL holds no secret and is shown in full, quoted.
  return fmt::format("ZeltoStackConfig {{ registry_url: {} }}", debug_quote(registry_url.as_str()));
}

std::string RemoteTokens::debug() const {
  return fmt::format("RemoteTokens {{ access_token: {}, refresh_token: {}, expires_at: {} }}", kRedacted, kRedacted,
                     json::format_rfc3339(expires_at));
}

std::string RemoteCredentials::debug() const {
  return fmt::format(
      "RemoteCredentials {{ access_key_id: {}, expiration: {}, secret_access_key: {}, session_token: {} }}",
      kRedacted, json::format_rfc3339(expiration), kRedacted, kRedacted);
}

// gtest finds these overloads by argument type, so an assertion on these records prints the
// redacted debug form.
void PrintTo(const RemoteTokens& tokens, std::ostream* os) { *os << tokens.debug(); }
void PrintTo(const RemoteCredentials& credentials, std::ostream* os) { *os << credentials.debug(); }
void PrintTo(const ZeltoStackConfig& config, std::ostream* os) { *os << config.debug(); }

}  // namespace zelto::catalog
