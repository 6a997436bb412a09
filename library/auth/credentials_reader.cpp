/*
 * Reads a host's stored credentials and decides whether they may still be used. A missing file and
 * an expired record both give an empty result, not an error. A parse failure is rebuilt before it
 * leaves: `withhold_strings` blanks every string the JSON reader quoted, and `withheld` pulls the
 * trailing position back out of the cleaned text into the error's line and column fields.
 */
#include "auth/credentials_reader.hpp"

#include <cstdio>

#include "auth/auth_files.hpp"
#include "core/debug.hpp"
#include "core/log.hpp"
#include "json/error.hpp"

namespace zelto::auth {
namespace {

// The reader names a string it found as `string "<text>"`; in a damaged credentials file that
// text may be a key or token, so it is withheld from the error.
std::string withhold_strings(std::string_view message) {
  constexpr std::string_view kFound = "string \"";
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    // Characters outside a quoted string are copied one by one.
    if (message.substr(i, kFound.size()) != kFound) {
      out += message[i++];
      continue;
    }
    out += "string \"<withheld>\"";
    std::size_t j = i + kFound.size();
    while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
    i = j + 1;
  }
  return out;
}

// The reader's failure with the strings it quotes withheld, its debug form rebuilt to match.
Cause withheld(const Cause& cause) {
  json::ReadError e{withhold_strings(cause.message), 0, 0};
  const std::size_t at = e.message.rfind(" at line ");
  unsigned long line = 0;
  unsigned long column = 0;
  if (at != std::string::npos &&
      std::sscanf(e.message.c_str() + at, " at line %lu column %lu", &line, &column) == 2) {
    e.message.resize(at);
    e.line = line;
    e.column = column;
  }
  return e.cause();
}

}  // namespace

Result<std::optional<zelto::auth::Credentials>> read_credentials(storage::LocalStorage& storage,
                                                                  const std::filesystem::path& auth_dir,
                                                                  const Clock& clock) {
  const std::filesystem::path path = auth_dir / kCredentialsFile;
  log::debug(kAuthFilesTarget, "⏳ Reading credentials from {}", debug_quote(path.string()));
  if (!storage.exists(path)) {
    log::warn(kAuthFilesTarget, "No credentials file found");
    return std::optional<zelto::auth::Credentials>();
  }
  // A read failure goes back unchanged, as the `Io` error the header names.
  const storage::Bytes bytes = ZELTO_TRY(storage.read_file(path));
  auto credentials = zelto::auth::Credentials::from_json_slice(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!credentials) {
    const Cause* cause = credentials.error().source();
    // An error carrying no source cause has no reader text to clean, so it is returned as it is.
    if (cause == nullptr) return fail(std::move(credentials).error());
    return fail(Error::wrap(ErrorKind::Json, withheld(*cause)));
  }
  const UtcTime now = clock.now();
  // Written as a negated `>`, so an expiry equal to now counts as expired. Example: expiry
  // 12:00:00 and now 12:00:00 gives none.
  if (!(credentials->expires_at > now)) {
    log::warn(kAuthFilesTarget, "❌ Credentials have expired");
    return std::optional<zelto::auth::Credentials>();
  }
  log::debug(kAuthFilesTarget, "✔️ Successfully read valid credentials");
  return std::optional<zelto::auth::Credentials>(std::move(*credentials));
}

}  // namespace zelto::auth
