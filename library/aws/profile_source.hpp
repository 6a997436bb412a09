#pragma once
// Credentials from the selected profile of the shared files: static keys, a role assumed through
// STS AssumeRole from a `source_profile` (followed recursively) or a `credential_source`, a web
// identity token file, or single sign-on.
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kProfileProvider = "ProfileFile";

// Where the credentials of a profile chain start.
struct ProfileBase {
  enum class Kind { Static, WebIdentity, Sso, NamedSource };
  Kind kind = Kind::Static;
  std::string profile;  // the profile that supplies them
  // Static: the keys.
  std::optional<AwsCredentials> keys;
  // WebIdentity: the token file and role; NamedSource: "Environment", "Ec2InstanceMetadata" or
  // "EcsContainer".
  std::string token_file;
  std::string role_arn;
  std::optional<std::string> session_name;
  std::string named_source;
};

struct RoleStep {
  std::string profile;
  std::string role_arn;
  std::optional<std::string> session_name;
  std::optional<std::string> external_id;
  std::optional<int> duration_seconds;
};

// The base, then the roles to assume in order (each with the credentials of the one before).
struct ProfilePlan {
  ProfileBase base;
  std::vector<RoleStep> roles;
  // e.g. "static keys of `base` -> AssumeRole arn:... (`dev`)"; never shows a secret.
  std::string describe() const;
};

// Resolves the selected profile into a plan; none (with the reason) when the files hold no such
// profile or it carries no credentials. Configuration faults (a missing source profile, a loop,
// contradicting keys) are failures.
Result<std::variant<ProfilePlan, std::string>> resolve_profile(const SharedFiles& shared);

class ProfileSource final : public CredentialSource {
 public:
  std::string_view name() const override { return "the shared files"; }
  Result<SourceOutcome> load(const SourceContext& ctx) const override;
};

}  // namespace zelto::aws
