/*
 * Converts the catalog tokens and AWS credentials between their structs and the compact JSON of
 * their files, and gives their redacted text forms. Reading goes through one field table per
 * struct, built once on first use, in which every field is required and the expiry is read with
 * the lenient date parser. Writing builds the object by hand and formats the expiry as RFC 3339.
 * The debug forms and the gtest printers replace every text field with the same quoted
 * placeholder.
 */
#include "auth/records.hpp"

#include <fmt/format.h>

#include <ostream>

#include "json/record.hpp"
#include "json/rfc3339.hpp"
#include "json/write.hpp"

namespace zelto::auth {

namespace {

// Built on the first call and reused afterwards; a reply or file lacking any one of the keys fails
// the read.
const json::Record<Tokens>& tokens_record() {
  static const auto record = json::Record<Tokens>("Tokens")
                                 .required("access_token", &Tokens::access_token, json::string())
                                 .required("refresh_token", &Tokens::refresh_token, json::string())
                                 .required("expires_at", &Tokens::expires_at, json::rfc3339_lenient());
  return record;
}

const json::Record<Credentials>& credentials_record() {
  static const auto record = json::Record<Credentials>("Credentials")
                                 .required("access_key", &Credentials::access_key, json::string())
                                 .required("secret_key", &Credentials::secret_key, json::string())
                                 .required("token", &Credentials::token, json::string())
                                 .required("expires_at", &Credentials::expires_at, json::rfc3339_lenient());
  return record;
}

// Holds its own quotes, so the placeholder sits in the debug text like a JSON string value.
constexpr std::string_view kRedacted = "\"<redacted>\"";

}  // namespace

Result<std::string> Tokens::serialize() const {
  json::Value v = json::Value::object();
  v["access_token"] = access_token;
  v["refresh_token"] = refresh_token;
  v["expires_at"] = json::format_rfc3339(expires_at);
  return json::to_compact(v);
}

Result<Tokens> Tokens::from_json_slice(std::string_view bytes) { return tokens_record().from_slice(bytes); }

std::string Tokens::debug() const {
  return fmt::format("Tokens {{ access_token: {}, refresh_token: {}, expires_at: {} }}", kRedacted, kRedacted,
                     json::format_rfc3339(expires_at));
}

Result<std::string> Credentials::serialize() const {
  json::Value v = json::Value::object();
  v["access_key"] = access_key;
  v["secret_key"] = secret_key;
  v["token"] = token;
  v["expires_at"] = json::format_rfc3339(expires_at);
  return json::to_compact(v);
}

Result<Credentials> Credentials::from_json_slice(std::string_view bytes) {
  return credentials_record().from_slice(bytes);
}

std::string Credentials::debug() const {
  return fmt::format("Credentials {{ access_key: {}, secret_key: {}, token: {}, expires_at: {} }}", kRedacted,
                     kRedacted, kRedacted, json::format_rfc3339(expires_at));
}

void PrintTo(const Tokens& tokens, std::ostream* os) { *os << tokens.debug(); }
void PrintTo(const Credentials& credentials, std::ostream* os) { *os << credentials.debug(); }

}  // namespace zelto::auth
