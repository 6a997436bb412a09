#pragma once
// The record of a pull or reset that is swapping a package's working files.
//
// Pull and reset fetch everything they need (the target revision's manifest and the objects of
// every path they will reinstall) before they touch a working file, so a server that fails leaves
// the package as it was. From the first working file on they cannot fail for want of the network,
// but the process can still be killed or a disk write fail. Before that first file, they write this
// record under the data root (`paths::pending_swap_path`); the caller removes it once it has
// written the new lineage to data.json. A record that is still there names a swap that did not
// finish: the next operation on the package finishes it from the stores (`finish_swap`), and until
// then the status of the working folder leaves the half-swapped files out, since they are not the
// user's changes. data.json keeps its form: other programs read it.
//
// The file, pretty JSON: {"flow": "pull" or "reset", "namespace": "prefix/name", "target": the
// revision moved to (as data.json writes `remote`), "began_from": {"remote": hash, "base_hash":
// hash, "commit": hash or null}} (what the lineage held when the swap began).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "lineage/package.hpp"
#include "remote/s3.hpp"
#include "flow/status.hpp"
#include "storage/local.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

enum class SwapFlow : std::uint8_t { Pull, Reset };

struct PendingSwap {
  SwapFlow flow = SwapFlow::Pull;
  Namespace namespace_;
  uri::ManifestUri target;
  // The lineage's when the swap began. Not `latest_hash`: a status run refreshes it meanwhile.
  std::string remote_hash;
  std::string base_hash;
  std::optional<std::string> commit_hash;

  static PendingSwap begin(SwapFlow flow, const Namespace& ns, const lineage::PackageLineage& lineage,
                           uri::ManifestUri target);
  // `lineage` is still the one the swap began from: its working files are half swapped.
  bool began_from(const lineage::PackageLineage& lineage) const;
  // `lineage` is the one the swap ends in: it was written, only the record was left.
  bool ended_in(const lineage::PackageLineage& lineage) const;

  bool operator==(const PendingSwap&) const = default;
};

// "pull" or "reset".
std::string_view swap_flow_name(SwapFlow flow);

// None when the package has no record (a namespace that names no safe file has none). A record
// that cannot be read is Json (its file is left).
Result<std::optional<PendingSwap>> read_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                                     const Namespace& ns);
// Written in one step (temporary file, flush, rename), its folder made when missing.
Result<void> write_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                const PendingSwap& swap);
// Removes the record; none is no failure.
Result<void> clear_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                const Namespace& ns);

// Leaves out of `status` the changes of the installed paths of `lineage` (those the swap was
// moving) when `lineage` is still the one the swap began from; the other changes stay.
void leave_out_swapped_files(InstalledPackageStatus& status, const lineage::PackageLineage& lineage,
                             const PendingSwap& swap);

}  // namespace zelto::flow
