#pragma once
// Instance metadata (IMDSv2): a session token (PUT /latest/api/token), the instance's role name
// (GET /latest/meta-data/iam/security-credentials/), then that role's credentials.
#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kImdsProvider = "Ec2InstanceMetadata";

// Off when AWS_EC2_METADATA_DISABLED is true. The endpoint is AWS_EC2_METADATA_SERVICE_ENDPOINT,
// else the profile's ec2_metadata_service_endpoint, else the fixed IPv4 (or, with the endpoint
// mode IPv6, IPv6) address; AWS_METADATA_SERVICE_TIMEOUT (seconds, default 1) and
// AWS_METADATA_SERVICE_NUM_ATTEMPTS (default 1) bound each request.
// At the fixed address, no answer at all (not an EC2 instance) and an instance without a role
// count as not configured; with a configured endpoint every failure is reported.
class ImdsSource final : public CredentialSource {
 public:
  std::string_view name() const override { return "instance metadata"; }
  Result<SourceOutcome> load(const SourceContext& ctx) const override;
};

}  // namespace zelto::aws
