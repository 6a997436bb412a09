#pragma once
// The library error: one enumeration of 49 kinds, each with its message text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/host.hpp"
#include "core/namespace.hpp"

namespace zelto {

// Declared in the order that the system's vocabulary fixes (not quite alphabetical).
enum class ErrorKind : std::uint8_t {
  Arrow, Auth, Base64, ByteStreamError, Checksum, Commit, FileUri, Host, InstallPath,
  InvalidMultihash, InvalidScheme, Io, Json, LineageMissing, LineageMissingHome, LoginRequired,
  LoginRequiredRegistryUrl, LineageParse, ManifestHeader, ManifestPath, MissingHTTPHeader,
  MissingParentPath, Multihash, Namespace, NoS3Checksum, ObjectKey, Package,
  PackageAlreadyInstalled, PackageNotInstalled, PackageURI, Parquet, PathPrefixNotFound,
  PoisonLock, Push, RemoteInit, Http, S3Raw, S3, S3Uri, Table, ToString, TryFromIntError,
  Unimplemented, Uninstall, UploadId, UrlParse, Utf8, Workflow, Yaml,
};
inline constexpr int kErrorKindCount = 49;

std::string_view error_kind_name(ErrorKind kind);

// Which S3 operation failed; each carries the failing operation's own message.
struct S3ErrorKind {
  enum class Kind : std::uint8_t {
    Exists, GetObject, GetObjectAttributes, GetObjectStream, Client, ListObjects, PutObject,
    ResolveUrl, UploadFile,
  };
  Kind kind;
  std::string text;

  std::string message() const;  // e.g. "Failed to get object: <text>"
  std::string debug() const;    // e.g. GetObject("<text>")
  bool operator==(const S3ErrorKind&) const = default;
};

// Which step of the token and credential handling failed.
struct AuthErrorKind {
  enum class Kind : std::uint8_t { CredentialsRead, CredentialsRefresh, TokensRead, TokensRefresh };
  Kind kind;
  std::string text;

  std::string message() const;
  std::string debug() const;
  bool operator==(const AuthErrorKind&) const = default;
};

// A failure of one of the program's facilities (OS I/O, JSON reader, HTTP client, ...),
// kept as the cause of the kinds that wrap it.
struct Cause {
  std::string message;  // the facility's own message text
  std::string debug;    // its debug form; the message when empty
  int os_error = 0;     // errno, for the operating system's I/O errors

  const std::string& debug_text() const { return debug.empty() ? message : debug; }
};

class Error {
 public:
  // Kinds without payload: LineageMissing, LineageMissingHome, ObjectKey, RemoteInit, Unimplemented.
  explicit Error(ErrorKind kind);

  // Kinds whose payload is a text written by the raising code (Checksum, Commit, Host, ...).
  static Error text(ErrorKind kind, std::string text);
  // The fourteen kinds that wrap a facility's failure (Arrow, Base64, Io, Json, Http, ...).
  static Error wrap(ErrorKind kind, Cause cause);
  // A text kind that also keeps the facility's failure in the facility's own words, without
  // reporting it as its cause (the S3 client's S3Raw keeps its short text and debug form).
  static Error text_with_detail(ErrorKind kind, std::string text, Cause detail);

  static Error auth(Host host, AuthErrorKind kind);
  static Error s3(std::optional<Host> host, S3ErrorKind kind);
  static Error login_required(std::optional<Host> host);
  static Error login_required_registry_url(Host host);
  static Error package_already_installed(Namespace ns);
  static Error package_not_installed(Namespace ns);
  // Holds the JSON reader's failure but does not report it as its cause.
  static Error lineage_parse(Cause json_error);
  static Error missing_parent_path(const std::filesystem::path& path);
  static Error file_uri(std::string url_text);
  // Io from the operating system's error, unchanged.
  static Error io(std::error_code code);
  static Error io_errno(int err);
  static Error path_prefix_not_found();
  static Error to_string_error();
  static Error try_from_int();

  ErrorKind kind() const { return kind_; }
  std::string_view kind_name() const { return error_kind_name(kind_); }

  // The message text of the kind's table entry.
  std::string message() const;
  // Kind name then payload debug forms in parentheses; diagnostics only.
  std::string debug() const;
  // The wrapped facility failure for the fourteen wrapping kinds, else null.
  const Cause* source() const;
  // The facility failure the error keeps, reported as its cause or not (LineageParse's JSON
  // error, the detail of text_with_detail); null when it keeps none.
  const Cause* detail() const { return cause_ ? &*cause_ : nullptr; }

  // Payload accessors.
  const std::string& payload_text() const { return text_; }
  const std::optional<Host>& host() const { return host_; }
  const std::optional<Namespace>& namespace_() const { return namespace_payload_; }
  const std::optional<S3ErrorKind>& s3_kind() const { return s3_kind_; }
  const std::optional<AuthErrorKind>& auth_kind() const { return auth_kind_; }
  // For Io: the errno it carries (0 when none).
  int os_error() const { return cause_ ? cause_->os_error : 0; }

  // What went wrong in words a user understands ("Could not reach the server at …", "The bucket …
  // does not exist"), shown as a first line before the message, which stays as it is. Set where the
  // failure is known; an error built from another keeps its summary with `with_summary_of`.
  const std::optional<std::string>& summary() const { return summary_; }
  Error with_summary(std::string summary) &&;
  // This error with the summary of `from`, when `from` has one.
  Error with_summary_of(const Error& from) &&;

 private:
  ErrorKind kind_;
  std::string text_;
  std::optional<Host> host_;
  std::optional<Namespace> namespace_payload_;
  std::optional<S3ErrorKind> s3_kind_;
  std::optional<AuthErrorKind> auth_kind_;
  std::optional<Cause> cause_;
  std::optional<std::string> summary_;
};

}  // namespace zelto
