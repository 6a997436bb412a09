/*
 * Checks the error type: the order and names of its kinds, the message and debug text each kind
 * produces, and which kinds keep a cause reachable through source(). It also checks that OS error
 * codes pass through, and covers Namespace parsing and ordering and the log capture helper. Errors
 * are built through the named constructors (text, wrap, io_errno and the per-kind factories), and
 * every test compares whole strings, so any change to a prefix, quote or separator shows up as a
 * failure.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "core/result.hpp"
#include "log_capture.hpp"

namespace zelto {
namespace {

Host domain(std::string d) { return Host::domain(std::move(d)); }
// Only the last of the eight 16-bit pieces is set, which gives the loopback address shown as ::1
// in the expected texts below.
Host v6_loopback() {
  Host::Ipv6 v6;
  v6.pieces[7] = 1;
  return Host(v6);
}

// Kinds are checked by their numeric index, so inserting a kind anywhere shifts every later name
// and this list must follow the declaration order, which is not alphabetical (LineageParse comes
// after LoginRequiredRegistryUrl).
TEST(ErrorKinds, DeclaredInOrderWithTheirNames) {
  const std::vector<std::string_view> expected{
      "Arrow", "Auth", "Base64", "ByteStreamError", "Checksum", "Commit", "FileUri", "Host", "InstallPath",
      "InvalidMultihash", "InvalidScheme", "Io", "Json", "LineageMissing", "LineageMissingHome",
      "LoginRequired", "LoginRequiredRegistryUrl", "LineageParse", "ManifestHeader", "ManifestPath",
      "MissingHTTPHeader", "MissingParentPath", "Multihash", "Namespace", "NoS3Checksum", "ObjectKey",
      "Package", "PackageAlreadyInstalled", "PackageNotInstalled", "PackageURI", "Parquet",
      "PathPrefixNotFound", "PoisonLock", "Push", "RemoteInit", "Http", "S3Raw", "S3", "S3Uri", "Table",
      "ToString", "TryFromIntError", "Unimplemented", "Uninstall", "UploadId", "UrlParse", "Utf8",
      "Workflow", "Yaml"};
  // Asserted before the loop so a count mismatch stops the test rather than indexing past the end
  // of expected.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kErrorKindCount));
  for (int i = 0; i < kErrorKindCount; ++i) {
    EXPECT_EQ(error_kind_name(static_cast<ErrorKind>(i)), expected[i]) << i;
  }
}

struct TextCase {
  ErrorKind kind;
  std::string_view expected;
};

// For kinds that carry a plain text, the message is a fixed prefix plus the text, no cause is
// kept, and the debug form is the kind name followed by the quoted text.
TEST(ErrorMessages, TextPayloadKinds) {
  const std::vector<TextCase> cases{
      {ErrorKind::Checksum, "Checksum error: T"},
      {ErrorKind::Commit, "Commit error: T"},
      {ErrorKind::FileUri, "Invalid file:// URI: T"},
      {ErrorKind::Host, "Invalid host: T"},
      {ErrorKind::InstallPath, "Failed to install path: T"},
      {ErrorKind::InvalidMultihash, "Invalid multihash: T"},
      {ErrorKind::InvalidScheme, "Invalid URI scheme: T"},
      {ErrorKind::ManifestHeader, "Manifest header: T"},
      {ErrorKind::ManifestPath, "Manifest path error: T"},
      {ErrorKind::MissingHTTPHeader, "Missing HTTP header: T"},
      {ErrorKind::MissingParentPath, "Missing parent path error: T"},
      {ErrorKind::Namespace, "Invalid namespace: T"},
      {ErrorKind::NoS3Checksum, "Failed to get checksum from S3: T"},
      {ErrorKind::Package, "General error regarding package: T"},
      {ErrorKind::PackageURI, "Invalid package URI: T"},
      {ErrorKind::PoisonLock, "Failed to read RwLock: T"},
      {ErrorKind::Push, "Push error: T"},
      {ErrorKind::S3Raw, "S3 error: T"},
      {ErrorKind::S3Uri, "Invalid S3 URI: T"},
      {ErrorKind::Table, "Table error: T"},
      {ErrorKind::Uninstall, "Uninstall error: T"},
      {ErrorKind::UploadId, "Error with upload id: T"},
      {ErrorKind::Workflow, "Workflow error: T"},
  };
  for (const auto& c : cases) {
    Error e = Error::text(c.kind, "T");
    EXPECT_EQ(e.message(), c.expected);
    EXPECT_EQ(e.source(), nullptr) << e.kind_name();
    EXPECT_EQ(e.debug(), std::string(e.kind_name()) + "(\"T\")");
  }
}

// The three Cause fields here are a display text, a debug text and a zero code: the message uses
// the first, the debug form uses the second, and source() returns the cause itself.
TEST(ErrorMessages, WrappingKindsKeepTheirCause) {
  const std::vector<TextCase> cases{
      {ErrorKind::Arrow, "Arrow error: W"}, {ErrorKind::Base64, "Base64 error: W"},
      {ErrorKind::ByteStreamError, "ByteStreamError: W"}, {ErrorKind::Io, "IO error: W"},
      {ErrorKind::Json, "JSON error: W"}, {ErrorKind::Multihash, "Multihash error: W"},
      {ErrorKind::Parquet, "Parquet error: W"}, {ErrorKind::Http, "HTTP client error: W"},
      {ErrorKind::UrlParse, "Error parsing URL: W"}, {ErrorKind::Utf8, "UTF-8 error: W"},
      {ErrorKind::Yaml, "YAML error: W"},
  };
  for (const auto& c : cases) {
    Error e = Error::wrap(c.kind, Cause{"W", "Inner(W)", 0});
    EXPECT_EQ(e.message(), c.expected);
    ASSERT_NE(e.source(), nullptr) << e.kind_name();
    EXPECT_EQ(e.source()->message, "W");
    EXPECT_EQ(e.debug(), std::string(e.kind_name()) + "(Inner(W))");
  }
}

TEST(ErrorMessages, FixedTexts) {
  EXPECT_EQ(Error(ErrorKind::LineageMissing).message(), "Domain lineage missing, including missing Home directory");
  // The length is pinned as well, so an added or dropped character such as a trailing space fails
  // even where the text looks right.
  EXPECT_EQ(Error(ErrorKind::LineageMissing).message().size(), 56u);
  EXPECT_EQ(Error(ErrorKind::LineageMissingHome).message(), "Domain lineage missing Home directory");
  EXPECT_EQ(Error(ErrorKind::ObjectKey).message(), "Object key expected to be present");
  EXPECT_EQ(Error(ErrorKind::RemoteInit).message(), "Failed to initialize S3 Remote");
  EXPECT_EQ(Error(ErrorKind::Unimplemented).message(), "Unimplemented");
  EXPECT_EQ(Error(ErrorKind::Unimplemented).debug(), "Unimplemented");
  EXPECT_EQ(Error::path_prefix_not_found().message(), "Path prefix not found: prefix not found");
  EXPECT_EQ(Error::to_string_error().message(), "Cannot convert to string: failed to convert header to a str");
  EXPECT_EQ(Error::try_from_int().message(),
            "Integer conversion error: out of range integral type conversion attempted");
  EXPECT_EQ(Error::text(ErrorKind::PoisonLock, "poisoned lock: another task failed inside").message(),
            "Failed to read RwLock: poisoned lock: another task failed inside");
}

// An absent host prints as None and a present one in its debug form wrapped in Some; the registry
// and auth messages instead print the host plainly, with an IPv6 address in brackets, as [::1]
// shows.
TEST(ErrorMessages, HostAndNamespacePayloads) {
  EXPECT_EQ(Error::login_required(std::nullopt).message(), "Failed to get access token: None");
  EXPECT_EQ(Error::login_required(domain("example.com")).message(),
            "Failed to get access token: Some(Host { inner: Domain(\"example.com\") })");
  EXPECT_EQ(Error::s3(std::nullopt, {S3ErrorKind::Kind::GetObject, "T"}).message(),
            "S3 error for None: Failed to get object: T");
  EXPECT_EQ(Error::s3(domain("h"), {S3ErrorKind::Kind::UploadFile, "x"}).debug(),
            "S3(Some(Host { inner: Domain(\"h\") }), UploadFile(\"x\"))");
  EXPECT_EQ(Error::login_required_registry_url(v6_loopback()).message(),
            "Failed to get registry URL from [::1]. Does [::1]/config.json have it?");
  EXPECT_EQ(Error::login_required(v6_loopback()).message(),
            "Failed to get access token: Some(Host { inner: Ipv6(::1) })");
  EXPECT_EQ(Error::auth(domain("h"), {AuthErrorKind::Kind::TokensRefresh, "boom"}).message(),
            "Authentication failed for h: Failed to refresh tokens: boom");
  EXPECT_EQ(Error::auth(domain("h"), {AuthErrorKind::Kind::CredentialsRead, "b"}).debug(),
            "Auth(Host { inner: Domain(\"h\") }, CredentialsRead(\"b\"))");
  EXPECT_EQ(Error::package_already_installed({"a", "b"}).message(), "The package a/b is already installed");
  EXPECT_EQ(Error::package_not_installed({"a", "b"}).message(), "The given package is not installed: a/b");
}

// Each S3 and auth sub-kind adds its own fixed phrase before the text; the S3 phrases include the
// word client for listing and putting.
TEST(ErrorMessages, S3AndAuthSubKinds) {
  using K = S3ErrorKind::Kind;
  const std::vector<std::pair<K, std::string_view>> s3{
      {K::Exists, "Failed to check object existence: t"}, {K::GetObject, "Failed to get object: t"},
      {K::GetObjectAttributes, "Failed to get object attributes: t"},
      {K::GetObjectStream, "Failed to get object stream: t"}, {K::Client, "Failed to initialize S3 client: t"},
      {K::ListObjects, "Failed to list objects client: t"}, {K::PutObject, "Failed to put object client: t"},
      {K::ResolveUrl, "Failed to resolve object URL: t"}, {K::UploadFile, "Failed to upload object: t"}};
  for (auto [k, text] : s3) EXPECT_EQ((S3ErrorKind{k, "t"}.message()), text);
  using A = AuthErrorKind::Kind;
  EXPECT_EQ((AuthErrorKind{A::CredentialsRefresh, "t"}.message()), "Failed to refresh credentials: t");
  EXPECT_EQ((AuthErrorKind{A::TokensRead, "t"}.message()), "Failed to read tokens: t");
}

// The lineage parse error puts its cause's text into the message but keeps no source, unlike a
// JSON error built from a cause the same way.
TEST(ErrorCause, LineageParseHoldsButDoesNotReport) {
  Error e = Error::lineage_parse(Cause{"expected value at line 1 column 1", {}, 0});
  EXPECT_EQ(e.message(), "Failed to parse lineage file: expected value at line 1 column 1");
  EXPECT_EQ(e.source(), nullptr);
  EXPECT_NE(Error::wrap(ErrorKind::Json, Cause{"x", {}, 0}).source(), nullptr);
}

// The message carries the system's text and the code; on this platform ENOENT is 2, and the debug
// form also names the matching kind NotFound.
TEST(ErrorCause, IoCarriesTheOsError) {
  Error e = Error::io_errno(ENOENT);
  EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(e.os_error(), ENOENT);
  EXPECT_EQ(e.debug(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

// Debug texts escape a quote, a backslash and a newline, and Namespace fields are escaped the same
// way.
TEST(ErrorDebug, TextsAreQuotedAndEscaped) {
  EXPECT_EQ(Error::text(ErrorKind::Push, "a\"b\\c\n").debug(), "Push(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(Namespace({"a\"", "b"}).debug(), "Namespace { prefix: \"a\\\"\", name: \"b\" }");
}

// Only the first slash splits, so "a/b/c" gives the name "b/c"; an empty prefix and surrounding
// spaces are kept as they are, and text without a slash fails.
TEST(NamespaceParse, SplitsAtTheFirstSlash) {
  auto ns = Namespace::parse("a/b/c");
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->prefix, "a");
  EXPECT_EQ(ns->name, "b/c");
  EXPECT_EQ(ns->to_string(), "a/b/c");
  EXPECT_EQ(Namespace::parse("/")->prefix, "");
  EXPECT_EQ(Namespace::parse(" a / b")->name, " b");
  auto bad = Namespace::parse("ab");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid namespace: Failed to parse namespace");
  // Ordering compares the prefix first, so "a" sorts before "a-c" whatever the names are; when the
  // prefixes are equal, the names decide.
  EXPECT_LT((Namespace{"a", "b"}), (Namespace{"a-c", "d"}));
  EXPECT_LT((Namespace{"a", "b"}), (Namespace{"a", "b/c"}));
}

// The capture matches level, target and the formatted text together, with {} replaced by the
// argument, so the same text at another level is not found.
TEST(Logging, CapturedWithLevelTargetAndText) {
  testing::LogCapture capture;
  log::info("zelto_core::flow::push", "✔️ Pushed {}", "a/b");
  EXPECT_TRUE(capture.contains(log::Level::Info, "zelto_core::flow::push", "✔️ Pushed a/b"));
  EXPECT_FALSE(capture.contains(log::Level::Debug, "zelto_core::flow::push", "✔️ Pushed a/b"));
}

}  // namespace
}  // namespace zelto
