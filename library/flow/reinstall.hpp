#pragma once
// The last step of pull and reset to latest: the paths that were installed before come back from
// the new manifest, those it no longer lists are reported and left out.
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

namespace zelto::flow {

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
