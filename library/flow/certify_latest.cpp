/*
 * Uploads a `latest` tag for a revision and updates the lineage to match. It also decides how that
 * certification applies on top of a lineage entry that another command changed meanwhile.
 */
#include "flow/certify_latest.hpp"

#include "core/log.hpp"
#include "remote/manifest_objects.hpp"

namespace zelto::flow {

Result<lineage::PackageLineage> certify_latest(lineage::PackageLineage lineage, uri::ManifestUri revision,
                                               const remote::S3Remote& remote) {
  // The display text is taken before the revision is moved into the lineage, because the final log
  // line still needs it.
  const std::string shown = revision.display_short();
  log::info(kCertifyLatestTarget, "⏳ Certifying manifest {} as latest", shown);
  const auto tag = uri::NamedPackageTag::latest(uri::S3PackageHandle::from_manifest_uri_ref(revision));
  // The upload comes first; if it fails, the function returns before the lineage is changed.
  ZELTO_TRY_VOID(remote::upload_tag(remote, revision, tag));
  lineage.set_hashes_from(std::move(revision));
  log::info(kCertifyLatestTarget, "✔️ Successfully certified manifest {} as latest", shown);
  return lineage;
}

std::optional<lineage::PackageLineage> certify_on_top(const lineage::PackageLineage& found,
                                                      const lineage::PackageLineage& began,
                                                      const lineage::PackageLineage& certified) {
  // A different remote means the entry was pulled, reset or pushed elsewhere, so the certification
  // does not apply.
  if (found.remote != began.remote) return std::nullopt;
  lineage::PackageLineage out = found;
  // Only the two hashes come from the certified lineage; the found entry's commit, paths and
  // remote stay as they are.
  out.base_hash = certified.base_hash;
  out.latest_hash = certified.latest_hash;
  return out;
}

}  // namespace zelto::flow
