#pragma once
// `tokens.json` and `credentials.json` of one catalog host's auth folder: the reader of the
// tokens and the two writers. (The reader of the credentials, with its expiry test, is beside them
// in auth/credentials_reader.hpp.) Events have the target `zelto_core::io::storage::auth` and name
// the file, never its content.
//
// Both writers replace the file whole (temporary file in the same folder, flushed, renamed), with
// mode 0600. As part of the write (after its first event and the serialisation) the host's folder
// is made when it is missing, and it and `.auth` above it are set to mode 0700.
#include <filesystem>
#include <optional>

#include "auth/records.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::auth {

inline constexpr std::string_view kTokensFile = "tokens.json";
inline constexpr std::string_view kCredentialsFile = "credentials.json";
// The log target of the auth folder's files.
inline constexpr std::string_view kAuthFilesTarget = "zelto_core::io::storage::auth";

// DEBUG "⏳ Reading auth tokens from <path>"; a missing file: DEBUG "No tokens file found" and
// none; a read error unchanged; bytes that are not a `Tokens` record: `Json`; else DEBUG
// "✔️ Successfully read tokens" and the tokens.
Result<std::optional<zelto::auth::Tokens>> read_tokens(storage::LocalStorage& storage, const std::filesystem::path& auth_dir);

// DEBUG "⏳ Writing auth tokens to <path>", the write, DEBUG "✔️ Successfully wrote tokens: <path>".
Result<void> write_tokens(storage::LocalStorage& storage, const std::filesystem::path& auth_dir,
                          const zelto::auth::Tokens& tokens);

// DEBUG "⏳ Writing credentials to <path>", the write, DEBUG "✔️ Successfully wrote credentials: <path>".
Result<void> write_credentials(storage::LocalStorage& storage, const std::filesystem::path& auth_dir,
                               const zelto::auth::Credentials& credentials);

}  // namespace zelto::auth
