#pragma once
// Browse: the manifest of one remote revision, from the local manifest cache
// (<data root>/.zelto/packages/<bucket>/<hash>) or fetched into it first.
//
// The bucket holds a revision as Parquet (".zelto/packages/1220<hash>.parquet", stored in the
// cache as it comes) or as JSON Lines (".zelto/packages/<hash>", converted to Parquet). Either is
// checked against the hash it is stored under: a Parquet manifest with another top hash (or one
// that cannot be computed) is not cached, and the JSON Lines form is read instead (WARN); a JSON
// Lines manifest with another top hash is refused (ManifestPath "Top hash mismatch: expected
// <hash>, got <top hash>", also the answer when a mismatching Parquet form has no JSON Lines form
// beside it). A cache entry is never rewritten; one that is there is used without any request.
//
// Every place of a remote manifest must be an S3 object (s3://...): a local place, such as a
// file: URL, would let a later push upload the local file it names. It is refused (ManifestPath
// "the manifest <uri> places \"<path>\" at \"<place>\", which is not an S3 object") before the
// manifest is cached, and also when a cached entry holds one.
//
// A fetched manifest reaches its cache name only complete: the Parquet object is written to a
// temporary file and renamed into place once it has been read back as a manifest, and the JSON
// Lines conversion builds in a temporary folder. An interrupted or unreadable download therefore
// leaves no entry that would fail every later browse. The hash and the bucket name file names, so
// a hash that is not 64 lowercase hexadecimal digits is refused (PackageURI) before anything is
// requested or written.
#include <filesystem>

#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "manifest/table.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

inline constexpr std::string_view kBrowseTarget = "zelto_core::flow::browse";

Result<manifest::Table> browse(const std::filesystem::path& root, storage::LocalStorage& storage,
                               const remote::S3Remote& remote, const uri::ManifestUri& uri);

}  // namespace zelto::flow
