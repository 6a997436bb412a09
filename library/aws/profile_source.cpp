/*
 * Loads credentials through the shared AWS profiles. resolve_profile follows the selected profile
 * and its chain of source_profile links and returns one of three things: a plan, a reason why the
 * source is not configured, or a failure for a misconfigured profile. A plan is a base credential
 * plus a list of AssumeRole steps. ProfileSource::load reports a reason as skipped. Otherwise it
 * gets the base credentials from static keys, web identity, single sign-on or a named credential
 * source, then passes them through the role steps in order, so each assumed role's credentials
 * sign the next call.
 */
#include "aws/profile_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/log.hpp"
#include "aws/container_source.hpp"
#include "aws/environment_source.hpp"
#include "aws/imds_source.hpp"
#include "aws/sso.hpp"
#include "aws/sts.hpp"
#include "aws/web_identity_source.hpp"

namespace zelto::aws {
namespace {

using Plan = std::variant<ProfilePlan, std::string>;

// "<config> or <credentials>" (`joint` between them).
std::string files_text(const SharedFiles& shared, std::string_view joint = "or") {
  // Lists only the paths that were located; the text reads differently when both paths are unset.
  std::vector<std::string> names;
  if (shared.config_path) names.push_back(shared.config_path->string());
  if (shared.credentials_path) names.push_back(shared.credentials_path->string());
  if (names.empty()) return "the shared files (HOME is not set)";
  return names.size() == 1 ? names[0] : fmt::format("{} {} {}", names[0], joint, names[1]);
}

// None when the profile has neither key; a failure when it has one without the other.
Result<std::optional<AwsCredentials>> static_keys(const ProfileSection& p) {
  auto key = p.get("aws_access_key_id");
  auto secret = p.get("aws_secret_access_key");
  // Since get treats empty values as absent, "aws_access_key_id =" with no secret at all returns
  // none rather than a failure.
  if (!key && !secret) return std::optional<AwsCredentials>();
  if (!secret) return fail(source_failure(fmt::format("profile `{}` has aws_access_key_id but no aws_secret_access_key", p.name)));
  if (!key) return fail(source_failure(fmt::format("profile `{}` has aws_secret_access_key but no aws_access_key_id", p.name)));
  AwsCredentials c;
  c.access_key_id = *key;
  c.secret_access_key = *secret;
  c.session_token = p.get("aws_session_token");
  c.provider_name = std::string(kProfileProvider);
  return std::optional<AwsCredentials>(std::move(c));
}

// The credentials a profile gives by itself; none when it names none.
Result<std::optional<ProfileBase>> base_of(const ProfileSection& p) {
  // The keys are checked in a fixed order: credential_source, web_identity_token_file, single
  // sign-on, static keys. The first one found decides, so a profile with both credential_source
  // and static keys becomes NamedSource. credential_process fails only when nothing earlier
  // matched.
  ProfileBase base;
  base.profile = p.name;
  if (auto source = p.get("credential_source")) {
    // The comparison is case-sensitive, so "environment" is rejected.
    if (*source != "Environment" && *source != "Ec2InstanceMetadata" && *source != "EcsContainer") {
      return fail(source_failure(fmt::format(
          "profile `{}` has credential_source `{}`; only Environment, Ec2InstanceMetadata and EcsContainer exist",
          p.name, *source)));
    }
    base.kind = ProfileBase::Kind::NamedSource;
    base.named_source = *source;
    return std::optional<ProfileBase>(std::move(base));
  }
  if (auto token_file = p.get("web_identity_token_file")) {
    auto role = p.get("role_arn");
    if (!role) return fail(source_failure(fmt::format("profile `{}` has web_identity_token_file but no role_arn", p.name)));
    base.kind = ProfileBase::Kind::WebIdentity;
    base.token_file = *token_file;
    base.role_arn = *role;
    base.session_name = p.get("role_session_name");
    return std::optional<ProfileBase>(std::move(base));
  }
  if (is_sso_profile(p)) {
    if (p.get("aws_access_key_id") || p.get("role_arn")) {
      return fail(source_failure(
          fmt::format("profile `{}` mixes single sign-on keys with static keys or role_arn", p.name)));
    }
    base.kind = ProfileBase::Kind::Sso;
    return std::optional<ProfileBase>(std::move(base));
  }
  auto keys = ZELTO_TRY(static_keys(p));
  if (keys) {
    base.kind = ProfileBase::Kind::Static;
    base.keys = std::move(keys);
    return std::optional<ProfileBase>(std::move(base));
  }
  if (p.get("credential_process")) {
    return fail(source_failure(fmt::format("profile `{}` uses credential_process, which is not supported", p.name)));
  }
  return std::optional<ProfileBase>();
}

Result<std::optional<int>> duration_of(const ProfileSection& p) {
  auto text = p.get("duration_seconds");
  if (!text) return std::optional<int>();
  int v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // from_chars must consume the whole text. "3600" passes, while "3600s", " 3600" and "1e3" fail,
  // as does any value outside 900 to 43200 or one too large for an int.
  if (ec != std::errc() || end != text->data() + text->size() || v < 900 || v > 43200) {
    return fail(source_failure(fmt::format(
        "profile `{}` has duration_seconds `{}`; it must be a whole number from 900 to 43200", p.name, *text)));
  }
  return std::optional<int>(v);
}

}  // namespace

std::string ProfilePlan::describe() const {
  std::string out;
  switch (base.kind) {
    case ProfileBase::Kind::Static: out = fmt::format("static keys of `{}`", base.profile); break;
    case ProfileBase::Kind::WebIdentity:
      out = fmt::format("web identity {} of `{}` from {}", base.role_arn, base.profile, base.token_file);
      break;
    case ProfileBase::Kind::Sso: out = fmt::format("single sign-on of `{}`", base.profile); break;
    case ProfileBase::Kind::NamedSource: out = fmt::format("{} for `{}`", base.named_source, base.profile); break;
  }
  // By now the roles are in base-first order, for example "static keys of `base` -> AssumeRole
  // arn:1 (`mid`) -> AssumeRole arn:2 (`top`)".
  for (const auto& r : roles) out += fmt::format(" -> AssumeRole {} (`{}`)", r.role_arn, r.profile);
  return out;
}

Result<Plan> resolve_profile(const SharedFiles& shared) {
  // With neither file present the source is only not configured, unless AWS_PROFILE named a
  // profile explicitly.
  if (!shared.config_found && !shared.credentials_found) {
    if (shared.selected_explicitly) {
      return fail(source_failure(fmt::format("AWS_PROFILE names `{}`, but neither {} exists", shared.selected,
                                             files_text(shared, "nor"))));
    }
    return Plan(fmt::format("neither {} exists", files_text(shared, "nor")));
  }
  if (shared.set.profile(shared.selected) == nullptr) {
    if (shared.selected_explicitly) {
      return fail(source_failure(fmt::format("profile `{}` (AWS_PROFILE) is not in {}", shared.selected, files_text(shared))));
    }
    return Plan(fmt::format("no profile `{}` in {}", shared.selected, files_text(shared)));
  }

  ProfilePlan plan;
  std::vector<std::string> visited;
  std::string name = shared.selected;
  while (true) {
    const ProfileSection* p = shared.set.profile(name);
    // The selected profile was checked above, so this happens only on a later step. visited.back()
    // is then the profile whose source_profile named this one.
    if (p == nullptr) {
      return fail(source_failure(fmt::format("profile `{}` has source_profile `{}`, which is not in {}", visited.back(),
                                             name, files_text(shared))));
    }
    // For a -> b -> a the message reads "`a` -> `b` -> `a`". A profile naming itself never gets
    // here, because it stops at the own-source branch below.
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) {
      std::string loop;
      for (const auto& v : visited) loop += "`" + v + "` -> ";
      return fail(source_failure(fmt::format("the source profiles form a loop: {}`{}`", loop, name)));
    }
    visited.push_back(name);

    // A source profile's own static keys come first: they are the base of the roles above.
    if (visited.size() > 1) {
      auto keys = static_keys(*p);
      if (keys && *keys) {
        plan.base.kind = ProfileBase::Kind::Static;
        plan.base.profile = name;
        plan.base.keys = std::move(*keys);
        break;
      }
    }

    auto role_arn = p->get("role_arn");
    // role_arn together with web_identity_token_file is a web identity base that base_of builds,
    // not a role step.
    if (role_arn && !p->get("web_identity_token_file")) {
      auto source_profile = p->get("source_profile");
      auto credential_source = p->get("credential_source");
      if (source_profile && credential_source) {
        return fail(source_failure(fmt::format("profile `{}` has both source_profile and credential_source", name)));
      }
      if (!source_profile && !credential_source) {
        return fail(source_failure(
            fmt::format("profile `{}` has role_arn but neither source_profile nor credential_source", name)));
      }
      if (p->get("mfa_serial")) {
        return fail(source_failure(fmt::format(
            "profile `{}` needs a multi-factor code (mfa_serial), which cannot be entered here", name)));
      }
      // Read before the step is built: leaving an aggregate initialisation half-way from inside it
      // would not destroy the members already made.
      auto duration = ZELTO_TRY(duration_of(*p));
      RoleStep step{name, *role_arn, p->get("role_session_name"), p->get("external_id"), std::move(duration)};
      plan.roles.push_back(std::move(step));
      // A credential source, or a profile that is its own source: the base is in this profile.
      if (credential_source || *source_profile == name) {
        auto base = ZELTO_TRY(base_of(*p));
        if (!base) return fail(source_failure(fmt::format("profile `{}` is its own source_profile but has no keys", name)));
        plan.base = std::move(*base);
        break;
      }
      name = *source_profile;
      continue;
    }

    auto base = ZELTO_TRY(base_of(*p));
    if (!base) {
      // A selected profile with no credentials is only not configured. A source profile with none
      // is a failure that names the profile which referred to it.
      if (visited.size() == 1) return Plan(fmt::format("profile `{}` has no credentials", name));
      return fail(source_failure(
          fmt::format("profile `{}` is the source_profile of `{}` but has no credentials", name, visited[visited.size() - 2])));
    }
    plan.base = std::move(*base);
    break;
  }
  // Roles were collected from the selected profile down to the base; they are assumed upward.
  std::reverse(plan.roles.begin(), plan.roles.end());
  return Plan(std::move(plan));
}

