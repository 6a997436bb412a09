#pragma once
// Certify latest: makes one revision the package's remote `latest`. Writes the tag object
// ".zelto/named_packages/<prefix>/<name>/latest" (body: the revision's hash, byte for byte) and
// records in the lineage that the base and the known remote latest are that revision.
//
// Nothing is checked first: the current `latest` is not read and the revision's manifest is not
// looked for. A failed tag upload is returned unchanged and the caller keeps its stored lineage.
#include <optional>

#include "core/result.hpp"
#include "remote/s3.hpp"
#include "lineage/package.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

inline constexpr std::string_view kCertifyLatestTarget = "zelto_core::flow::certify_latest";

// The lineage with `latest_hash` and `base_hash` set to the revision's hash; `remote`, `commit`
// and `paths` are kept. The revision's catalog host selects the S3 client.
Result<lineage::PackageLineage> certify_latest(lineage::PackageLineage lineage, uri::ManifestUri revision,
                                               const remote::S3Remote& remote);

// What of a certification can stand on the package's entry as another command left it meanwhile
// (lineage::OnTopRule): its only change, the base and latest hashes set to the certified revision,
// stands on any entry whose remote is still the revision that `began` named, whatever its commit
// and files; that entry is kept with those two hashes. On an entry pulled, reset or pushed to
// another revision: none.
std::optional<lineage::PackageLineage> certify_on_top(const lineage::PackageLineage& found,
                                                      const lineage::PackageLineage& began,
                                                      const lineage::PackageLineage& certified);

}  // namespace zelto::flow
