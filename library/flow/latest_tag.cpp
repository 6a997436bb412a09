/*
 * Reads the package's remote `latest` tag once and turns it into a revision URI of the same
 * package, refusing a tag body that is not a manifest hash.
 */
#include "flow/latest_tag.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"
#include "remote/manifest_objects.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {

Result<uri::ManifestUri> resolve_latest_revision(const remote::S3Remote& s3_remote,
                                                 const uri::ManifestUri& remote) {
  const uri::ManifestUri named = ZELTO_TRY(remote::resolve_latest(
      s3_remote, remote.catalog, uri::S3PackageHandle::from_manifest_uri_ref(remote)));
  // paths::check_hash decides what counts as a hash. A rejected body is cut to its first 80
  // characters with "..." after the quote, so a 200-character body shows 80 of them.
  if (!paths::check_hash(named.hash)) {
    // Built only to name the package in the message, with the `latest` revision in place of a
    // hash.
    const uri::S3PackageUri package{remote.catalog, remote.bucket, remote.namespace_, uri::Revision::latest(),
                                    std::nullopt};
    // A body of any length may be stored there; the text shows enough to recognise it.
    std::string shown = named.hash.size() > 80 ? named.hash.substr(0, 80) : named.hash;
    return fail(Error::text(ErrorKind::ManifestPath,
                            fmt::format("the latest tag of {} names {}, which is not a manifest hash (64 lowercase "
                                        "hexadecimal digits)",
                                        package.to_string(),
                                        debug_quote(shown) + (shown.size() < named.hash.size() ? "..." : ""))));
  }
  // Starts from the caller's URI so catalog, bucket and namespace are kept; only the hash comes
  // from the tag.
  uri::ManifestUri latest = remote;
  latest.hash = named.hash;
  return latest;
}

}  // namespace zelto::flow
