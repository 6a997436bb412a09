#pragma once
// Container credentials: GET the endpoint that AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (below the
// container agent's fixed address) or AWS_CONTAINER_CREDENTIALS_FULL_URI names, with the token
// of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE (read afresh each time) or
// AWS_CONTAINER_AUTHORIZATION_TOKEN as the Authorization header.
#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kContainerProvider = "EcsContainer";

// Not configured when neither URI variable is set; the relative one wins when both are.
// A full URI must be https or name a loopback or container-agent host
// (127.0.0.0/8, ::1, localhost, 169.254.170.2, 169.254.170.23, fd00:ec2::23).
class ContainerSource final : public CredentialSource {
 public:
  std::string_view name() const override { return "container credentials"; }
  Result<SourceOutcome> load(const SourceContext& ctx) const override;
};

// Whether a full URI may receive the container's credentials request.
bool container_full_uri_allowed(std::string_view url);

}  // namespace zelto::aws
