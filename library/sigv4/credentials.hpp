#pragma once
// AWS credentials, which a request is signed with, and the interface through which a signer asks
// for them. Header only: the signer, the S3 client, the catalog road and the credential chain share it.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/debug.hpp"
#include "core/result.hpp"

namespace zelto::sigv4 {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  // When temporary credentials stop working; none for long-term keys.
  std::optional<UtcTime> expiry;
  // Which source gave them ("Environment", "zelto-registry", "AssumeRoleProvider", ...).
  std::string provider_name;

  // Expired at `now`, or within `margin` of expiring.
  bool expires_within(UtcTime now, std::chrono::nanoseconds margin = {}) const {
    return expiry && *expiry <= now + margin;
  }

  // The same credentials: same keys, token and expiry (the provider name does not count).
  bool same_identity(const AwsCredentials& other) const {
    return access_key_id == other.access_key_id && secret_access_key == other.secret_access_key &&
           session_token == other.session_token && expiry == other.expiry;
  }

  // Never shows the secret key or the session token; the access key id is not a secret.
  std::string debug() const {
    std::string expiry_text = "None";
    if (expiry) {
      expiry_text = fmt::format("Some({:%Y-%m-%dT%H:%M:%SZ})", std::chrono::floor<std::chrono::seconds>(*expiry));
    }
    return fmt::format(
        "AwsCredentials {{ provider_name: {}, access_key_id: {}, secret_access_key: \"** redacted **\", "
        "session_token: {}, expiry: {} }}",
        debug_quote(provider_name), debug_quote(access_key_id),
        session_token ? "Some(\"** redacted **\")" : "None", expiry_text);
  }
};

// A source of credentials. Implementations are safe to call from several threads at once;
// one that holds temporary credentials renews them shortly before they expire.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // The credentials to sign the next request with. Errors never carry a secret.
  virtual Result<AwsCredentials> provide_credentials() const = 0;
  // A short name for diagnostics ("zelto-registry", "DefaultChain", ...).
  virtual std::string_view name() const = 0;
};

// Credentials fixed at construction.
class StaticCredentialsProvider final : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(AwsCredentials credentials) : credentials_(std::move(credentials)) {}
  Result<AwsCredentials> provide_credentials() const override { return credentials_; }
  std::string_view name() const override { return credentials_.provider_name; }

 private:
  AwsCredentials credentials_;
};

}  // namespace zelto::sigv4
