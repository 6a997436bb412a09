#pragma once
// The catalog's replies turned into the records the library keeps: field-for-field moves.
#include "auth/records.hpp"
#include "catalog/records.hpp"

namespace zelto::auth {

// access_token, refresh_token and expires_at as received (a whole second).
Tokens tokens_from_remote(catalog::RemoteTokens&& remote);
// AccessKeyId, SecretAccessKey, SessionToken and Expiration (as its UTC instant).
Credentials credentials_from_remote(catalog::RemoteCredentials&& remote);

}  // namespace zelto::auth
