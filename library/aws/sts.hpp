#pragma once
// The two STS calls of the chain: AssumeRole (signed with the source credentials) and
// AssumeRoleWithWebIdentity (unsigned), over the STS Query API.
#include <optional>
#include <string>
#include <string_view>

#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kAssumeRoleProvider = "AssumeRoleProvider";
inline constexpr std::string_view kWebIdentityProvider = "WebIdentityToken";

struct StsTarget {
  std::string url;             // where the request goes
  std::string signing_region;  // the region it is signed for
};

// The configured STS endpoint (AWS_ENDPOINT_URL_STS, ...), else https://sts.<region>.amazonaws.com
// for the configured region, else the global https://sts.amazonaws.com (us-east-1).
StsTarget sts_target(const SourceContext& ctx);

struct AssumeRoleParams {
  std::string role_arn;
  std::string session_name;
  std::optional<std::string> external_id;
  std::optional<int> duration_seconds;
};

Result<AwsCredentials> sts_assume_role(const SourceContext& ctx, const AwsCredentials& source,
                                       const AssumeRoleParams& params);
Result<AwsCredentials> sts_assume_role_with_web_identity(const SourceContext& ctx, const std::string& role_arn,
                                                         const std::string& session_name, const std::string& token);

// "zelto-desk-<unix seconds>", for a role session that the configuration does not name.
std::string default_session_name(const Clock& clock);

}  // namespace zelto::aws
