/*
 * Takes credentials from the key, secret and session token variables, treating empty values as
 * unset.
 */
#include "aws/environment_source.hpp"

namespace zelto::aws {

Result<SourceOutcome> EnvironmentSource::load(const SourceContext& ctx) const {
  auto key = ctx.env.get_nonempty("AWS_ACCESS_KEY_ID");
  auto secret = ctx.env.get_nonempty("AWS_SECRET_ACCESS_KEY");
  // Only when both key variables are missing is the source passed over; either one alone is a
  // failure, while the session token stays optional.
  if (!key && !secret) return SourceOutcome::skipped("AWS_ACCESS_KEY_ID is not set");
  if (!key) return fail(source_failure("AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"));
  if (!secret) return fail(source_failure("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"));
  AwsCredentials c;
  c.access_key_id = std::move(*key);
  c.secret_access_key = std::move(*secret);
  c.session_token = ctx.env.get_nonempty("AWS_SESSION_TOKEN");
  c.provider_name = std::string(kEnvironmentProvider);
  return SourceOutcome::loaded(std::move(c));
}

}  // namespace zelto::aws
