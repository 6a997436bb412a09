/*
 * Exchanges a web identity token file for role credentials. The environment source takes its
 * settings from variables, while web_identity_credentials, shared with profiles, reads the file on
 * every call, trims it and calls STS AssumeRoleWithWebIdentity.
 */
#include "aws/web_identity_source.hpp"

#include <fmt/format.h>

#include "aws/sts.hpp"

namespace zelto::aws {

Result<AwsCredentials> web_identity_credentials(const SourceContext& ctx, const std::string& token_file,
                                                const std::string& role_arn,
                                                const std::optional<std::string>& session_name) {
  auto path = expand_home(token_file, ctx.env);
  auto text = ctx.files.read(path);
  if (!text) {
    return fail(source_failure(
        fmt::format("the web identity token file {} cannot be read: {}", path.string(), reason_of(text.error()))));
  }
  if (!*text) return fail(source_failure(fmt::format("the web identity token file {} does not exist", path.string())));
  std::string token = std::move(**text);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) return fail(source_failure(fmt::format("the web identity token file {} is empty", path.string())));
  return sts_assume_role_with_web_identity(ctx, role_arn, session_name.value_or(default_session_name(ctx.clock)),
                                           token);
}

Result<SourceOutcome> WebIdentitySource::load(const SourceContext& ctx) const {
  auto token_file = ctx.env.get_nonempty("AWS_WEB_IDENTITY_TOKEN_FILE");
  if (!token_file) return SourceOutcome::skipped("AWS_WEB_IDENTITY_TOKEN_FILE is not set");
  auto role_arn = ctx.env.get_nonempty("AWS_ROLE_ARN");
  // Once the token file is set the source counts as configured, so a missing role is a failure
  // that stops the chain, not a skip.
  if (!role_arn) return fail(source_failure("AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not"));
  auto c = ZELTO_TRY(web_identity_credentials(ctx, *token_file, *role_arn, ctx.env.get_nonempty("AWS_ROLE_SESSION_NAME")));
  return SourceOutcome::loaded(std::move(c));
}

}  // namespace zelto::aws
