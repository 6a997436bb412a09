#pragma once
// The remote `latest` of a package as the pull and the reset move to it.
//
// The tag's body is written by any client of the bucket, and the flows name files after it (the
// cached and the installed manifest), so it is taken only when it is a manifest hash: 64 lowercase
// hexadecimal digits. Anything else fails before any file is touched.
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

// The revision that the `latest` tag of `remote`'s package names: `remote` with the tag's hash
// (bucket, namespace and catalog host kept). Failures: those of the tag read unchanged;
// ManifestPath "the latest tag of <package URI> names \"<body>\", which is not a manifest hash
// (64 lowercase hexadecimal digits)".
Result<uri::ManifestUri> resolve_latest_revision(const remote::S3Remote& s3_remote,
                                                 const uri::ManifestUri& remote);

}  // namespace zelto::flow
