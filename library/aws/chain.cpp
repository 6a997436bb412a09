/*
 * Finds AWS credentials by asking a list of sources in turn, and keeps the result for later calls.
 * load runs the sources once, reading the shared files a single time per run and handing every
 * source either the parsed files or the read error, so each source decides whether that error
 * matters. provide_credentials wraps load under a mutex, returning kept credentials until their
 * refresh time and falling back on them while they are still unexpired.
 */
#include "aws/chain.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.hpp"
#include "aws/container_source.hpp"
#include "aws/environment_source.hpp"
#include "aws/imds_source.hpp"
#include "aws/profile_source.hpp"
#include "aws/web_identity_source.hpp"
#include "json/rfc3339.hpp"

namespace zelto::aws {

DefaultCredentialsChain::DefaultCredentialsChain(ChainOptions options)
    : DefaultCredentialsChain(std::move(options), default_sources()) {}

DefaultCredentialsChain::DefaultCredentialsChain(ChainOptions options,
                                                 std::vector<std::unique_ptr<CredentialSource>> sources)
    : options_(std::move(options)), sources_(std::move(sources)) {}

std::vector<std::unique_ptr<CredentialSource>> DefaultCredentialsChain::default_sources() {
  std::vector<std::unique_ptr<CredentialSource>> out;
  out.push_back(std::make_unique<EnvironmentSource>());
  out.push_back(std::make_unique<WebIdentitySource>());
  out.push_back(std::make_unique<ProfileSource>());
  out.push_back(std::make_unique<ContainerSource>());
  out.push_back(std::make_unique<ImdsSource>());
  return out;
}

Result<AwsCredentials> DefaultCredentialsChain::load() const {
  auto shared = load_shared_files(*options_.env, *options_.files);
  // Exactly one of the two pointers is set: the parsed files on success, the read error otherwise.
  SourceContext ctx{*options_.env, *options_.files, *options_.clock, options_.http, options_.endpoints,
                    shared ? &*shared : nullptr, shared ? nullptr : &shared.error()};
  std::vector<std::string> tried;
  for (const auto& source : sources_) {
    auto outcome = source->load(ctx);
    if (!outcome) {
      std::string reason = reason_of(outcome.error());
      log::warn(kLogTarget, "❌ AWS credentials from {} failed: {}", source->name(), reason);
      return fail(source_failure(fmt::format("AWS credentials from {} failed: {}", source->name(), reason)));
    }
    if (outcome->credentials) {
      AwsCredentials& c = *outcome->credentials;
      // A source that hands over credentials already at or past their expiry ends the search like
      // a failure; later sources are not asked.
      if (c.expiry && *c.expiry <= options_.clock->now()) {
        std::string reason = fmt::format("they expired at {} already", json::format_rfc3339(*c.expiry));
        log::warn(kLogTarget, "❌ AWS credentials from {} failed: {}", source->name(), reason);
        return fail(source_failure(fmt::format("AWS credentials from {} failed: {}", source->name(), reason)));
      }
      if (c.expiry) {
        log::info(kLogTarget, "✔️ Using AWS credentials from {} until {}", source->name(), json::format_rfc3339(*c.expiry));
      } else {
        log::info(kLogTarget, "✔️ Using AWS credentials from {}", source->name());
      }
      return std::move(c);
    }
    log::debug(kLogTarget, "🔍 No AWS credentials from {}: {}", source->name(), outcome->not_configured);
    // Each passed-over source adds "name (reason)" to the list that the final error joins with
    // commas.
    tried.push_back(fmt::format("{} ({})", source->name(), outcome->not_configured));
  }
  std::string list;
  for (const auto& t : tried) {
    if (!list.empty()) list += ", ";
    list += t;
  }
  log::warn(kLogTarget, "❌ No AWS credentials found: tried {}", list);
  return fail(source_failure(fmt::format("No AWS credentials found: tried {}", list)));
}

Result<AwsCredentials> DefaultCredentialsChain::provide_credentials() const {
  std::lock_guard<std::mutex> guard(mutex_);
  const UtcTime now = options_.clock->now();
  // Credentials without an expiry are kept for good; those with one are served until refresh_at_.
  if (kept_ && (!kept_->expiry || now < refresh_at_)) return *kept_;
  // Reached only with an expiry, since kept credentials without one returned above.
  if (kept_) log::info(kLogTarget, "⏳ Refreshing AWS credentials that expire at {}", json::format_rfc3339(*kept_->expiry));

  auto fresh = load();
  if (!fresh) {
    // A failed run still serves kept credentials that have not reached their expiry; once they
    // have, they are dropped, so the next call runs the chain again.
    if (kept_ && kept_->expiry && now < *kept_->expiry) {
      log::warn(kLogTarget, "❌ Refreshing AWS credentials failed; the current ones serve until {}: {}",
                json::format_rfc3339(*kept_->expiry), reason_of(fresh.error()));
      return *kept_;
    }
    kept_.reset();
    return fail(std::move(fresh.error()));
  }
  kept_ = std::move(*fresh);
  if (kept_->expiry) {
    const auto life = *kept_->expiry - now;
    // The margin is the configured one or half the remaining life, whichever is shorter: with 5
    // minutes configured, credentials living 60 minutes refresh after 55, those living 6 minutes
    // refresh after 3.
    const auto margin = std::min<std::chrono::nanoseconds>(options_.refresh_margin, life / 2);
    refresh_at_ = *kept_->expiry - margin;
  }
  return *kept_;
}

std::shared_ptr<CredentialsProvider> default_credentials_chain(ChainOptions options) {
  return std::make_shared<DefaultCredentialsChain>(std::move(options));
}

}  // namespace zelto::aws
