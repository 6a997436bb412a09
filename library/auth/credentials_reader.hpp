#pragma once
// The stored credentials reader: `credentials.json` of one catalog host's auth folder
// (R/.auth/<host>, paths::auth_dir), and whether the credentials in it may still be used.
// The writers and the tokens reader are beside it, in auth/auth_files.hpp.
//
// Events (target `zelto_core::io::storage::auth`) name the file, never a key, secret or token.
#include <filesystem>
#include <optional>
#include <string_view>

#include "auth/records.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::auth {

// In order: DEBUG "⏳ Reading credentials from <quoted path>"; a file whose metadata cannot be
// read: WARN "No credentials file found" and none; a read failure: that `Io` error; bytes that
// are not a `Credentials` record: `Json` with the reader's text and position (string values it
// would quote are withheld); credentials whose `expires_at` is not strictly later than the
// clock's now: WARN "❌ Credentials have expired" and none; else DEBUG
// "✔️ Successfully read valid credentials" and the record. The file is never written or removed.
Result<std::optional<zelto::auth::Credentials>> read_credentials(
    storage::LocalStorage& storage, const std::filesystem::path& auth_dir,
    const Clock& clock);

}  // namespace zelto::auth
