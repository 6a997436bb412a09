#pragma once
// Reset to latest: moves an installed package onto the revision that the remote `latest` tag
// names, discarding uncommitted changes of its installed files and any local commit. The latest
// manifest is cached and installed and the objects of the paths that it still lists are fetched;
// then every installed path leaves the working folder, the lineage points at the latest revision
// (its commit erased), and those paths are installed again from the store (flow/reinstall.hpp). A pending commit is reset even when `remote` already names the latest revision; the
// commit's manifest and objects stay in the data root's stores.
//
// The tag is read once, before anything changes; a body that is not a manifest hash fails there
// (flow/latest_tag.hpp). A server that fails while the manifest or an object is fetched leaves
// everything as it was. A stop once the working files are being swapped leaves the swap record,
// from which the next operation on the package finishes the reset. The caller writes the lineage,
// then clears the record.
#include <filesystem>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"

namespace zelto::flow {

inline constexpr std::string_view kResetToLatestTarget = "zelto_core::flow::reset_to_latest";

// `manifest` is the installed manifest of the package's current revision, as the caller read it;
// the files always come back from the latest revision's manifest, so the reset does not need it.
Result<lineage::PackageLineage> reset_to_latest(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                Namespace ns, const manifest::Table& manifest,
                                                const std::filesystem::path& root, storage::LocalStorage& storage,
                                                const remote::S3Remote& remote);

}  // namespace zelto::flow
