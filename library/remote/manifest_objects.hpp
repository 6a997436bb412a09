#pragma once
// The package objects that the manifest side writes through S3: tag objects (a revision's name
// under ".zelto/named_packages/<prefix>/<name>/<tag>", its body the revision's hash) and the
// upload of one package file (module path `zelto_core::io::manifest`).
#include <optional>

#include "core/host.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "manifest/row.hpp"
#include "uri/package.hpp"

namespace zelto::remote {

inline constexpr std::string_view kManifestLogTarget = "zelto_core::io::manifest";

// Writes the tag object: body = the revision's hash text, exactly; reached with the revision's catalog.
Result<void> upload_tag(const remote::S3Remote& remote, const uri::ManifestUri& revision, uri::NamedPackageTag tag);

// The most bytes of a tag object's body that are read; a manifest hash has 64.
inline constexpr std::size_t kMaxTagBytes = 1024;

// Reads the package's "latest" tag object back into a revision address (the text as stored: no
// trimming; the flows check it, see flow/latest_tag.hpp). Failures: the read's error unchanged, Io
// for a broken body, Utf8; ManifestPath "the tag s3://<bucket>/<key> holds more than 1024 bytes,
// which is no manifest hash" for a longer body, of which no more than 1025 bytes are read.
Result<uri::ManifestUri> resolve_latest(const remote::S3Remote& remote, const std::optional<Host>& host,
                                        const uri::S3PackageHandle& package);

// Uploads the row's local file (its place a file: URL) to <prefix>/<name>/<logical path> in the
// package's bucket and returns the row with the new place (with the object's version) and the hash
// from S3's checksum. Refused before any request (and before the log line): a place that is no URL
// (UrlParse) or no local file URL (FileUri); a logical path that is empty, absolute or has an
// empty, "." or ".." component, or a namespace part that would leave the bucket's package prefix
// (ManifestPath).
Result<zelto::manifest::Row> upload_to_s3(uri::S3PackageHandle package, zelto::manifest::Row row,
                                          const remote::S3Remote& remote, const std::optional<Host>& host);

// Whether a logical path may name an object under the package's prefix (see above).
bool is_safe_logical_key(std::string_view path);

}  // namespace zelto::remote
