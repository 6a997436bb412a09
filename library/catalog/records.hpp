#pragma once
// The catalog's replies: the configuration document of a catalog host, the token endpoint's reply
// to a login code and the credentials endpoint's reply. Each is read from one whole JSON text:
// an object (unknown keys skipped, each key once, every key required) or an array of the values in
// declared order; blanks may follow, anything else is "trailing characters".
//
// The text fields of RemoteTokens and RemoteCredentials are secrets: their debug forms show the
// expiry only.
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "json/record.hpp"
#include "uri/url.hpp"

namespace zelto::catalog {

// The reply of "https://{host}/config.json".
struct ZeltoStackConfig {
  uri::Url registry_url;  // `registryUrl`: an absolute URL

  // Failures (kind Json): "missing field `registryUrl`", "invalid type: ..., expected a string
  // representing an URL", the URL parser's reason + ": " + the text in double quotes.
  static Result<ZeltoStackConfig> from_json_slice(std::string_view bytes);
  std::string debug() const;  // ZeltoStackConfig { registry_url: "https://..." }
  bool operator==(const ZeltoStackConfig&) const = default;
};

// The reply of the registry's "/api/token".
struct RemoteTokens {
  std::string access_token;
  std::string refresh_token;
  UtcTime expires_at{};  // `expires_at`: whole seconds since the Unix epoch (a JSON integer)

  static Result<RemoteTokens> from_json_slice(std::string_view bytes);
  std::string debug() const;
  bool operator==(const RemoteTokens&) const = default;
};

// The reply of the registry's "/api/auth/get_credentials".
struct RemoteCredentials {
  std::string access_key_id;      // `AccessKeyId`
  UtcTime expiration{};           // `Expiration`: strict RFC 3339, converted to UTC
  std::string secret_access_key;  // `SecretAccessKey`
  std::string session_token;      // `SessionToken`

  static Result<RemoteCredentials> from_json_slice(std::string_view bytes);
  std::string debug() const;
  bool operator==(const RemoteCredentials&) const = default;
};

// The declared records, for callers that read them as part of something larger or re-wrap the
// reader's failure themselves (the catalog client reports it as kind Http).
const json::Record<ZeltoStackConfig>& zelto_stack_config_record();
const json::Record<RemoteTokens>& remote_tokens_record();
const json::Record<RemoteCredentials>& remote_credentials_record();

// An absolute URL in a JSON string ("invalid type: ..., expected a string representing an URL"
// otherwise); a refusal is "<reason>: \"<text>\"", placed right after the string.
json::ValueReader<uri::Url> url_reader();

// gtest's printers: the debug forms, so that no failing assertion prints a secret.
void PrintTo(const RemoteTokens& tokens, std::ostream* os);
void PrintTo(const RemoteCredentials& credentials, std::ostream* os);
void PrintTo(const ZeltoStackConfig& config, std::ostream* os);

}  // namespace zelto::catalog
