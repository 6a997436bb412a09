#pragma once
// Package URIs (the deep-link grammar zelto+s3://<bucket>#package=<prefix>/<name>[@<hash>]
// [&path=<path>][&catalog=<host>]), manifest URIs, and the key handles from which bucket keys are made.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/host.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "uri/s3.hpp"
#include "uri/url.hpp"

namespace zelto::uri {

// ".zelto/packages/1220" hash ".parquet": the multihash prefix of SHA2-256 (code 0x12, length 0x20)
// is written whatever the hash holds.
std::string parquet_manifest_key(std::string_view hash);
// ".zelto/packages/" hash
std::string jsonl_manifest_key(std::string_view hash);

// A hash (the text after "@") or a tag (only `latest` comes from parsing).
struct Revision {
  enum class Kind : std::uint8_t { Hash, Tag };
  Kind kind = Kind::Tag;
  std::string text = "latest";

  static Revision hash(std::string text) { return {Kind::Hash, std::move(text)}; }
  static Revision tag(std::string text) { return {Kind::Tag, std::move(text)}; }
  static Revision latest() { return tag("latest"); }

  bool is_hash() const { return kind == Kind::Hash; }
  // The tag `latest` (a Hash whose text is "latest" is not).
  bool is_latest_tag() const { return kind == Kind::Tag && text == "latest"; }
  const std::string& to_string() const { return text; }
  // Hash("...") or Tag("...")
  std::string debug() const;

  bool operator==(const Revision&) const = default;
};

struct ManifestUri;

struct S3PackageUri {
  std::optional<Host> catalog;
  std::string bucket;
  Namespace namespace_;
  Revision revision;
  std::optional<std::filesystem::path> path;

  // Failures: UrlParse, PackageURI ("expected zelto+s3, got " scheme, "S3 package URI must contain a
  // fragment: " input, "missing package in fragment", "unexpected parameters in fragment: " {pairs},
  // "expected host in S3 package URI, got "), Host (bad catalog), Namespace.
  static Result<S3PackageUri> parse(std::string_view text);
  static Result<S3PackageUri> from_str(std::string_view text) { return parse(text); }

  // The revision of a manifest URI, without path.
  static S3PackageUri from_manifest_uri(const ManifestUri& uri);

  // "zelto+s3://" bucket "#package=" namespace ["@" revision] ["&path=" path] ["&catalog=" host].
  // The tag `latest` is left out. Characters that would be read differently ("%", "&", "#", "+",
  // blanks and controls) are percent-encoded, so parsing the text gives this value back (for every
  // namespace without "@", which the grammar cannot carry).
  std::string to_string() const;
  // The same, with a Hash revision longer than 12 characters written as its first 6, "..." and its
  // last 6 characters.
  std::string display_short() const;
  // "https://" host "/b/" bucket "/packages/" prefix "/" name "/tree/" revision, then "/" and the
  // path appended through the path setter. Failure: UrlParse.
  Result<Url> catalog_url(const Host& host) const;

  // S3PackageUri { catalog: None, bucket: "b", namespace: Namespace { ... }, revision: Tag("latest"), path: None }
  std::string debug() const;

  bool operator==(const S3PackageUri&) const = default;
};

struct ManifestUri {
  std::optional<Host> catalog;
  std::string bucket;
  Namespace namespace_;
  std::string hash;

  // A Hash revision keeps catalog, bucket, namespace and hash and drops the path; a Tag revision
  // fails with PackageURI "Hash is required for that conversion".
  static Result<ManifestUri> try_from_package_uri(S3PackageUri uri);

  // The short text of this revision's package URI.
  std::string display_short() const;
  // The Parquet manifest's address: key ".zelto/packages/1220" hash ".parquet", no version.
  S3Uri parquet_s3_uri() const;
  S3Uri into_parquet_s3_uri() &&;

  // ManifestUri { catalog: None, bucket: "b", namespace: Namespace { ... }, hash: "h" }
  std::string debug() const;

  bool operator==(const ManifestUri&) const = default;
};

// A package in a bucket, without revision.
struct S3PackageHandle {
  std::string bucket;
  Namespace namespace_;

  static S3PackageHandle from_manifest_uri(ManifestUri&& uri);
  static S3PackageHandle from_manifest_uri_ref(const ManifestUri& uri);

  bool operator==(const S3PackageHandle&) const = default;
};

// One manifest revision without catalog.
struct S3ManifestHandle {
  std::string bucket;
  Namespace namespace_;
  std::string hash;

  static S3ManifestHandle from_manifest_uri(const ManifestUri& uri);
  // The JSON Lines manifest's address: key ".zelto/packages/" hash, no version.
  S3Uri jsonl_s3_uri() const;
  // The Parquet manifest's address.
  S3Uri parquet_s3_uri() const;

  bool operator==(const S3ManifestHandle&) const = default;
};

// The name of a tag object: whole seconds since the Unix epoch, or `latest`.
struct PackageTag {
  enum class Kind : std::uint8_t { Timestamp, Latest };
  Kind kind = Kind::Latest;
  std::int64_t seconds = 0;  // for Timestamp

  static PackageTag latest() { return {Kind::Latest, 0}; }
  static PackageTag timestamp(std::int64_t seconds) { return {Kind::Timestamp, seconds}; }
  // "latest", or the seconds in decimal ("-1" a second before 1970).
  std::string to_string() const;

  bool operator==(const PackageTag&) const = default;
};

// One tag object of a package.
struct NamedPackageTag {
  PackageTag tag;
  std::string bucket;
  Namespace namespace_;

  // The timestamp tag of `time`'s whole seconds since 1970 (the fraction dropped, towards the past),
  // with the bucket and namespace of `uri`.
  static NamedPackageTag timestamp(ManifestUri uri, UtcTime time);
  // The `latest` tag of a package.
  static NamedPackageTag latest(const S3PackageHandle& package);
  // Key ".zelto/named_packages/" prefix "/" name "/" tag, no version.
  S3Uri s3_uri() const;

  bool operator==(const NamedPackageTag&) const = default;
};

// The object of one package file.
struct S3ObjectHandle {
  std::string bucket;
  Namespace namespace_;
  std::filesystem::path path;  // logical path of the file
  std::optional<std::string> version;

  // Key prefix "/" name "/" path, with the handle's version.
  S3Uri s3_uri() const;
  // The text form of that S3Uri.
  std::string to_string() const { return s3_uri().to_string(); }

  bool operator==(const S3ObjectHandle&) const = default;
};

}  // namespace zelto::uri
