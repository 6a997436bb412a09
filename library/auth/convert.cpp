/*
 * Turns the catalog's token and credential replies into the records kept in the auth folder,
 * moving each string field and passing each expiry through.
 */
#include "auth/convert.hpp"

namespace zelto::auth {

Tokens tokens_from_remote(catalog::RemoteTokens&& remote) {
  return Tokens{std::move(remote.access_token), std::move(remote.refresh_token), remote.expires_at};
}

Credentials credentials_from_remote(catalog::RemoteCredentials&& remote) {
  return Credentials{std::move(remote.access_key_id), std::move(remote.secret_access_key),
                     std::move(remote.session_token), remote.expiration};
}

}  // namespace zelto::auth
