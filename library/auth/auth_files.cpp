#include "auth/auth_files.hpp"

#include "core/debug.hpp"
#include "core/log.hpp"
#include "catalog/client.hpp"

namespace zelto::auth {

namespace {

std::string quoted(const std::filesystem::path& path) { return debug_quote(path.string()); }

// The reader's failure with every value quoted from the file withheld: a damaged tokens.json may
// hold a token where the reader names what it found.
Error withheld(const Error& error) {
  const Cause* cause = error.source();
  if (cause == nullptr) return error;
  return Error::wrap(ErrorKind::Json, Cause{catalog::withhold_values(cause->message),
                                            catalog::withhold_values(cause->debug_text()), 0});
}

// The write of one of the host's files. It makes the host's folder when it is missing and keeps
// it, and `.auth` above it, owner-only also when something else made them: they hold secrets.
// The folder is made only once the bytes are ready, so a record that cannot be serialised leaves
// nothing behind.
Result<void> write_private(storage::LocalStorage& storage, const std::filesystem::path& path, std::string_view text) {
  constexpr auto kOwnerOnly = std::filesystem::perms::owner_all;
  const auto dir = path.parent_path();
  ZELTO_TRY_VOID(storage.create_dir_all(dir, storage::Access::Private));
  ZELTO_TRY_VOID(storage.set_permissions(dir.parent_path(), kOwnerOnly));
  ZELTO_TRY_VOID(storage.set_permissions(dir, kOwnerOnly));
  return storage.write_file(path, text, storage::Access::Private);
}

}  // namespace

Result<std::optional<zelto::auth::Tokens>> read_tokens(storage::LocalStorage& storage, const std::filesystem::path& auth_dir) {
  const auto path = auth_dir / kTokensFile;
  log::debug(kAuthFilesTarget, "⏳ Reading auth tokens from {}", quoted(path));
  if (!storage.exists(path)) {
    log::debug(kAuthFilesTarget, "No tokens file found");
    return std::optional<zelto::auth::Tokens>();
  }
  auto bytes = storage.read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto tokens = zelto::auth::Tokens::from_json_slice(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!tokens) return fail(withheld(tokens.error()));
  log::debug(kAuthFilesTarget, "✔️ Successfully read tokens");
  return std::optional<zelto::auth::Tokens>(std::move(*tokens));
}

Result<void> write_tokens(storage::LocalStorage& storage, const std::filesystem::path& auth_dir,
                          const zelto::auth::Tokens& tokens) {
  const auto path = auth_dir / kTokensFile;
  log::debug(kAuthFilesTarget, "⏳ Writing auth tokens to {}", quoted(path));
  auto text = tokens.serialize();
  if (!text) return fail(std::move(text.error()));
  ZELTO_TRY_VOID(write_private(storage, path, *text));
  log::debug(kAuthFilesTarget, "✔️ Successfully wrote tokens: {}", quoted(path));
  return {};
}

Result<void> write_credentials(storage::LocalStorage& storage, const std::filesystem::path& auth_dir,
                               const zelto::auth::Credentials& credentials) {
  const auto path = auth_dir / kCredentialsFile;
  log::debug(kAuthFilesTarget, "⏳ Writing credentials to {}", quoted(path));
  auto text = credentials.serialize();
  if (!text) return fail(std::move(text.error()));
  ZELTO_TRY_VOID(write_private(storage, path, *text));
  log::debug(kAuthFilesTarget, "✔️ Successfully wrote credentials: {}", quoted(path));
  return {};
}

}  // namespace zelto::auth
