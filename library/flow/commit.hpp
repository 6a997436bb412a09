#pragma once
// Commit: the changes that a status run found become a new local revision. Added and modified
// files are copied into the local object store, the new manifest (the installed rows with the
// changes applied, under a new header) is written as the installed manifest named by its top hash,
// and the lineage records the commit. Nothing goes to S3.
//
// Each file is hashed while it is copied (through a temporary file renamed into place), and the
// commit is refused when its content no longer has the size and hash that the status run saw: an
// object is never stored under a name its content does not have, and no row names content that is
// not there. A file whose object is already stored is hashed too, for the same reason. The file of
// every change key must lie inside the working folder (flow/safe_logical_path.hpp).
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "flow/status.hpp"
#include "storage/local.hpp"
#include "json/value.hpp"
#include "lineage/package.hpp"
#include "manifest/row.hpp"
#include "manifest/table.hpp"
#include "manifest/workflow.hpp"

namespace zelto::flow {

inline constexpr std::string_view kCommitTarget = "zelto_core::flow::commit";

Result<lineage::PackageLineage> commit(lineage::PackageLineage lineage, const std::filesystem::path& working_dir,
                                       const Namespace& ns, const std::string& message,
                                       std::optional<json::Value> user_meta,
                                       std::optional<manifest::Workflow> workflow,
                                       const InstalledPackageStatus& status, const manifest::Table& manifest,
                                       const std::filesystem::path& root, storage::LocalStorage& storage,
                                       const Clock& clock);

// Stores the working file of `change_key` as the object of `row`'s hash (unless it is there) and
// records it in the lineage's paths; gives the row to commit: name = the change key, place = the
// object's file: URL, the rest as in `row`.
Result<manifest::Row> copy_to_objects(const manifest::Row& row, const manifest::LogicalPath& change_key,
                                      lineage::PackageLineage& lineage, const std::filesystem::path& working_dir,
                                      const std::filesystem::path& root, storage::LocalStorage& storage);

// The header of a new revision: info {"message", "version": "v0", "workflow"}, and the user
// metadata with the top-level keys of an object sorted by their bytes.
manifest::Header commit_header(const std::string& message, std::optional<json::Value> user_meta,
                               const std::optional<manifest::Workflow>& workflow);

}  // namespace zelto::flow
