#include "s3/config_loader.hpp"

#include "aws/chain.hpp"

namespace zelto::s3 {
namespace {

// Keeps the environment, files and clock that the chain reads alive for as long as the chain.
class ChainOverEnvironment final : public sigv4::CredentialsProvider {
 public:
  ChainOverEnvironment(std::shared_ptr<const aws::Environment> env, std::shared_ptr<const aws::Files> files,
                       const http::Client& http, std::shared_ptr<const Clock> clock)
      : env_(std::move(env)), files_(std::move(files)), clock_(std::move(clock)) {
    chain_ = aws::default_credentials_chain(aws::ChainOptions(http, *clock_, *env_, *files_));
  }
  Result<sigv4::AwsCredentials> provide_credentials() const override { return chain_->provide_credentials(); }
  std::string_view name() const override { return chain_->name(); }

 private:
  std::shared_ptr<const aws::Environment> env_;
  std::shared_ptr<const aws::Files> files_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<sigv4::CredentialsProvider> chain_;
};

}  // namespace

DefaultCredentialsFactory default_chain_factory(std::shared_ptr<const aws::Files> files) {
  return [files = std::move(files)](const std::shared_ptr<const aws::Environment>& env, const http::Client& http,
                                    const std::shared_ptr<const Clock>& clock)
             -> std::shared_ptr<const sigv4::CredentialsProvider> {
    // Without a clock the chain cannot tell when credentials expire, and without an environment
    // or files it has nothing to read: no provider, so every request fails.
    if (!clock || !env || !files) return nullptr;
    return std::make_shared<const ChainOverEnvironment>(env, files, http, clock);
  };
}

ConfigLoader& ConfigLoader::region(std::string region) {
  region_ = std::move(region);
  return *this;
}
ConfigLoader& ConfigLoader::credentials_provider(std::shared_ptr<const sigv4::CredentialsProvider> provider) {
  provider_ = std::move(provider);
  return *this;
}
ConfigLoader& ConfigLoader::default_credentials(DefaultCredentialsFactory factory) {
  default_credentials_ = std::move(factory);
  return *this;
}
ConfigLoader& ConfigLoader::retry(RetryConfig retry) {
  retry_ = retry;
  return *this;
}
ConfigLoader& ConfigLoader::sleep(std::function<void(std::chrono::milliseconds)> sleep) {
  sleep_ = std::move(sleep);
  return *this;
}

Result<Config> ConfigLoader::load() const {
  Config config(http_, clock_, monotonic_clock_, jitter_);
  config.region = region_;
  // No environment: nothing names an endpoint, and no default chain can read one.
  if (env_) config.endpoint = ZELTO_TRY(endpoint_from_environment(*env_));
  config.retry = retry_;
  config.sleep = sleep_;
  if (provider_) {
    config.credentials_provider = provider_;
  } else {
    const DefaultCredentialsFactory factory = default_credentials_ ? default_credentials_ : default_chain_factory(files_);
    config.credentials_provider = factory(env_, config.http_client, config.clock);
  }
  return config;
}

}  // namespace zelto::s3
