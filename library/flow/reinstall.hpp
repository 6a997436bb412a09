#pragma once
// The steps that pull and reset to latest share once they know the revision they move to: the
// installed paths leave the working folder, the new revision's manifest is cached and installed,
// and the paths that were installed before come back from it (those it no longer lists are
// reported and left out).
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

// The logical paths of the lineage's installed paths, in path order.
std::vector<manifest::LogicalPath> installed_paths(const lineage::PackageLineage& lineage);

struct LeftRevision {
  lineage::PackageLineage lineage;
  std::vector<manifest::LogicalPath> uninstalled;  // the paths that were installed, in path order
};
// Every installed path leaves the working folder (debug "⏳ Uninstalling <n> paths"), then the
// lineage's remote, base and latest hash move to `target` (debug "⏳ Updating lineage hashes").
Result<LeftRevision> leave_installed_revision(lineage::PackageLineage lineage, const std::filesystem::path& working_dir,
                                              const uri::ManifestUri& target, storage::LocalStorage& storage,
                                              std::string_view log_target);

// The manifest of `target` is cached (debug "⏳ Caching remote manifest") and installed for `ns`
// (debug "⏳ Installing cached manifest"). Returns the cached manifest.
Result<manifest::Table> install_revision_manifest(const uri::ManifestUri& target, const Namespace& ns,
                                                  const std::filesystem::path& root,
                                                  storage::LocalStorage& storage,
                                                  const remote::S3Remote& remote, std::string_view log_target);

// How a flow reports a path that the new manifest no longer lists: its level and its mark
// ("❌ " or "ℹ️ "), before "Path no longer exists in manifest: <path>".
struct MissingPathReport {
  log::Level level;
  std::string_view mark;
};

Result<lineage::PackageLineage> reinstall_listed_paths(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                       Namespace ns, const manifest::Table& manifest,
                                                       const std::filesystem::path& root,
                                                       storage::LocalStorage& storage,
                                                       const remote::S3Remote& remote,
                                                       const std::vector<manifest::LogicalPath>& installed,
                                                       std::string_view target, MissingPathReport missing);

}  // namespace zelto::flow