Result<SourceOutcome> ProfileSource::load(const SourceContext& ctx) const {
  // A null shared pointer means the files could not be read. The stored error is reported when
  // there is one.
  if (ctx.shared == nullptr) {
    return fail(source_failure(ctx.shared_error ? reason_of(*ctx.shared_error) : "the shared files could not be read"));
  }
  auto resolved = ZELTO_TRY(resolve_profile(*ctx.shared));
  // A reason string means the source is not configured here, so it is reported as skipped rather
  // than failed.
  if (auto* why = std::get_if<std::string>(&resolved)) return SourceOutcome::skipped(std::move(*why));
  const ProfilePlan& plan = std::get<ProfilePlan>(resolved);
  log::debug(kLogTarget, "🔍 Profile `{}`: {}", ctx.shared->selected, plan.describe());

  AwsCredentials current;
  const ProfileBase& base = plan.base;
  switch (base.kind) {
    case ProfileBase::Kind::Static: current = *base.keys; break;
    case ProfileBase::Kind::WebIdentity:
      current = ZELTO_TRY(web_identity_credentials(ctx, base.token_file, base.role_arn, base.session_name));
      break;
    case ProfileBase::Kind::Sso: {
      // The plan named this profile from the same set, so the lookup finds it.
      const ProfileSection* p = ctx.shared->set.profile(base.profile);
      current = ZELTO_TRY(sso_credentials(ctx, *p));
      break;
    }
    case ProfileBase::Kind::NamedSource: {
      // Function-local statics are built once and shared by every call; only their const load is
      // used.
      static const EnvironmentSource environment;
      static const ImdsSource imds;
      static const ContainerSource container;
      // base_of accepted only three names, so anything that is neither Environment nor
      // Ec2InstanceMetadata is EcsContainer.
      const CredentialSource& source = base.named_source == "Environment"          ? static_cast<const CredentialSource&>(environment)
                                       : base.named_source == "Ec2InstanceMetadata" ? static_cast<const CredentialSource&>(imds)
                                                                                    : static_cast<const CredentialSource&>(container);
      auto outcome = source.load(ctx);
      // Both an error and a not-configured outcome become failures here, because the profile asked
      // for this source by name.
      if (!outcome) {
        return fail(source_failure(fmt::format("credential_source {} of profile `{}`: {}", base.named_source, base.profile,
                                               reason_of(outcome.error()))));
      }
      if (!outcome->credentials) {
        return fail(source_failure(fmt::format("credential_source {} of profile `{}` found no credentials: {}",
                                               base.named_source, base.profile, outcome->not_configured)));
      }
      current = std::move(*outcome->credentials);
      break;
    }
  }
  for (const RoleStep& role : plan.roles) {
    // `current` is the base credentials for the first step and the previous step's result for each
    // later one.
    AssumeRoleParams params{role.role_arn, role.session_name.value_or(default_session_name(ctx.clock)), role.external_id,
                            role.duration_seconds};
    auto assumed = sts_assume_role(ctx, current, params);
    if (!assumed) {
      return fail(source_failure(fmt::format("profile `{}`: {}", role.profile, reason_of(assumed.error()))));
    }
    current = std::move(*assumed);
  }
  return SourceOutcome::loaded(std::move(current));
}

}  // namespace zelto::aws
