#pragma once
// The steps that pull and reset to latest share once they know the revision they move to, in an
// order that keeps a failure from leaving the working folder half changed:
//   1. the new revision's manifest is cached and installed (debug "⏳ Caching remote manifest",
//      "⏳ Installing cached manifest");
//   2. the installed paths that it still lists are chosen (those it no longer lists are reported)
//      and their objects fetched into the object store, checked;
//   3. the swap is recorded (flow/pending_swap.hpp): from here on nothing needs the network;
//   4. every installed path leaves the working folder (debug "⏳ Uninstalling <n> paths"), the
//      lineage moves to the new revision (debug "⏳ Updating lineage hashes") and the chosen paths
//      come back from the store.
// Steps 1 and 2 touch only the data root's stores, so a server that fails there leaves the working
// folder and data.json as they were. The caller writes the lineage to data.json and then clears
// the record; a run that stops after step 3 is finished from the record by `finish_swap`.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "flow/pending_swap.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

// The logical paths of the lineage's installed paths, in path order.
std::vector<manifest::LogicalPath> installed_paths(const lineage::PackageLineage& lineage);

// Moves the package to `target` as described above and gives the lineage that the caller writes:
// `remote`, `base_hash` and `latest_hash` name the target, a reset's local commit is erased, and
// `paths` hold the reinstalled paths.
Result<lineage::PackageLineage> swap_to_revision(SwapFlow flow, lineage::PackageLineage lineage,
                                                 std::filesystem::path working_dir, Namespace ns,
                                                 uri::ManifestUri target, const std::filesystem::path& root,
                                                 storage::LocalStorage& storage, const remote::S3Remote& remote);

// Finishes the swap that `swap` records for `lineage`, the lineage it began from (the one still in
// data.json): the same steps, from the stores (the network only for what went missing from them
// since), without writing the record again. Every step may run again: a working file already
// swapped is swapped once more, one already removed is skipped.
Result<lineage::PackageLineage> finish_swap(const PendingSwap& swap, lineage::PackageLineage lineage,
                                            std::filesystem::path working_dir, const std::filesystem::path& root,
                                            storage::LocalStorage& storage, const remote::S3Remote& remote);

}  // namespace zelto::flow
