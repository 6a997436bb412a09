#pragma once
// Single sign-on: a profile's role credentials from the IAM Identity Center portal
// (GetRoleCredentials), with the access token that the AWS command-line login (`aws sso login`)
// cached in ~/.aws/sso/cache/<sha1 of the session name, or of the legacy start URL>.json.
//
// Profiles either name an `[sso-session NAME]` section (sso_start_url, sso_region) with
// `sso_session`, or carry the legacy sso_start_url and sso_region themselves; both need
// sso_account_id and sso_role_name. An expired cached token is reported (the interactive
// login is not ours to run).
#include <string>
#include <string_view>

#include "aws/source.hpp"

namespace zelto::aws {

inline constexpr std::string_view kSsoProvider = "SSO";

// Whether the profile carries any single sign-on key.
bool is_sso_profile(const ProfileSection& profile);

Result<AwsCredentials> sso_credentials(const SourceContext& ctx, const ProfileSection& profile);

// Lowercase hex SHA-1 of the text: the cache file's name without ".json".
std::string sso_cache_key(std::string_view session_or_start_url);

}  // namespace zelto::aws
