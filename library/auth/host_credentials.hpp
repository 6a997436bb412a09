#pragma once
// Temporary AWS credentials for a catalog host, for the S3 clients of that host.
//
// The host's `credentials.json` serves while its `expires_at` lies strictly in the future (no
// request, nothing written). Otherwise the host's `tokens.json` is read and new credentials are
// fetched from the catalog's registry with its access token and stored (`refresh_credentials`).
// Nothing is kept in memory between calls; each call reads the host's files again.
//
// The returned record tells its identity and expiry (`access_key`, `expires_at`): a caller that
// caches what it built from them can compare them with what a later call returns.
//
// Failures, each logged at WARN (target `zelto_core::auth`) before it is returned:
//   `credentials.json` unreadable or not a record   Auth(host, CredentialsRead(text)); tokens not tried
//   no `tokens.json`                                 LoginRequired(Some(host)); no request is made
//   `tokens.json` unreadable or not a record         Auth(host, TokensRead(text))
//   the refresh failed (any request, the write)      Auth(host, CredentialsRefresh(text))
// No file is removed on any failure.
#include <filesystem>

#include "auth/records.hpp"
#include "core/clock.hpp"
#include "core/host.hpp"
#include "core/result.hpp"
#include "http/http.hpp"
#include "storage/local.hpp"

namespace zelto::auth {

// The files go through `storage`; stored credentials are valid while their expiry is later than
// `clock`'s now.
Result<Credentials> get_or_refresh_credentials(storage::LocalStorage& storage, const std::filesystem::path& root,
                                               const http::Client& http_client, const Host& host,
                                               const Clock& clock);
// The same on the real disk.
Result<Credentials> get_or_refresh_credentials(const std::filesystem::path& root, const http::Client& http_client,
                                               const Host& host, const Clock& clock);

}  // namespace zelto::auth
