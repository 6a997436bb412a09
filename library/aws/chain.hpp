#pragma once
// The default AWS credential chain, for S3 requests of packages that name no catalog:
//   1. the environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN);
//   2. web identity (AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_ARN, AWS_ROLE_SESSION_NAME);
//   3. the shared files (AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE, AWS_PROFILE);
//   4. container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI / _FULL_URI);
//   5. instance metadata (IMDSv2; off with AWS_EC2_METADATA_DISABLED=true).
// The first source that gives credentials wins. A source that is not configured is passed over
// quietly; one that is configured but fails ends the search with its reason. When none gives
// credentials, the error names every source tried and why it had none.
//
// Credentials are kept and handed out until shortly before they expire (5 minutes, or half
// their life when that is shorter); then the chain runs again. If that run fails while the
// kept credentials have not yet expired, they serve on and the failure is logged.
//
// Errors are kind S3Raw ("S3 error: ...") with texts that name sources, variables, files,
// profiles and URLs, never a key, secret or token.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "http/http.hpp"
#include "sigv4/credentials.hpp"
#include "aws/environment.hpp"
#include "aws/files.hpp"
#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kDefaultChainName = "DefaultChain";

struct ChainOptions {
  // All four are the caller's: the transport, and the clock, environment and files, which must
  // outlive the chain.
  ChainOptions(http::Client http_client, const Clock& chain_clock, const Environment& chain_env,
               const Files& chain_files)
      : env(&chain_env), files(&chain_files), clock(&chain_clock), http(std::move(http_client)) {}

  const Environment* env;
  const Files* files;
  const Clock* clock;
  // Shared with the caller's other requests (a copy is the same client).
  http::Client http;
  CredentialEndpoints endpoints;
  std::chrono::nanoseconds refresh_margin = std::chrono::minutes(5);
};

class DefaultCredentialsChain final : public CredentialsProvider {
 public:
  explicit DefaultCredentialsChain(ChainOptions options);
  // The given sources in place of the five above (for tests and special callers).
  DefaultCredentialsChain(ChainOptions options, std::vector<std::unique_ptr<CredentialSource>> sources);

  Result<AwsCredentials> provide_credentials() const override;
  std::string_view name() const override { return kDefaultChainName; }

  // One run over the sources, bypassing the kept credentials.
  Result<AwsCredentials> load() const;

  static std::vector<std::unique_ptr<CredentialSource>> default_sources();

 private:
  ChainOptions options_;
  std::vector<std::unique_ptr<CredentialSource>> sources_;
  // One refresh at a time; callers arriving meanwhile wait for its result.
  mutable std::mutex mutex_;
  mutable std::optional<AwsCredentials> kept_;
  mutable UtcTime refresh_at_{};
};

// The chain of the five sources above.
std::shared_ptr<CredentialsProvider> default_credentials_chain(ChainOptions options);

}  // namespace zelto::aws
