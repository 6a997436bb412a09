/*
 * Gives a host's usable AWS credentials by trying three sources in turn. The first is the stored
 * credentials file. The second is the stored tokens, exchanged at the registry for new
 * credentials, which are also written. Failing both, the call asks for a login. Each failure is
 * logged with the underlying message and turned into an auth error whose kind names the step that
 * failed. The second overload binds the shared disk storage from `disk_storage`.
 */
#include "auth/host_credentials.hpp"

#include "auth/auth_files.hpp"
#include "auth/login.hpp"
#include "core/log.hpp"
#include "auth/credentials_reader.hpp"
#include "paths/paths.hpp"

namespace zelto::auth {

namespace {

Error auth_error(const Host& host, AuthErrorKind::Kind kind, const Error& cause) {
  // The kind keeps the cause's text only; the cause itself is dropped here.
  return Error::auth(host, AuthErrorKind{kind, cause.message()});
}

}  // namespace

Result<Credentials> get_or_refresh_credentials(storage::LocalStorage& storage, const std::filesystem::path& root,
                                               const http::Client& http_client, const Host& host,
                                               const Clock& clock) {
  const std::string name = host.to_string();
  log::info(kAuthTarget, "⏳ Getting or refreshing credentials for {}", name);
  auto dir = paths::auth_dir(root, host);
  if (!dir) return fail(std::move(dir.error()));

  // `read_credentials` gives none both for a missing file and for expired credentials, so both
  // fall through to the tokens. Only a read or parse failure stops here, before the tokens are
  // touched.
  auto stored = auth::read_credentials(storage, *dir, clock);
  if (!stored) {
    log::warn(kAuthTarget, "❌ Failed to read credentials for {}: {}", name, stored.error().message());
    return fail(auth_error(host, AuthErrorKind::Kind::CredentialsRead, stored.error()));
  }
  if (*stored) {
    log::debug(kAuthTarget, "✔️ Found valid credentials for {}", name);
    return std::move(**stored);
  }
  log::info(kAuthTarget, "❌ No existing credentials found for {}", name);

  auto tokens = auth::read_tokens(storage, *dir);
  if (!tokens) {
    log::warn(kAuthTarget, "❌ Failed to read tokens for {}: {}", name, tokens.error().message());
    return fail(auth_error(host, AuthErrorKind::Kind::TokensRead, tokens.error()));
  }
  // An absent tokens file is not an auth error but a request to log in, since there is nothing to
  // refresh from.
  if (!*tokens) {
    log::warn(kAuthTarget, "❌ No tokens found for {}, login required", name);
    return fail(Error::login_required(host));
  }
  log::info(kAuthTarget, "⏳ Refreshing credentials using existing tokens for {}", name);
  // Only the access token is used. `refresh_credentials` also writes the new record, so the next
  // call is served from `credentials.json` without a request until that record expires.
  auto refreshed = refresh_credentials(storage, root, http_client, host, (*tokens)->access_token);
  if (!refreshed) {
    log::warn(kAuthTarget, "❌ Failed to refresh credentials for {}: {}", name, refreshed.error().message());
    return fail(auth_error(host, AuthErrorKind::Kind::CredentialsRefresh, refreshed.error()));
  }
  log::info(kAuthTarget, "✔️ Successfully refreshed credentials for {}", name);
  // The refreshed record is passed on as `refresh_credentials` returned it.
  return refreshed;
}

Result<Credentials> get_or_refresh_credentials(const std::filesystem::path& root, const http::Client& http_client,
                                               const Host& host, const Clock& clock) {
  return get_or_refresh_credentials(disk_storage(), root, http_client, host, clock);
}

}  // namespace zelto::auth
