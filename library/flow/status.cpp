#include "flow/status.hpp"

#include <cerrno>
#include <deque>
#include <set>
#include <unordered_map>
#include <vector>

#include "checksum/checksum.hpp"
#include "core/debug.hpp"
#include "core/log.hpp"
#include "flow/object_store.hpp"
#include "flow/safe_logical_path.hpp"

namespace zelto::flow {
namespace {

using manifest::LogicalPath;
using manifest::Row;
using status::Change;
using status::PathStatus;

// One entry found by the walk. Files are named, not held open.
struct Located {
  PathStatus::Kind kind;
  std::string path;               // relative to the working folder; the full path for UnSupported
  std::filesystem::path full;     // where to open it (Tracked, NotTracked, New)
  std::optional<Row> row;         // Tracked, NotTracked, Removed
};

std::string render(const std::vector<Located>& located) {
  std::string out = "[";
  for (const auto& entry : located) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("({}, {})", debug_quote(entry.path), status::path_status_kind_name(entry.kind));
  }
  return out + "]";
}

std::optional<std::string> relative_to(const std::filesystem::path& full, const std::filesystem::path& base) {
  const std::string f = full.string();
  std::string b = base.string();
  if (!b.empty() && b.back() != '/') b += '/';
  if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0) return std::nullopt;
  return f.substr(b.size());
}

// The file opened again for fingerprinting; none when it is gone. `not_regular` tells that it is
// no longer a regular file (also none), which the caller warns about.
Result<std::unique_ptr<storage::ReadableFile>> reopen(storage::LocalStorage& storage, const Located& entry,
                                                      bool& not_regular) {
  auto meta = storage.metadata(entry.full);
  if (!meta) {
    if (meta.error().os_error() == ENOENT) return std::unique_ptr<storage::ReadableFile>();
    return fail(std::move(meta).error());
  }
  if (meta->type != std::filesystem::file_type::regular) {
    not_regular = true;
    return std::unique_ptr<storage::ReadableFile>();
  }
  auto file = storage.open_file(entry.full);
  if (!file && file.error().os_error() == ENOENT) return std::unique_ptr<storage::ReadableFile>();
  return file;
}

}  // namespace

Result<std::optional<std::pair<std::uint64_t, checksum::Multihash>>> hash_file(
    std::unique_ptr<storage::ReadableFile> file, const checksum::Multihash& expected, WorkPool& pool) {
  const std::uint64_t length = ZELTO_TRY(file->size());
  if (expected.code() == checksum::kSha256ChunkedCode) {
    checksum::Multihash hash = ZELTO_TRY(checksum::hash_open_file_sha256_chunked(*file, length, pool));
    if (hash == expected) return std::nullopt;
    return std::make_pair(length, std::move(hash));
  }
  // A plain SHA-256 row is compared by its own kind, but a changed file is reported with the
  // chunked hash: that is the hash its upload reports, so the pushed manifest matches the commit.
  // Both come out of one read.
  checksum::Sha256 plain = ZELTO_TRY(checksum::Sha256::create());
  checksum::Multihash chunked = ZELTO_TRY(checksum::hash_open_file_sha256_chunked(*file, length, pool, &plain));
  const checksum::Sha256Digest digest = ZELTO_TRY(plain.finish());
  auto plain_hash = checksum::Multihash::wrap(checksum::kSha256Code, digest);
  if (plain_hash && *plain_hash == expected) return std::nullopt;
  return std::make_pair(length, std::move(chunked));
}

