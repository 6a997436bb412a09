#pragma once
// One credential source of the default chain, and what every source is given.
//
// A source answers in one of three ways:
// - credentials;
// - not configured (its variables or keys are absent): the chain goes on quietly, and the
//   reason is kept for the text of the final "no credentials" error;
// - a failure: it is configured but cannot give credentials. The chain stops there and reports
//   it with its reason rather than falling through to credentials the user did not choose.
// No answer carries a secret: errors and reasons name variables, files, profiles and URLs only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "http/http.hpp"
#include "sigv4/credentials.hpp"
#include "aws/environment.hpp"
#include "aws/files.hpp"
#include "aws/profile_file.hpp"

namespace zelto::aws {

// The chain hands out the signer's credential record through the signer's provider interface.
using sigv4::AwsCredentials;
using sigv4::CredentialsProvider;

inline constexpr std::string_view kLogTarget = "zelto_core::io::remote::aws";

// Fixed addresses of the platform's credential endpoints; tests replace them with loopback
// servers (they are never reached from a test run).
struct CredentialEndpoints {
  // Base of AWS_CONTAINER_CREDENTIALS_RELATIVE_URI.
  std::string container_base = "http://169.254.170.2";
  std::string imds_ipv4 = "http://169.254.169.254";
  std::string imds_ipv6 = "http://[fd00:ec2::254]";
};

struct SourceContext {
  const Environment& env;
  const Files& files;
  const Clock& clock;
  const http::Client& http;
  const CredentialEndpoints& endpoints;
  // The shared files as this run of the chain read them; null when they could not be read
  // (the shared-files source reports why).
  const SharedFiles* shared = nullptr;
  // Why they could not be read, when `shared` is null.
  const Error* shared_error = nullptr;

  // The selected profile of the shared files, when there is one.
  const ProfileSection* selected_profile() const {
    return shared ? shared->set.profile(shared->selected) : nullptr;
  }
};

struct SourceOutcome {
  std::optional<AwsCredentials> credentials;
  std::string not_configured;  // why, when there are no credentials

  static SourceOutcome loaded(AwsCredentials c) { return SourceOutcome{std::move(c), {}}; }
  static SourceOutcome skipped(std::string why) { return SourceOutcome{std::nullopt, std::move(why)}; }
};

class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  // How the chain's texts name the source ("the environment", "web identity", ...).
  virtual std::string_view name() const = 0;
  virtual Result<SourceOutcome> load(const SourceContext& ctx) const = 0;
};

// The failure of a configured source: kind S3Raw with the reason as its text.
Error source_failure(std::string reason);
// The reason of a failure that came from elsewhere (file, HTTP, JSON): its message text.
std::string reason_of(const Error& e);

// "true" in any letter case.
bool is_true(std::string_view value);

// The region that requests to STS are signed for and sent to: AWS_REGION, AWS_DEFAULT_REGION,
// then the selected profile's `region`; none when nothing names one.
std::optional<std::string> configured_region(const SourceContext& ctx);

// The endpoint URL configured for a service (`service_id` as in AWS_ENDPOINT_URL_<ID> and the
// `[services]` sub-key): AWS_ENDPOINT_URL_<ID>, AWS_ENDPOINT_URL, the profile's services section,
// the profile's `endpoint_url`; none when nothing is configured or
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS (or the profile's ignore_configured_endpoint_urls) is true.
std::optional<std::string> configured_endpoint(const SourceContext& ctx, std::string_view service_id);

// The text of a reply value that may reach an error text: control characters dropped, at most
// 200 characters.
std::string printable_excerpt(std::string_view text);

// A credentials record as the container endpoint and instance metadata answer it:
// {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"}. `what` names the reply in failures.
Result<AwsCredentials> parse_json_credentials(std::string_view body, std::string_view what,
                                              std::string provider_name);

}  // namespace zelto::aws
