#pragma once
// Install paths: chosen files of an installed package, from the local object store (downloaded
// into it first when missing) into the working folder, recorded in the lineage's paths; then the
// installed manifest is rewritten with the installed rows' places as file: URLs of their objects.
//
// Safety: every requested path and the name of its manifest row must be a safe relative path
// (flow/safe_logical_path.hpp), checked for all paths before anything is downloaded or copied; a
// download reaches the object store only through a temporary file whose size and hash are the
// row's, and a working copy is made only of bytes that are the row's content, hashed with the
// row's own hash kind on the way out of the store; a stored object that is not (damaged, or stored
// for a row of the other kind with the same digest) is fetched again and replaced
// (flow/object_store.hpp). The object store is first swept of the temporary files that a killed
// earlier run left there (flow/temporary_sweep.hpp); a working folder is never swept, as files there
// named like temporaries may be anyone's: the names of the copies are noted before the first one is
// made (flow/working_temporaries.hpp), so that what a killed run leaves there is known to be ours.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/host.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "flow/temporary_sweep.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/path.hpp"
#include "manifest/table.hpp"

namespace zelto::flow {

inline constexpr std::string_view kInstallPathsTarget = "zelto_core::flow::install_paths";

Result<lineage::PackageLineage> install_paths(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                              Namespace ns, const manifest::Table& manifest,
                                              const std::filesystem::path& root, storage::LocalStorage& storage,
                                              const remote::S3Remote& remote,
                                              const std::vector<manifest::LogicalPath>& logical_paths);

// A checked copy of `row`'s content in the temporary file `temporary` beside `destination` (a name
// of `storage::temporary_path_for(destination)` that the caller chose and noted; the folder must
// exist), not yet in place: from the object store, where a missing object is first downloaded,
// checked, through the credentials of `catalog`, and a stored one that does not hold the row's
// content is fetched again and replaced. Each stored object is read once, on its way into the copy.
// The objects folder is swept first (`sweep`) and left to `syncs` to flush; the destination's is
// not swept. InstallPath when even a fresh download does not give the row's content.
Result<storage::PendingFile> copy_row_beside(storage::LocalStorage& storage, storage::FolderSyncs& syncs,
                                             TemporarySweep& sweep, const remote::S3Remote& remote,
                                             const std::optional<Host>& catalog, const std::filesystem::path& root,
                                             const manifest::Row& row, const std::filesystem::path& destination,
                                             const std::filesystem::path& temporary);

// Downloads `row`'s object into the store, checked, unless the store has it: a `copy_row_beside`
// after it makes no request while the object stays. For work that must not wait on the network
// while it holds a lock.
Result<void> store_row_object(storage::LocalStorage& storage, storage::FolderSyncs& syncs, TemporarySweep& sweep,
                              const remote::S3Remote& remote, const std::optional<Host>& catalog,
                              const std::filesystem::path& root, const manifest::Row& row);

// Rewrites the package's installed manifest of `manifest`'s revision, with the rows of `installed`
// placed at file: URLs of their objects in the store (what the working copy was made from).
Result<void> install_manifest_with_local_places(const manifest::Table& manifest,
                                                const std::vector<manifest::LogicalPath>& installed,
                                                const Namespace& ns, const std::filesystem::path& root,
                                                storage::LocalStorage& storage);

// "2024-01-02 03:04:05.123456789 UTC": how the working-copy flows show a file time.
std::string display_utc(UtcTime time);

}  // namespace zelto::flow
