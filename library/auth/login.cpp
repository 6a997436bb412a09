/*
 * Logs a host in and fetches its AWS credentials through the catalog's registry. Each request
 * first looks up the registry's host name in the host's `config.json`, so that lookup is repeated
 * on every call. `login` exchanges the caller's code for tokens, writes them, then uses their
 * access token in `refresh_credentials`, which fetches the credentials and writes them beside the
 * tokens. Each function taking a storage has an overload that uses the one instance from
 * `disk_storage`.
 */
#include "auth/login.hpp"

#include "auth/auth_files.hpp"
#include "auth/convert.hpp"
#include "catalog/records.hpp"
#include "core/debug.hpp"
#include "core/log.hpp"
#include "catalog/client.hpp"
#include "paths/paths.hpp"

namespace zelto::auth {

// A function-local static, built on the first call; every later call returns the same object.
storage::LocalStorage& disk_storage() {
  // Stateless, so one instance serves every thread.
  static storage::DiskStorage storage;
  return storage;
}

Result<std::string> get_registry_url(const http::Client& http_client, const Host& host) {
  const std::string url = "https://" + host.to_string() + "/config.json";
  auto config = catalog::get_json<catalog::ZeltoStackConfig>(http_client, url);
  if (!config) return fail(std::move(config.error()));
  // Only a host name counts: an IP address or no host names no registry. Scheme, port, path
  // and query are not used.
  const auto& registry = config->registry_url;
  const auto kind = registry.host_kind();
  if (kind == uri::Url::HostKind::Domain || kind == uri::Url::HostKind::Opaque) {
    // A host part that is present but empty is refused like a missing one, with the login-required
    // error for this host.
    if (auto name = registry.host_str(); name && !name->empty()) return std::string(*name);
  }
  return fail(Error::login_required_registry_url(host));
}

Result<Tokens> get_auth_tokens(const http::Client& http_client, const Host& host, std::string_view code) {
  log::debug(kAuthTarget, "⏳ Getting auth tokens for host {}", host.to_string());
  auto registry = get_registry_url(http_client, host);
  if (!registry) return fail(std::move(registry.error()));
  // The caller's code is posted as the form field `refresh_token`.
  const catalog::Form form{{"refresh_token", std::string(code)}};
  auto reply = catalog::post_form<catalog::RemoteTokens>(
      http_client, "https://" + *registry + "/api/token", form);
  if (!reply) return fail(std::move(reply.error()));
  Tokens tokens = tokens_from_remote(std::move(*reply));
  log::debug(kAuthTarget, "✔️ Successfully retrieved auth tokens");
  return tokens;
}

Result<void> save_tokens(storage::LocalStorage& storage, const Path& root, const Host& host,
                         const Tokens& tokens) {
  log::debug(kAuthTarget, "⏳ Saving tokens for host {}", host.to_string());
  // The auth folder is derived from `root` and `host`. If that fails, nothing is written.
  auto dir = paths::auth_dir(root, host);
  if (!dir) return fail(std::move(dir.error()));
  ZELTO_TRY_VOID(auth::write_tokens(storage, *dir, tokens));
  log::debug(kAuthTarget, "✔️ Successfully saved tokens to the {}", debug_quote(dir->string()));
  return {};
}

Result<void> login(storage::LocalStorage& storage, const Path& root, const http::Client& http_client,
                   const Host& host, std::string_view code) {
  const std::string name = host.to_string();
  log::info(kAuthTarget, "⏳ Logging in to host {} with refresh token", name);

  auto tokens = get_auth_tokens(http_client, host, code);
  if (!tokens) {
    log::warn(kAuthTarget, "❌ Failed to get auth tokens for {}: {}", name, tokens.error().message());
    return fail(std::move(tokens.error()));
  }
  // Tokens are written before the credentials are fetched. If the fetch then fails, `tokens.json`
  // remains, and a later `get_or_refresh_credentials` can retry from it without a new login.
  if (auto saved = save_tokens(storage, root, host, *tokens); !saved) {
    log::warn(kAuthTarget, "❌ Failed to save tokens for {}: {}", name, saved.error().message());
    // Already a `Result<void>`, so it is returned as it is.
    return saved;
  }
  // The credentials land in credentials.json; the record itself is not needed here.
  if (auto credentials = refresh_credentials(storage, root, http_client, host, tokens->access_token); !credentials) {
    log::warn(kAuthTarget, "❌ Failed to refresh credentials for {}: {}", name, credentials.error().message());
    return fail(std::move(credentials.error()));
  }
  log::info(kAuthTarget, "✔️ Successfully logged in and authenticated to {}", name);
  return {};
}

Result<void> login(const Path& root, const http::Client& http_client, const Host& host,
                   std::string_view code) {
  return login(disk_storage(), root, http_client, host, code);
}

Result<Credentials> refresh_credentials(storage::LocalStorage& storage, const Path& root,
                                        const http::Client& http_client, const Host& host,
                                        std::string_view access_token) {
  log::debug(kAuthTarget, "⏳ Refreshing credentials for host {}", host.to_string());
  auto registry = get_registry_url(http_client, host);
  if (!registry) return fail(std::move(registry.error()));
  // The access token goes to `get_json` with the request. A reply that cannot be read as
  // `RemoteCredentials` fails here, before anything is written.
  auto reply = catalog::get_json<catalog::RemoteCredentials>(
      http_client, "https://" + *registry + "/api/auth/get_credentials", access_token);
  if (!reply) return fail(std::move(reply.error()));
  Credentials credentials = credentials_from_remote(std::move(*reply));
  auto dir = paths::auth_dir(root, host);
  if (!dir) return fail(std::move(dir.error()));
  // The record is written before it is returned. A write failure fails the whole call, and the
  // caller gets no credentials even though the registry replied.
  ZELTO_TRY_VOID(auth::write_credentials(storage, *dir, credentials));
  log::debug(kAuthTarget, "✔️ Successfully refreshed credentials in {}", debug_quote(dir->string()));
  return credentials;
}

Result<Credentials> refresh_credentials(const Path& root, const http::Client& http_client, const Host& host,
                                        std::string_view access_token) {
  // Same steps as above, on the shared disk storage.
  return refresh_credentials(disk_storage(), root, http_client, host, access_token);
}

}  // namespace zelto::auth
