#pragma once
// The records a catalog host's secrets are kept in: the catalog tokens (`tokens.json`) and the
// temporary AWS credentials (`credentials.json`), with their JSON forms.
//
// File form: one compact JSON object, keys in field order, no line break at the end, e.g.
//   {"access_token":"…","refresh_token":"…","expires_at":"2025-04-11T10:20:30Z"}
//   {"access_key":"…","secret_key":"…","token":"…","expires_at":"2025-04-11T10:20:30.250Z"}
// Dates are written in UTC ("Z") with a fraction only when it is not zero (3, 6 or 9 digits), and
// read back leniently (a "T", "t" or blank separator; "Z", a numeric offset or "UTC"), as UTC.
//
// Every text field is a secret: the debug forms (and gtest's printer) show the expiry only.
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace zelto::auth {

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  UtcTime expires_at{};

  // The compact JSON of the file; a text that is not UTF-8 fails with `Json`.
  Result<std::string> serialize() const;
  // One JSON value (blanks may follow); failures are `Json` with the reader's text and position.
  static Result<Tokens> from_json_slice(std::string_view bytes);
  // `Tokens { access_token: "<redacted>", refresh_token: "<redacted>", expires_at: <date> }`
  std::string debug() const;

  bool operator==(const Tokens&) const = default;
};

struct Credentials {
  std::string access_key;
  std::string secret_key;
  std::string token;
  UtcTime expires_at{};

  Result<std::string> serialize() const;
  static Result<Credentials> from_json_slice(std::string_view bytes);
  // `Credentials { access_key: "<redacted>", secret_key: "<redacted>", token: "<redacted>", expires_at: <date> }`
  std::string debug() const;

  // Valid while `expires_at` lies strictly after `now`; no margin.
  bool valid_at(UtcTime now) const { return expires_at > now; }

  bool operator==(const Credentials&) const = default;
};

// gtest's printers: the debug forms, so a failing assertion never prints a secret.
void PrintTo(const Tokens& tokens, std::ostream* os);
void PrintTo(const Credentials& credentials, std::ostream* os);

}  // namespace zelto::auth
