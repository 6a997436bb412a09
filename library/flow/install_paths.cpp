#include "flow/install_paths.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <unordered_set>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "flow/object_store.hpp"
#include "flow/safe_logical_path.hpp"
#include "flow/temporary_sweep.hpp"
#include "flow/working_temporaries.hpp"
#include "manifest_io/build.hpp"
#include "paths/paths.hpp"
#include "uri/s3.hpp"
#include "uri/file_url.hpp"
#include "uri/url.hpp"

namespace zelto::flow {
namespace {

using manifest::LogicalPath;
using manifest::Row;

// Downloads the row's object into the store, checked against the row's size and hash.
Result<void> download_object(storage::LocalStorage& storage, storage::FolderSyncs& syncs,
                             const remote::S3Remote& remote, const std::optional<Host>& catalog, const Row& row,
                             const std::filesystem::path& object) {
  const auto address = ZELTO_TRY(uri::S3Uri::from_str(row.place));
  auto [stream, served] = ZELTO_TRY(remote::get_object_stream(remote, catalog, address));
  (void)served;  // the version the reply names is not used
  remote::BodyReader body(std::move(stream));
  return store_checked_object(storage, object, body, row.size, row.hash, ErrorKind::InstallPath,
                              fmt::format("the object downloaded for {} does not match its manifest entry", row.name.debug()),
                              &syncs);
}

// Downloads the row's object unless the store has it; true when it was there already.
Result<bool> ensure_object(storage::LocalStorage& storage, storage::FolderSyncs& syncs, TemporarySweep& sweep,
                           const remote::S3Remote& remote, const std::optional<Host>& catalog, const Row& row,
                           const std::filesystem::path& object) {
  if (storage.exists(object)) {
    log::debug(kInstallPathsTarget, "✔️ Object already in cache: {}", object.string());
    return true;
  }
  ZELTO_TRY_VOID(storage.create_dir_all(object.parent_path()));
  sweep.folder_of(object);
  ZELTO_TRY_VOID(download_object(storage, syncs, remote, catalog, row, object));
  log::debug(kInstallPathsTarget, "✔️ Cached object: {}", object.string());
  return false;
}

Result<std::string> local_place(const std::filesystem::path& root, const Row& row) {
  const auto object = ZELTO_TRY(paths::object_path(root, row.hash.digest()));
  auto url = uri::file_url_from_path(object);
  if (!url) {
    return fail(Error::text(ErrorKind::InstallPath,
                            fmt::format("Failed to create URL from {}", debug_quote(object.string()))));
  }
  std::string place = url->to_string();
  log::debug(kInstallPathsTarget, "✔️ Path {} converted to a `place` {}", object.string(), place);
  return place;
}

}  // namespace

Result<storage::PendingFile> copy_row_beside(storage::LocalStorage& storage, storage::FolderSyncs& syncs,
                                             TemporarySweep& sweep, const remote::S3Remote& remote,
                                             const std::optional<Host>& catalog, const std::filesystem::path& root,
                                             const Row& row, const std::filesystem::path& destination,
                                             const std::filesystem::path& temporary) {
  const auto object = ZELTO_TRY(paths::object_path(root, row.hash.digest()));
  const bool cached = ZELTO_TRY(ensure_object(storage, syncs, sweep, remote, catalog, row, object));
  // The copy is checked against the row on its way out of the store; a stored object that does
  // not hold the row's content is fetched again, replacing it. A copy that fails its check is
  // removed, so the second one takes the same name.
  auto copy = ZELTO_TRY(checked_copy_of_object(storage, object, destination, temporary, row.size, row.hash));
  if (!copy && cached) {
    log::warn(kInstallPathsTarget, "❌ Object {} does not hold the content of {}: fetching it again", object.string(),
              row.name.display());
    ZELTO_TRY_VOID(download_object(storage, syncs, remote, catalog, row, object));
    copy = ZELTO_TRY(checked_copy_of_object(storage, object, destination, temporary, row.size, row.hash));
  }
  if (!copy) {
    return fail(Error::text(ErrorKind::InstallPath,
                            fmt::format("the stored object {} does not hold the content of {}",
                                        debug_quote(object.string()), row.name.debug())));
  }
  return std::move(*copy);
}

Result<void> store_row_object(storage::LocalStorage& storage, storage::FolderSyncs& syncs, TemporarySweep& sweep,
                              const remote::S3Remote& remote, const std::optional<Host>& catalog,
                              const std::filesystem::path& root, const Row& row) {
  const auto object = ZELTO_TRY(paths::object_path(root, row.hash.digest()));
  // Whether it was there already does not matter here: only that it is now.
  (void)ZELTO_TRY(ensure_object(storage, syncs, sweep, remote, catalog, row, object));
  return {};
}

Result<void> install_manifest_with_local_places(const manifest::Table& manifest,
                                                const std::vector<LogicalPath>& installed, const Namespace& ns,
                                                const std::filesystem::path& root, storage::LocalStorage& storage) {
  log::debug(kInstallPathsTarget, "⏳ Building manifest with installed rows");
  const std::unordered_set<LogicalPath> local(installed.begin(), installed.end());
  std::vector<Row> rows;
  auto records = manifest.records();
  while (auto batch = records.next()) {
    for (auto& item : *batch) {
      if (!item) return fail(std::move(item).error());
      if (local.contains(item->name)) item->place = ZELTO_TRY(local_place(root, *item));
      rows.push_back(std::move(*item));
    }
  }
  const auto destination = ZELTO_TRY(paths::installed_manifests_dir(root, ns));
  ZELTO_TRY(manifest_io::build_manifest(storage, root, destination, manifest.header(),
                                         manifest::RowStream::from_rows(std::move(rows))));
  return {};
}

std::string display_utc(UtcTime time) {
  const auto [ymd, in_day] = split_day(time);
  const std::int64_t secs = in_day / 1'000'000'000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} UTC", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60,
                     secs % 60, in_day % 1'000'000'000);
}

Result<lineage::PackageLineage> install_paths(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                              Namespace ns, const manifest::Table& manifest,
                                              const std::filesystem::path& root, storage::LocalStorage& storage,
                                              const remote::S3Remote& remote,
                                              const std::vector<LogicalPath>& logical_paths) {
  if (logical_paths.empty()) {
    log::info(kInstallPathsTarget, "No paths to install");
    return lineage;
  }
  log::info(kInstallPathsTarget, "⏳ Installing {} paths for package {}", logical_paths.size(), ns.to_string());

  log::debug(kInstallPathsTarget, "🔍 Checking for already installed paths");
  std::unordered_set<LogicalPath> installed;
  for (const auto& [path, state] : lineage.paths) installed.insert(path);
  for (const auto& path : logical_paths) {
    if (installed.contains(path)) {
      log::debug(kInstallPathsTarget, "❌ Found paths that are already installed");
      return fail(Error::text(ErrorKind::InstallPath, "some paths are already installed"));
    }
  }
  // No file may land outside the working folder: every path, and the row name it finds, is checked
  // before the first download or copy. The temporary name of every copy is noted before the first
  // one is made: what a killed run leaves in the working folder is then known to be ours, and
  // removed when the package opens next.
  std::vector<std::filesystem::path> temporaries;
  for (const auto& path : logical_paths) {
    ZELTO_TRY(working_file_path(storage, working_dir, path, ErrorKind::InstallPath));
    if (auto row = manifest.get_record(path)) {
      const auto copy = ZELTO_TRY(working_file_path(storage, working_dir, row->name, ErrorKind::InstallPath));
      temporaries.push_back(storage::temporary_path_for(copy));
    }
  }
  const auto note = ZELTO_TRY(TemporariesNote::begin(storage, root, ns, working_dir, temporaries));

  // Each object and copy is flushed before it is renamed into place; the folders they land in
  // are flushed once, after the last path and before the caller records them in data.json.
  storage::FolderSyncs syncs(storage);
  TemporarySweep sweep(storage, kInstallPathsTarget);
  std::vector<LogicalPath> installed_rows;
  for (std::size_t i = 0; const auto& path : logical_paths) {
    auto row = manifest.get_record(path);
    if (!row) return fail(Error::text(ErrorKind::Table, fmt::format("path {} not found", path.debug())));

    const auto copy = ZELTO_TRY(working_file_path(storage, working_dir, row->name, ErrorKind::InstallPath));
    ZELTO_TRY_VOID(storage.create_dir_all(copy.parent_path()));
    auto pending = ZELTO_TRY(
        copy_row_beside(storage, syncs, sweep, remote, lineage.remote.catalog, root, *row, copy, temporaries[i++]));
    ZELTO_TRY_VOID(pending.commit(syncs));
    installed_rows.push_back(row->name);
    const UtcTime modified = ZELTO_TRY(storage.modified(copy));
    log::debug(kInstallPathsTarget, "✔️ Created mutable copy at {} for {}", display_utc(modified), copy.string());

    // Stored under the row's name as the manifest writes it.
    lineage.paths.erase(row->name);
    lineage.paths.emplace(row->name, lineage::PathState{modified, row->hash});
    log::debug(kInstallPathsTarget, "✔️ Added {}  to lineage paths ", row->name.display());
  }

  ZELTO_TRY_VOID(syncs.sync());
  ZELTO_TRY_VOID(install_manifest_with_local_places(manifest, installed_rows, ns, root, storage));
  log::info(kInstallPathsTarget, "✔️ Successfully installed {} paths", logical_paths.size());
  return lineage;
}

}  // namespace zelto::flow
