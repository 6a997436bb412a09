#pragma once
// Credentials from AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN.
#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kEnvironmentProvider = "EnvironmentVariable";

// Not configured when neither key variable is set; one without the other is a failure.
class EnvironmentSource final : public CredentialSource {
 public:
  std::string_view name() const override { return "the environment"; }
  Result<SourceOutcome> load(const SourceContext& ctx) const override;
};

}  // namespace zelto::aws