namespace {

using TrackedRows = std::unordered_map<LogicalPath, Row>;

// The manifest row of every path the lineage has installed. An unsafe path, or one the manifest
// lacks, fails the run before the folder is touched.
Result<TrackedRows> tracked_rows(const lineage::PackageLineage& lineage, const manifest::Table& manifest) {
  log::debug(kStatusTarget, "⏳ Collecting paths from lineage");
  TrackedRows tracked;
  for (const auto& [path, state] : lineage.paths) {
    log::debug(kStatusTarget, "🔍 Checking manifest for path: {}", path.display());
    if (!is_safe_logical_path(path.text())) return fail(unsafe_logical_path_error(ErrorKind::ManifestPath, path));
    auto row = manifest.get_record(path);
    if (!row) {
      return fail(Error::text(ErrorKind::ManifestPath,
                              fmt::format("path {} not found in installed manifest", path.display())));
    }
    tracked.emplace(path, std::move(*row));
  }
  log::debug(kStatusTarget, "✔️ Found {} paths in lineage", tracked.size());
  return tracked;
}

// Classifies one regular file found by the walk against the tracked rows (taking its row out of
// them) and the manifest.
Result<Located> locate_file(storage::LocalStorage& storage, const std::filesystem::path& working_dir,
                            const manifest::Table& manifest, TrackedRows& tracked, std::filesystem::path full) {
  // Only that it can be opened is checked now; it is opened again to be hashed.
  ZELTO_TRY(storage.open_file(full));
  auto relative = relative_to(full, working_dir);
  if (!relative) return fail(Error::path_prefix_not_found());
  if (auto found = tracked.find(LogicalPath(*relative)); found != tracked.end()) {
    Located entry{PathStatus::Kind::Tracked, *relative, std::move(full), std::move(found->second)};
    tracked.erase(found);
    return entry;
  }
  if (auto row = manifest.get_record(LogicalPath(*relative))) {
    return Located{PathStatus::Kind::NotTracked, *relative, std::move(full), std::move(row)};
  }
  return Located{PathStatus::Kind::New, *relative, std::move(full), std::nullopt};
}

// Walks the working folder breadth first. A folder that cannot be listed is warned about and
// skipped; a failure while listing one fails the run. The tracked paths that the walk did not
// meet come last, as removed.
Result<std::vector<Located>> walk_working_folder(storage::LocalStorage& storage,
                                                 const std::filesystem::path& working_dir,
                                                 const manifest::Table& manifest, TrackedRows tracked,
                                                 const std::set<std::filesystem::path>& ours) {
  std::vector<Located> located;
  std::deque<std::filesystem::path> queue{working_dir};
  while (!queue.empty()) {
    const std::filesystem::path dir = std::move(queue.front());
    queue.pop_front();
    auto listing = storage.read_dir(dir);
    if (!listing) {
      log::warn(kStatusTarget, "❌ Failed to read directory {}: {}", dir.string(), listing.error().message());
      continue;
    }
    while (auto entry = ZELTO_TRY((*listing)->next())) {
      if (entry->type == std::filesystem::file_type::directory) {
        queue.push_back(std::move(entry->path));
        continue;
      }
      if (entry->type != std::filesystem::file_type::regular) {
        located.push_back({PathStatus::Kind::UnSupported, entry->path.string(), entry->path, std::nullopt});
        continue;
      }
      // A copy that a flow of the library noted before making it (one being written, or one a
      // killed run left for the next opening to remove) is not the user's file. Every other file
      // is, whatever its name.
      if (ours.contains(entry->path)) {
        log::debug(kStatusTarget, "Skipping temporary file {}", entry->path.string());
        continue;
      }
      located.push_back(ZELTO_TRY(locate_file(storage, working_dir, manifest, tracked, std::move(entry->path))));
    }
  }
  for (auto& [path, row] : tracked) located.push_back({PathStatus::Kind::Removed, path.text(), {}, std::move(row)});
  log::debug(kStatusTarget, "✔️ Locatd files in working directory {}", render(located));
  return located;
}

// The row of a new file: its name, length and chunked hash, no metadata.
Result<Row> new_file_row(std::unique_ptr<storage::ReadableFile> file, const std::string& path, WorkPool& pool) {
  const std::uint64_t length = ZELTO_TRY(file->size());
  auto hash = ZELTO_TRY(checksum::hash_open_file_sha256_chunked(*file, length, pool));
  Row row;
  row.name = LogicalPath(path);
  row.size = length;
  row.hash = std::move(hash);
  row.info = nullptr;
  return row;
}

// What hashing one located file found.
struct Hashed {
  bool gone = false;         // no longer there, or no longer a regular file
  bool not_regular = false;  // no longer a regular file
  std::optional<std::pair<std::uint64_t, checksum::Multihash>> differs;  // Tracked, NotTracked
  std::optional<Row> added;                                             // New
  std::optional<storage::Metadata> seen;  // Tracked: the file, unchanged while it was hashed
};

Result<Hashed> hash_located(storage::LocalStorage& storage, const Located& entry, WorkPool& pool) {
  Hashed out;
  auto file = ZELTO_TRY(reopen(storage, entry, out.not_regular));
  if (!file) {
    out.gone = true;
    return out;
  }
  if (entry.kind == PathStatus::Kind::New) {
    out.added = ZELTO_TRY(new_file_row(std::move(file), entry.path, pool));
  } else if (entry.kind == PathStatus::Kind::Tracked) {
    const storage::Metadata before = ZELTO_TRY(file->metadata());
    out.differs = ZELTO_TRY(hash_file(std::move(file), entry.row->hash, pool));
    // Taken as seen only when its name still leads to the file hashed, with no write since.
    auto after = storage.link_metadata(entry.full);
    if (after && storage::unchanged_since(before, *after)) out.seen = before;
  } else {
    out.differs = ZELTO_TRY(hash_file(std::move(file), entry.row->hash, pool));
  }
  return out;
}

bool needs_hashing(PathStatus::Kind kind) {
  return kind == PathStatus::Kind::Tracked || kind == PathStatus::Kind::NotTracked || kind == PathStatus::Kind::New;
}

// Hashes every located file and records what differs from the manifest. Any read failure while
// hashing fails the run: a file that could not be read is never reported as unchanged. The files
// are hashed on the pool; what they gave is taken in the walk's order, so the changes, the
// warnings and the failure reported are those of a run one file after the other.
Result<status::ChangeSet> fingerprint(storage::LocalStorage& storage, std::vector<Located> located, WorkPool& pool,
                                      std::map<LogicalPath, storage::Metadata>& seen) {
  std::vector<Result<Hashed>> hashed(located.size(), Hashed{});
  // The first failure in walk order is the one reported.
  pool.for_each_until_failure(located.size(), [&](std::size_t i) {
    if (!needs_hashing(located[i].kind)) return true;
    hashed[i] = hash_located(storage, located[i], pool);
    return hashed[i].has_value();
  });
  status::ChangeSet changes;
  auto put = [&changes](const std::string& key, Change change) { changes.insert_or_assign(LogicalPath(key), std::move(change)); };
  for (std::size_t i = 0; i < located.size(); ++i) {
    Located& entry = located[i];
    switch (entry.kind) {
      case PathStatus::Kind::Tracked:
      case PathStatus::Kind::NotTracked: {
        Hashed found = ZELTO_TRY(std::move(hashed[i]));
        if (found.not_regular) log::warn(kStatusTarget, "❌ Unexpected file type: {}", entry.full.string());
        if (found.gone) {
          if (entry.kind == PathStatus::Kind::Tracked) put(entry.path, Change::removed(std::move(*entry.row)));
          break;
        }
        if (found.differs) {
          Row row = std::move(*entry.row);
          row.size = found.differs->first;
          row.hash = std::move(found.differs->second);
          put(entry.path, Change::modified(std::move(row)));
        } else if (entry.kind == PathStatus::Kind::NotTracked) {
          log::debug(kStatusTarget, "✔️ File {} matches remote manifest but is not tracked locally", entry.path);
        } else if (found.seen) {
          seen.insert_or_assign(LogicalPath(entry.path), std::move(*found.seen));
        }
        break;
      }
      case PathStatus::Kind::New: {
        Hashed found = ZELTO_TRY(std::move(hashed[i]));
        if (found.not_regular) log::warn(kStatusTarget, "❌ Unexpected file type: {}", entry.full.string());
        if (!found.gone) put(entry.path, Change::added(std::move(*found.added)));
        break;
      }
      case PathStatus::Kind::Removed:
        put(entry.path, Change::removed(std::move(*entry.row)));
        break;
      case PathStatus::Kind::UnSupported:
        log::warn(kStatusTarget, "❌ Unexpected file type: {}", entry.path);
        break;
    }
  }
  log::debug(kStatusTarget, "✔️ Computed file fingerprints {}", status::debug(changes));
  return changes;
}

}  // namespace

Result<std::pair<lineage::PackageLineage, InstalledPackageStatus>> status(lineage::PackageLineage lineage,
                                                                        storage::LocalStorage& storage,
                                                                        const manifest::Table& manifest,
                                                                        const std::filesystem::path& working_dir,
                                                                        const std::set<std::filesystem::path>& ours,
                                                                        WorkPool& pool) {
  log::info(kStatusTarget, "⏳ Creating status for working directory: {}", working_dir.string());
  TrackedRows tracked = ZELTO_TRY(tracked_rows(lineage, manifest));
  std::vector<Located> located = ZELTO_TRY(walk_working_folder(storage, working_dir, manifest, std::move(tracked), ours));
  std::map<LogicalPath, storage::Metadata> seen;
  status::ChangeSet changes = ZELTO_TRY(fingerprint(storage, std::move(located), pool, seen));
  log::debug(kStatusTarget, "⏳ Creating package status");
  InstalledPackageStatus result{std::move(changes), lineage.upstream_state(), std::move(seen)};
  log::info(kStatusTarget, "✔️ Status created with {} changes", result.changes.size());
  return std::make_pair(std::move(lineage), std::move(result));
}

}  // namespace zelto::flow
