#pragma once
// Pull: brings a clean package that is behind its remote up to the remote's latest revision.
//
// Refused, before anything is touched, for pending changes, a pending commit, a diverged lineage
// and a lineage that is already up to date (in that order; each an ERROR line and `Package`).
// Then the `latest` tag is read once and that one revision is installed: the lineage's remote,
// base and latest hashes, the cached and installed manifest and the reinstalled files all follow
// the hash it named, even when `latest` moves again while the pull runs. The files are swapped as
// flow/reinstall.hpp says: a server that fails, a full disk, a tag whose body is not a manifest
// hash (flow/latest_tag.hpp) or a working file in the way leaves everything as it was, and a pull
// that is killed is finished when the package is next opened. The pull writes the new lineage to
// data.json itself, as part of the swap; a refused pull writes nothing.
#include <filesystem>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "flow/status.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/lineage.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"

namespace zelto::flow {

inline constexpr std::string_view kPullTarget = "zelto_core::flow::pull";

// `lineage` and `status` as flow::status returned them; `manifest` is the installed manifest that
// the caller read for that status run, whose rows the working files were found to hold; `io` names
// the package's entry of data.json. Gives the lineage written there; `notes` gets what the user
// must be told beyond the success (flow/reinstall.hpp).
Result<lineage::PackageLineage> pull(lineage::PackageLineage lineage, InstalledPackageStatus status,
                                     std::filesystem::path working_dir, Namespace ns,
                                     const manifest::Table& manifest, const std::filesystem::path& root,
                                     storage::LocalStorage& storage, const remote::S3Remote& remote,
                                     const lineage::PackageLineageIo& io, std::vector<std::string>* notes = nullptr);

}  // namespace zelto::flow
