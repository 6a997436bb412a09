#pragma once
// Push: publishes the local commit of an installed package to its bucket. One request at a time,
// in this order: the files of new and changed rows (logical-path order), the Parquet manifest,
// the JSON Lines manifest, the timestamp tag; then one read of `latest`, and a write of `latest`
// only when the lineage's base is still the remote latest. Since `latest` is written last, a push
// that fails anywhere leaves `latest` naming a complete revision.
//
// The lineage comes back updated only when every step succeeded; the caller writes it to
// data.json. Nothing already written to the bucket or the cache is undone after a failure.
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"

namespace zelto::flow {

inline constexpr std::string_view kPushTarget = "zelto_core::flow::push";

// `manifest` is the installed manifest of the local commit; `target` the namespace to push to
// (none: the namespace of the lineage's remote). `root` is the data root: the manifest cache, the
// installed manifests and the build's temporary folder lie under it.
Result<lineage::PackageLineage> push(lineage::PackageLineage lineage, const manifest::Table& manifest,
                                     std::optional<Namespace> target, const std::filesystem::path& root,
                                     storage::LocalStorage& storage, const remote::S3Remote& remote);

// What of a push can stand on the package's entry as another command left it while the push ran
// (lineage::OnTopRule): `began` is the entry the push started from, `pushed` the one it made. The
// pushed remote, with the base and latest hashes the push gives, stands on an entry that is still
// at the remote and base the push began from and whose commit is the pushed one (files downloaded,
// the latest hash refreshed) or a later commit on top of it, whose `prev_hashes` lead back to the
// pushed commit; that later commit and the entry's files are kept. An entry already at the pushed
// remote and base (the same push recorded by another window) is kept as it is. Nothing stands on a
// pull, a reset or another push: none.
std::optional<lineage::PackageLineage> push_on_top(const lineage::PackageLineage& found,
                                                   const lineage::PackageLineage& began,
                                                   const lineage::PackageLineage& pushed);

// An instant as the push's log shows it: "2024-01-02 03:04:05 UTC", with the fraction of a second
// when there is one (3, 6 or 9 digits, the fewest that hold it): "2024-01-02 03:04:05.120 UTC".
std::string display_commit_time(UtcTime time);

}  // namespace zelto::flow
