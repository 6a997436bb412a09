#pragma once
// Login to a catalog host with a code, and the refresh of its temporary AWS credentials.
//
// A catalog host's `/config.json` names its registry (`registryUrl`, of which only the host name
// counts; the registry is always reached as "https://<registry host>" on the default port). The
// registry exchanges a login code for tokens (`/api/token`, the code sent as the form field
// `refresh_token`) and the access token for credentials (`/api/auth/get_credentials`, bearer).
// The configuration is fetched again for every operation. Tokens come only from a login.
//
// Events have the target `zelto_core::auth` (the file writers' `zelto_core::io::storage::auth`);
// they name hosts and files, never a code, token, key or secret. Errors are returned unchanged:
// `Http` for a failed request or a reply that is not the expected record,
// `LoginRequiredRegistryUrl` when `registryUrl` has no host name, `Json`/`Io` for a file write.
#include <filesystem>
#include <string>
#include <string_view>

#include "auth/records.hpp"
#include "core/host.hpp"
#include "core/result.hpp"
#include "http/http.hpp"
#include "storage/local.hpp"

namespace zelto::auth {

// The log target of logging in and of getting a host's credentials.
inline constexpr std::string_view kAuthTarget = "zelto_core::auth";

using Path = std::filesystem::path;

// The registry host of a catalog host: the host name of its configuration's `registryUrl`, in
// the URL parser's normalised form. An IP address or no host: LoginRequiredRegistryUrl(host).
// Logs nothing.
Result<std::string> get_registry_url(const http::Client& http_client, const Host& host);

// The code exchange: the registry host, then POST "https://<registry host>/api/token" with the
// form {refresh_token: code} (the code sent as it is, untrimmed), converted to `Tokens`.
Result<Tokens> get_auth_tokens(const http::Client& http_client, const Host& host, std::string_view code);

// Writes `tokens.json` into the host's auth folder (made 0700; the file 0600, replaced whole).
Result<void> save_tokens(storage::LocalStorage& storage, const Path& root, const Host& host,
                         const Tokens& tokens);

// The login: the tokens for the code, stored, then the first credentials (refresh_credentials).
// A failure of the credentials step keeps the new `tokens.json`.
Result<void> login(storage::LocalStorage& storage, const Path& root, const http::Client& http_client,
                   const Host& host, std::string_view code);
Result<void> login(const Path& root, const http::Client& http_client, const Host& host,
                   std::string_view code);

// New credentials for the access token: the registry host, then GET
// "https://<registry host>/api/auth/get_credentials" with the bearer token, converted and
// written to `credentials.json` (replaced whole, so overlapping refreshes never tear it).
// Logs nothing on failure; the callers do.
Result<Credentials> refresh_credentials(storage::LocalStorage& storage, const Path& root,
                                        const http::Client& http_client, const Host& host,
                                        std::string_view access_token);
Result<Credentials> refresh_credentials(const Path& root, const http::Client& http_client, const Host& host,
                                        std::string_view access_token);

// The real disk, for the overloads without a storage.
storage::LocalStorage& disk_storage();

}  // namespace zelto::auth
