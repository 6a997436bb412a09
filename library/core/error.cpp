/*
 * Builds library errors and turns them into text. Each factory fills the payload slot its kind
 * uses (text_, cause_, host_, namespace_payload_, s3_kind_ or auth_kind_), and message() and
 * debug() read that same slot back. message() takes the kind's format from kKinds and puts the
 * payload where "{}" stands; debug() writes the kind name followed by the payloads' debug forms.
 * wraps() decides which kinds report their cause through source(), and summary_ is kept beside the
 * payload without entering either text.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "core/debug.hpp"

namespace zelto {
namespace {

// One row per ErrorKind: the name that debug() and error_kind_name() print, and the message
// format, left empty for Auth, LoginRequiredRegistryUrl and S3, whose message() composes its text
// itself.
struct KindInfo {
  std::string_view name;
  std::string_view format;  // "{}" stands for the payload text
};

// In declaration order of ErrorKind.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"Arrow", "Arrow error: {}"},
    {"Auth", ""},
    {"Base64", "Base64 error: {}"},
    {"ByteStreamError", "ByteStreamError: {}"},
    {"Checksum", "Checksum error: {}"},
    {"Commit", "Commit error: {}"},
    {"FileUri", "Invalid file:// URI: {}"},
    {"Host", "Invalid host: {}"},
    {"InstallPath", "Failed to install path: {}"},
    {"InvalidMultihash", "Invalid multihash: {}"},
    {"InvalidScheme", "Invalid URI scheme: {}"},
    {"Io", "IO error: {}"},
    {"Json", "JSON error: {}"},
    {"LineageMissing", "Domain lineage missing, including missing Home directory"},
    {"LineageMissingHome", "Domain lineage missing Home directory"},
    {"LoginRequired", "Failed to get access token: {}"},
    {"LoginRequiredRegistryUrl", ""},
    {"LineageParse", "Failed to parse lineage file: {}"},
    {"ManifestHeader", "Manifest header: {}"},
    {"ManifestPath", "Manifest path error: {}"},
    {"MissingHTTPHeader", "Missing HTTP header: {}"},
    {"MissingParentPath", "Missing parent path error: {}"},
    {"Multihash", "Multihash error: {}"},
    {"Namespace", "Invalid namespace: {}"},
    {"NoS3Checksum", "Failed to get checksum from S3: {}"},
    {"ObjectKey", "Object key expected to be present"},
    {"Package", "General error regarding package: {}"},
    {"PackageAlreadyInstalled", "The package {} is already installed"},
    {"PackageNotInstalled", "The given package is not installed: {}"},
    {"PackageURI", "Invalid package URI: {}"},
    {"Parquet", "Parquet error: {}"},
    {"PathPrefixNotFound", "Path prefix not found: {}"},
    {"PoisonLock", "Failed to read RwLock: {}"},
    {"Push", "Push error: {}"},
    {"RemoteInit", "Failed to initialize S3 Remote"},
    {"Http", "HTTP client error: {}"},
    {"S3Raw", "S3 error: {}"},
    {"S3", ""},
    {"S3Uri", "Invalid S3 URI: {}"},
    {"Table", "Table error: {}"},
    {"ToString", "Cannot convert to string: {}"},
    {"TryFromIntError", "Integer conversion error: {}"},
    {"Unimplemented", "Unimplemented"},
    {"Uninstall", "Uninstall error: {}"},
    {"UploadId", "Error with upload id: {}"},
    {"UrlParse", "Error parsing URL: {}"},
    {"Utf8", "UTF-8 error: {}"},
    {"Workflow", "Workflow error: {}"},
    {"Yaml", "YAML error: {}"},
}};

// Indexes kKinds by the enum's underlying value, so the rows must stay in ErrorKind's declaration
// order: moving a row gives a kind another kind's name and message.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Replaces only the first "{}", so a payload that itself contains "{}" is left as written, and a
// format without "{}" (ObjectKey, RemoteInit) comes back unchanged with the payload dropped.
// Example: fill("IO error: {}", "disk full") gives "IO error: disk full".
std::string fill(std::string_view format, std::string_view payload) {
  std::string out(format);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, payload);
  return out;
}

// The fourteen kinds whose payload is a facility's failure in cause_, printed by message() and
// debug() and returned by source(). LineageParse and text_with_detail also fill cause_ but are
// left out, so source() stays null for them.
bool wraps(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Arrow: case ErrorKind::Base64: case ErrorKind::ByteStreamError:
    case ErrorKind::Io: case ErrorKind::Json: case ErrorKind::Multihash: case ErrorKind::Parquet:
    case ErrorKind::PathPrefixNotFound: case ErrorKind::Http: case ErrorKind::ToString:
    case ErrorKind::TryFromIntError: case ErrorKind::UrlParse: case ErrorKind::Utf8:
    case ErrorKind::Yaml:
      return true;
    default:
      return false;
  }
}

// Indexed by S3ErrorKind::Kind's value, so both arrays follow that enum's order; kAuthNames and
// kAuthFormats do the same for AuthErrorKind::Kind.
constexpr std::array<std::string_view, 9> kS3Names{"Exists", "GetObject", "GetObjectAttributes",
    "GetObjectStream", "Client", "ListObjects", "PutObject", "ResolveUrl", "UploadFile"};
constexpr std::array<std::string_view, 9> kS3Formats{
    "Failed to check object existence: {}", "Failed to get object: {}",
    "Failed to get object attributes: {}", "Failed to get object stream: {}",
    "Failed to initialize S3 client: {}", "Failed to list objects client: {}",
    "Failed to put object client: {}", "Failed to resolve object URL: {}",
    "Failed to upload object: {}"};
constexpr std::array<std::string_view, 4> kAuthNames{"CredentialsRead", "CredentialsRefresh",
    "TokensRead", "TokensRefresh"};
constexpr std::array<std::string_view, 4> kAuthFormats{"Failed to read credentials: {}",
    "Failed to refresh credentials: {}", "Failed to read tokens: {}",
    "Failed to refresh tokens: {}"};

// Rust-style names of the common I/O error kinds, for the debug form of Io.
std::string_view io_kind_name(int err) {
  // Unlisted errno values print as Uncategorized; EACCES and EPERM share PermissionDenied, and
  // only the code in the debug form tells them apart.
  switch (err) {
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case EXDEV: return "CrossesDevices";
    case ETIMEDOUT: return "TimedOut";
    case EPIPE: return "BrokenPipe";
    case EAGAIN: return "WouldBlock";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }

// For example GetObject with text "timeout" gives "Failed to get object: timeout", and its debug
// form is GetObject("timeout").
std::string S3ErrorKind::message() const {
  return fill(kS3Formats[static_cast<std::size_t>(kind)], text);
}
std::string S3ErrorKind::debug() const {
  return fmt::format("{}({})", kS3Names[static_cast<std::size_t>(kind)], debug_quote(text));
}
std::string AuthErrorKind::message() const {
  return fill(kAuthFormats[static_cast<std::size_t>(kind)], text);
}
std::string AuthErrorKind::debug() const {
  return fmt::format("{}({})", kAuthNames[static_cast<std::size_t>(kind)], debug_quote(text));
}

Error::Error(ErrorKind kind) : kind_(kind) {}

Error Error::text(ErrorKind kind, std::string text) {
  Error e(kind);
  e.text_ = std::move(text);
  return e;
}

Error Error::wrap(ErrorKind kind, Cause cause) {
  Error e(kind);
  e.cause_ = std::move(cause);
  return e;
}

// With a kind outside wraps(), message() and debug() show only text, source() is null, and the
// detail is reachable only through detail().
Error Error::text_with_detail(ErrorKind kind, std::string text, Cause detail) {
  Error e = Error::text(kind, std::move(text));
  e.cause_ = std::move(detail);
  return e;
}

// Rvalue-qualified: it chains onto a freshly built error, as in
// Error::text(...).with_summary(...), and moves that error out; a named error must be std::move'd
// first.
Error Error::with_summary(std::string summary) && {
  summary_ = std::move(summary);
  return std::move(*this);
}

Error Error::with_summary_of(const Error& from) && {
  if (from.summary_) summary_ = from.summary_;
  return std::move(*this);
}

Error Error::auth(Host host, AuthErrorKind kind) {
  Error e(ErrorKind::Auth);
  e.host_ = std::move(host);
  e.auth_kind_ = std::move(kind);
  return e;
}

Error Error::s3(std::optional<Host> host, S3ErrorKind kind) {
  Error e(ErrorKind::S3);
  e.host_ = std::move(host);
  e.s3_kind_ = std::move(kind);
  return e;
}

Error Error::login_required(std::optional<Host> host) {
  Error e(ErrorKind::LoginRequired);
  e.host_ = std::move(host);
  return e;
}

Error Error::login_required_registry_url(Host host) {
  Error e(ErrorKind::LoginRequiredRegistryUrl);
  e.host_ = std::move(host);
  return e;
}

Error Error::package_already_installed(Namespace ns) {
  Error e(ErrorKind::PackageAlreadyInstalled);
  e.namespace_payload_ = std::move(ns);
  return e;
}

Error Error::package_not_installed(Namespace ns) {
  Error e(ErrorKind::PackageNotInstalled);
  e.namespace_payload_ = std::move(ns);
  return e;
}

Error Error::lineage_parse(Cause json_error) {
  Error e(ErrorKind::LineageParse);
  e.cause_ = std::move(json_error);
  return e;
}

Error Error::missing_parent_path(const std::filesystem::path& path) {
  return text(ErrorKind::MissingParentPath, path.string());
}

Error Error::file_uri(std::string url_text) { return text(ErrorKind::FileUri, std::move(url_text)); }

// Generic and system categories take the errno path, which adds "(os error N)" and an Os debug
// form; any other category keeps only its message, with os_error 0 and an empty debug, so
// debug_text() falls back to the message.
Error Error::io(std::error_code code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return io_errno(code.value());
  }
  return wrap(ErrorKind::Io, Cause{code.message(), {}, 0});
}

// For ENOENT with value N the message is the strerror text followed by " (os error N)", the debug
// form is Os { code: N, kind: NotFound, message: "..." } with the text quoted, and os_error()
// returns N.
Error Error::io_errno(int err) {
  std::string description = std::strerror(err);
  std::string message = fmt::format("{} (os error {})", description, err);
  std::string debug = fmt::format("Os {{ code: {}, kind: {}, message: {} }}", err, io_kind_name(err),
                                  debug_quote(description));
  return wrap(ErrorKind::Io, Cause{std::move(message), std::move(debug), err});
}

Error Error::path_prefix_not_found() {
  return wrap(ErrorKind::PathPrefixNotFound, Cause{"prefix not found", "StripPrefixError(())", 0});
}

Error Error::to_string_error() {
  return wrap(ErrorKind::ToString, Cause{"failed to convert header to a str", "ToStrError { _priv: () }", 0});
}

Error Error::try_from_int() {
  return wrap(ErrorKind::TryFromIntError,
              Cause{"out of range integral type conversion attempted", "TryFromIntError(())", 0});
}

// Kinds with structured payloads are rendered in the switch; every other kind uses its table
// format, filled from cause_ for wrapping kinds and from text_ otherwise.
std::string Error::message() const {
  switch (kind_) {
    case ErrorKind::Auth:
      // Relies on the host_ and auth_kind_ that auth() sets, e.g. "Authentication failed for h:
      // Failed to refresh tokens: expired".
      return fmt::format("Authentication failed for {}: {}", host_->to_string(), auth_kind_->message());
    case ErrorKind::S3:
      // The host appears in its debug form even here, e.g. "S3 error for None: Failed to list
      // objects client: ..." when no host is known.
      return fmt::format("S3 error for {}: {}", debug_optional_host(host_), s3_kind_->message());
    case ErrorKind::LoginRequired:
      // The host's debug form fills "{}", giving "Failed to get access token: None" or "Failed to
      // get access token: Some(Host { inner: Domain("h") })".
      return fill(info(kind_).format, debug_optional_host(host_));
    case ErrorKind::LoginRequiredRegistryUrl: {
      const std::string h = host_->to_string();
      // The host text appears twice: for host h, "Failed to get registry URL from h. Does
      // h/config.json have it?".
      return fmt::format("Failed to get registry URL from {}. Does {}/config.json have it?", h, h);
    }
    case ErrorKind::PackageAlreadyInstalled:
    case ErrorKind::PackageNotInstalled:
      return fill(info(kind_).format, namespace_payload_->to_string());
    case ErrorKind::LineageParse:
      return fill(info(kind_).format, cause_ ? cause_->message : std::string());
    default:
      break;
  }
  if (wraps(kind_)) return fill(info(kind_).format, cause_ ? cause_->message : std::string());
  return fill(info(kind_).format, text_);
}

std::string Error::debug() const {
  const std::string_view name = kind_name();
  switch (kind_) {
    // These five kinds carry no payload, so their debug form is the bare name, e.g. ObjectKey.
    case ErrorKind::LineageMissing: case ErrorKind::LineageMissingHome: case ErrorKind::ObjectKey:
    case ErrorKind::RemoteInit: case ErrorKind::Unimplemented:
      return std::string(name);
    case ErrorKind::Auth:
      return fmt::format("{}({}, {})", name, host_->debug(), auth_kind_->debug());
    case ErrorKind::S3:
      return fmt::format("{}({}, {})", name, debug_optional_host(host_), s3_kind_->debug());
    case ErrorKind::LoginRequired:
      return fmt::format("{}({})", name, debug_optional_host(host_));
    case ErrorKind::LoginRequiredRegistryUrl:
      return fmt::format("{}({})", name, host_->debug());
    case ErrorKind::PackageAlreadyInstalled: case ErrorKind::PackageNotInstalled:
      return fmt::format("{}({})", name, namespace_payload_->debug());
    case ErrorKind::LineageParse:
      return fmt::format("{}({})", name, cause_ ? cause_->debug_text() : std::string());
    default:
      break;
  }
  if (wraps(kind_)) return fmt::format("{}({})", name, cause_ ? cause_->debug_text() : std::string());
  // Text kinds print their text quoted by debug_quote, e.g. Checksum("bad digest").
  return fmt::format("{}({})", name, debug_quote(text_));
}

const Cause* Error::source() const {
  // Points into this error's cause_, so it is valid only while this error lives unchanged.
  if (wraps(kind_) && cause_) return &*cause_;
  return nullptr;
}

}  // namespace zelto
