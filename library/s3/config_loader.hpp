#pragma once
// The facility's configuration loader: started from the facility's defaults (its latest
// behaviour: the default AWS credential chain, the endpoint variables, 3 attempts) over the
// transport, clocks, jitter, environment and files the caller wires, then given a region and,
// optionally, a credentials provider; `load` reads the endpoint variables and, when no provider
// was given, sets up the default AWS credential chain.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "http/http.hpp"
#include "sigv4/credentials.hpp"
#include "aws/environment.hpp"
#include "aws/files.hpp"
#include "s3/client.hpp"

namespace zelto::s3 {

// Makes the credentials provider of a configuration that was given none; may give null.
using DefaultCredentialsFactory = std::function<std::shared_ptr<const sigv4::CredentialsProvider>(
    const std::shared_ptr<const aws::Environment>& env, const http::Client& http,
    const std::shared_ptr<const Clock>& clock)>;

// The default AWS credential chain over the environment it is given, reading the shared AWS
// files, token files and token cache through `files`.
DefaultCredentialsFactory default_chain_factory(std::shared_ptr<const aws::Files> files);

class ConfigLoader {
 public:
  // `env` (not null): where the endpoint variables and the default chain read the environment;
  // `files` (not null): where the default chain reads its files.
  static ConfigLoader defaults(http::Client http, std::shared_ptr<const Clock> clock,
                               std::shared_ptr<const MonotonicClock> monotonic_clock, Jitter jitter,
                               std::shared_ptr<const aws::Environment> env, std::shared_ptr<const aws::Files> files) {
    return ConfigLoader(std::move(http), std::move(clock), std::move(monotonic_clock), std::move(jitter),
                        std::move(env), std::move(files));
  }

  ConfigLoader& region(std::string region);
  ConfigLoader& credentials_provider(std::shared_ptr<const sigv4::CredentialsProvider> provider);
  // In place of the default chain over the loader's files.
  ConfigLoader& default_credentials(DefaultCredentialsFactory factory);
  ConfigLoader& retry(RetryConfig retry);
  ConfigLoader& sleep(std::function<void(std::chrono::milliseconds)> sleep);

  // Fails only on a malformed endpoint variable (UrlParse).
  Result<Config> load() const;

 private:
  ConfigLoader(http::Client http, std::shared_ptr<const Clock> clock,
               std::shared_ptr<const MonotonicClock> monotonic_clock, Jitter jitter,
               std::shared_ptr<const aws::Environment> env, std::shared_ptr<const aws::Files> files)
      : http_(std::move(http)), clock_(std::move(clock)), monotonic_clock_(std::move(monotonic_clock)),
        jitter_(std::move(jitter)), env_(std::move(env)), files_(std::move(files)) {}
  http::Client http_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<const MonotonicClock> monotonic_clock_;
  Jitter jitter_;
  std::shared_ptr<const aws::Environment> env_;
  std::shared_ptr<const aws::Files> files_;
  std::string region_;
  std::shared_ptr<const sigv4::CredentialsProvider> provider_;
  DefaultCredentialsFactory default_credentials_;
  RetryConfig retry_;
  std::function<void(std::chrono::milliseconds)> sleep_;
};

}  // namespace zelto::s3
