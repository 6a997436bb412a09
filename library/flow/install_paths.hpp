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
// (flow/object_store.hpp).
#include <filesystem>
#include <vector>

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

// "2024-01-02 03:04:05.123456789 UTC": how the working-copy flows show a file time.
std::string display_utc(UtcTime time);

}  // namespace zelto::flow
