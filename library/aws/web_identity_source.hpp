#pragma once
// Web identity: the token in AWS_WEB_IDENTITY_TOKEN_FILE exchanged for the role AWS_ROLE_ARN
// through STS AssumeRoleWithWebIdentity (session name AWS_ROLE_SESSION_NAME, or a generated one).
#include "aws/source.hpp"

namespace zelto::aws {

// Not configured without AWS_WEB_IDENTITY_TOKEN_FILE; with it, AWS_ROLE_ARN must be set.
class WebIdentitySource final : public CredentialSource {
 public:
  std::string_view name() const override { return "web identity"; }
  Result<SourceOutcome> load(const SourceContext& ctx) const override;
};

// Reads the token file afresh (tokens are rotated in place) and calls STS. Shared with the
// `web_identity_token_file` profiles.
Result<AwsCredentials> web_identity_credentials(const SourceContext& ctx, const std::string& token_file,
                                                const std::string& role_arn,
                                                const std::optional<std::string>& session_name);

}  // namespace zelto::aws
