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
// (flow/object_store.hpp). Each folder it writes into (the object store, a working copy's folder)
// is first swept of the temporary files that a killed earlier run left there
// (flow/temporary_sweep.hpp).
#include <filesystem>
#include <optional>
#include <vector>

#include "core/host.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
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

// Makes sure that the object store holds the content of each of `logical_paths`' rows in
// `manifest` (a path without a row is skipped): a missing object is downloaded, checked, through
// the credentials of `catalog`; a stored one is read and checked, and fetched again when it does
// not hold the row's content. Touches nothing outside the store, so a flow that must not leave
// the working folder half changed fetches everything with it before it changes anything there.
Result<void> fetch_objects(const manifest::Table& manifest, const std::vector<manifest::LogicalPath>& logical_paths,
                           const std::filesystem::path& root, storage::LocalStorage& storage,
                           const remote::S3Remote& remote, const std::optional<Host>& catalog);

// "2024-01-02 03:04:05.123456789 UTC": how the working-copy flows show a file time.
std::string display_utc(UtcTime time);

}  // namespace zelto::flow
