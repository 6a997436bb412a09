#pragma once
// Reset to latest: moves an installed package onto the revision that the remote `latest` tag
// names, discarding uncommitted changes of its installed files and any local commit: the installed
// paths that the latest revision still lists get its content, the others leave the working folder,
// and the lineage points at the latest revision (its commit erased), with the files swapped as
// flow/reinstall.hpp says. A pending commit is reset even when `remote` already names the latest
// revision; the commit's manifest and objects stay in the data root's stores.
//
// The tag is read once, before anything changes; a body that is not a manifest hash fails there
// (flow/latest_tag.hpp). A server that fails, a full disk or a working file in the way leaves
// everything as it was; a reset that is killed is finished when the package is next opened. The
// reset writes the lineage to data.json itself, also when the package was at latest already.
#include <filesystem>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/lineage.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"

namespace zelto::flow {

inline constexpr std::string_view kResetToLatestTarget = "zelto_core::flow::reset_to_latest";

// `manifest` is the installed manifest of the package's current revision, as the caller read it
// (a working file that the latest revision keeps is hashed as its row is); `io` names the
// package's entry of data.json. Gives the lineage written there; `notes` gets what the user must be
// told beyond the success (flow/reinstall.hpp).
Result<lineage::PackageLineage> reset_to_latest(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                Namespace ns, const manifest::Table& manifest,
                                                const std::filesystem::path& root, storage::LocalStorage& storage,
                                                const remote::S3Remote& remote, const lineage::PackageLineageIo& io,
                                                std::vector<std::string>* notes = nullptr);

}  // namespace zelto::flow
