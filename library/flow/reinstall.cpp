#include "flow/reinstall.hpp"

#include "flow/browse.hpp"
#include "flow/install_paths.hpp"
#include "flow/pull.hpp"
#include "flow/reset_to_latest.hpp"
#include "flow/uninstall_paths.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {
namespace {

std::string_view target_of(SwapFlow flow) { return flow == SwapFlow::Pull ? kPullTarget : kResetToLatestTarget; }

// Steps 1 and 2: the manifest, the paths to reinstall and their objects, all into the stores.
struct Fetched {
  manifest::Table manifest;
  std::vector<manifest::LogicalPath> collected;  // the installed paths, in path order
  std::vector<manifest::LogicalPath> reinstall;  // those the new manifest still lists
};

Result<Fetched> fetch_revision(SwapFlow flow, const lineage::PackageLineage& lineage, const Namespace& ns,
                               const uri::ManifestUri& target, const std::filesystem::path& root,
                               storage::LocalStorage& storage, const remote::S3Remote& remote) {
  const std::string_view log_target = target_of(flow);
  log::debug(log_target, "⏳ Caching remote manifest");
  manifest::Table table = ZELTO_TRY(browse(root, storage, remote, target));

  log::debug(log_target, "⏳ Installing cached manifest");
  uri::ManifestUri installed = target;
  installed.namespace_ = ns;
  ZELTO_TRY_VOID(paths::install_cached_manifest(storage, root, installed));
  if (flow == SwapFlow::Reset) log::debug(log_target, "✔️ Manifest installed successfully");

  std::vector<manifest::LogicalPath> collected = installed_paths(lineage);
  log::debug(log_target, "⏳ Checking which paths to reinstall");
  std::vector<manifest::LogicalPath> reinstall;
  for (const auto& path : collected) {
    if (table.contains_record(path)) {
      log::debug(log_target, "✔️ Will reinstall path: {}", path.display());
      reinstall.push_back(path);
    } else if (flow == SwapFlow::Pull) {
      log::warn(log_target, "❌ Path no longer exists in manifest: {}", path.display());
    } else {
      log::debug(log_target, "ℹ️ Path no longer exists in manifest: {}", path.display());
    }
  }
  ZELTO_TRY_VOID(fetch_objects(table, reinstall, root, storage, remote, target.catalog));
  return Fetched{std::move(table), std::move(collected), std::move(reinstall)};
}

// Step 4: the working files, from the stores.
Result<lineage::PackageLineage> swap_files(SwapFlow flow, lineage::PackageLineage lineage,
                                           std::filesystem::path working_dir, Namespace ns,
                                           const uri::ManifestUri& target, const Fetched& fetched,
                                           const std::filesystem::path& root, storage::LocalStorage& storage,
                                           const remote::S3Remote& remote) {
  const std::string_view log_target = target_of(flow);
  log::debug(log_target, "⏳ Uninstalling {} paths", fetched.collected.size());
  lineage = ZELTO_TRY(uninstall_paths(std::move(lineage), working_dir, fetched.collected, storage));

  log::debug(log_target, "⏳ Updating lineage hashes");
  lineage.remote = target;
  lineage.base_hash = target.hash;
  lineage.latest_hash = target.hash;
  if (flow == SwapFlow::Reset) {
    log::debug(log_target, "✔️ Updated lineage to latest hash: {}", target.hash);
    if (lineage.commit) {
      // The commit's manifest and objects stay in the data root's stores; only the lineage forgets it.
      log::debug(log_target, "⏳ Erasing local commit {}", lineage.commit->hash);
      lineage.commit.reset();
    }
  }

  log::info(log_target, "⏳ Reinstalling {} paths", fetched.reinstall.size());
  return install_paths(std::move(lineage), std::move(working_dir), std::move(ns), fetched.manifest, root, storage,
                       remote, fetched.reinstall);
}

}  // namespace

std::vector<manifest::LogicalPath> installed_paths(const lineage::PackageLineage& lineage) {
  std::vector<manifest::LogicalPath> out;
  out.reserve(lineage.paths.size());
  for (const auto& [path, state] : lineage.paths) out.push_back(path);
  return out;
}

Result<lineage::PackageLineage> swap_to_revision(SwapFlow flow, lineage::PackageLineage lineage,
                                                 std::filesystem::path working_dir, Namespace ns,
                                                 uri::ManifestUri target, const std::filesystem::path& root,
                                                 storage::LocalStorage& storage, const remote::S3Remote& remote) {
  const Fetched fetched = ZELTO_TRY(fetch_revision(flow, lineage, ns, target, root, storage, remote));
  // Step 3: from here a stop leaves half-swapped files, which the record lets the next run finish.
  ZELTO_TRY_VOID(write_pending_swap(storage, root, PendingSwap::begin(flow, ns, lineage, target)));
  return swap_files(flow, std::move(lineage), std::move(working_dir), std::move(ns), target, fetched, root, storage,
                    remote);
}

Result<lineage::PackageLineage> finish_swap(const PendingSwap& swap, lineage::PackageLineage lineage,
                                            std::filesystem::path working_dir, const std::filesystem::path& root,
                                            storage::LocalStorage& storage, const remote::S3Remote& remote) {
  const std::string_view log_target = target_of(swap.flow);
  log::info(log_target, "⏳ Finishing the interrupted {} of package {} to {}", swap_flow_name(swap.flow),
            swap.namespace_.to_string(), swap.target.display_short());
  const Fetched fetched = ZELTO_TRY(fetch_revision(swap.flow, lineage, swap.namespace_, swap.target, root, storage, remote));
  lineage = ZELTO_TRY(swap_files(swap.flow, std::move(lineage), std::move(working_dir), swap.namespace_, swap.target,
                                 fetched, root, storage, remote));
  log::info(log_target, "✔️ Finished the interrupted {} of package {}", swap_flow_name(swap.flow),
            swap.namespace_.to_string());
  return lineage;
}

}  // namespace zelto::flow
