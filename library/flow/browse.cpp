#include "flow/browse.hpp"

#include <fmt/format.h>

#include <vector>

#include "checksum/checksum.hpp"
#include "core/log.hpp"
#include "manifest_io/build.hpp"
#include "manifest_io/jsonl.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "manifest/top_hash.hpp"
#include "paths/paths.hpp"
#include "uri/s3.hpp"

namespace zelto::flow {
namespace {

using manifest::Table;

// A remote manifest names S3 objects. A local place (a file: URL) in it would let a later push
// upload whatever local file it names, so it is refused before the manifest is cached or used.
Result<void> check_remote_place(const uri::ManifestUri& uri, const manifest::LogicalPath& name, std::string_view place) {
  if (uri::S3Uri::from_str(place)) return {};
  return fail(Error::text(ErrorKind::ManifestPath,
                          fmt::format("the manifest {} places {} at {}, which is not an S3 object", uri.display_short(),
                                      name.debug(), debug_quote(place))));
}

Result<void> check_remote_places(const uri::ManifestUri& uri, const Table& table) {
  for (const auto& [name, row] : table.rows()) ZELTO_TRY_VOID(check_remote_place(uri, name, row.place));
  return {};
}

// The Parquet road: the object's bytes, unchanged, become the cache entry once they read back as
// a manifest whose top hash is the revision's and whose places are S3 objects. Another top hash
// (a manifest stored under another revision's key, or damaged yet still decoding) gives none: the
// caller then takes the JSON Lines road, which checks its own hash.
struct ParquetFetch {
  std::optional<Table> table;   // none when its top hash is not the revision's, or cannot be computed
  std::optional<Error> refused;  // then why: the top hash mismatch, or the hashing failure
};

Error top_hash_mismatch(const uri::ManifestUri& uri, std::string_view got) {
  return Error::text(ErrorKind::ManifestPath, fmt::format("Top hash mismatch: expected {}, got {}", uri.hash, got));
}

Result<ParquetFetch> fetch_parquet(storage::LocalStorage& storage, const remote::S3Remote& remote,
                                   const uri::ManifestUri& uri, const std::filesystem::path& cache_file) {
  log::debug(kBrowseTarget, "⏳ Manifest {} stored remotely in Parquet format. Fetching…", uri.display_short());
  auto body = ZELTO_TRY(remote::get_object(remote, uri.catalog, uri.parquet_s3_uri()));
  auto pending = ZELTO_TRY(storage.create_pending(cache_file));
  std::vector<std::uint8_t> buffer(checksum::kReadBlockSize);
  std::uint64_t size = 0;
  while (true) {
    const std::size_t got = ZELTO_TRY(body.read(buffer));
    if (got == 0) break;
    ZELTO_TRY_VOID(pending.write_all(std::span<const std::uint8_t>(buffer).first(got)));
    size += got;
  }
  log::debug(kBrowseTarget, "✔️ Fetched manifest. Size: {}", size);
  // Read back before it is named: a damaged object must not become an entry that never heals.
  auto table = ZELTO_TRY(manifest_io::read_parquet_manifest(storage, pending.temporary_path()));
  auto top_hash = manifest::top_hash(table);
  if (!top_hash || *top_hash != uri.hash) {
    Error why = top_hash ? top_hash_mismatch(uri, *top_hash) : std::move(top_hash).error();
    log::warn(kBrowseTarget, "❌ Parquet manifest {} is not the revision ({}): reading its JSON Lines form instead",
              uri.display_short(), why.message());
    return ParquetFetch{std::nullopt, std::move(why)};
  }
  ZELTO_TRY_VOID(check_remote_places(uri, table));
  ZELTO_TRY_VOID(pending.commit());
  log::debug(kBrowseTarget, "✔️ Manifest has written to {}", cache_file.string());
  return ParquetFetch{std::move(table), std::nullopt};
}

// The JSON Lines road: converted through the manifest build, whose top hash must be the URI's.
Result<std::filesystem::path> fetch_jsonl(storage::LocalStorage& storage, const remote::S3Remote& remote,
                                          const uri::ManifestUri& uri, const std::filesystem::path& root,
                                          const std::filesystem::path& cache_dir) {
  log::debug(kBrowseTarget, "⏳ Manifest {} stored remotely in JSONL format. Fetching…", uri.display_short());
  const auto key = uri::S3ManifestHandle::from_manifest_uri(uri).jsonl_s3_uri();
  auto body = ZELTO_TRY(remote::get_object(remote, uri.catalog, key));
  const std::string bytes = ZELTO_TRY(body.read_to_end());
  auto manifest = ZELTO_TRY(manifest_io::read_jsonl_rows(bytes));
  log::debug(kBrowseTarget, "✔️ Fetched JSONL manifest");
  for (const auto& row : manifest.rows) ZELTO_TRY_VOID(check_remote_place(uri, row.name, row.place));
  auto stream = manifest::RowStream::from_rows(std::move(manifest.rows));
  auto built = ZELTO_TRY(manifest_io::build_manifest(storage, root, cache_dir, std::move(manifest.header), std::move(stream)));
  if (built.top_hash != uri.hash) return fail(top_hash_mismatch(uri, built.top_hash));
  log::debug(kBrowseTarget, "✔️ Manifest has converted to Parquet and written to {}", built.path.string());
  return built.path;
}

}  // namespace

Result<Table> browse(const std::filesystem::path& root, storage::LocalStorage& storage, const remote::S3Remote& remote,
                     const uri::ManifestUri& uri) {
  log::info(kBrowseTarget, "⏳ Caching remote manifest: {}", uri.display_short());
  const auto cache_dir = ZELTO_TRY(paths::manifest_cache_dir(root, uri.bucket));
  auto cache_file = ZELTO_TRY(paths::cached_manifest_path(root, uri.bucket, uri.hash));

  std::optional<Table> fetched;
  if (storage.exists(cache_file)) {
    log::debug(kBrowseTarget, "✔️ Manifest exists already in {}", cache_file.string());
  } else {
    log::debug(kBrowseTarget, "🔍 Manifest does not exist in cache, fetching from remote");
    const bool parquet = ZELTO_TRY(remote::object_exists(remote, uri.catalog, uri.parquet_s3_uri()));
    ZELTO_TRY_VOID(storage.create_dir_all(cache_dir));
    if (parquet) {
      ParquetFetch got = ZELTO_TRY(fetch_parquet(storage, remote, uri, cache_file));
      fetched = std::move(got.table);
      // Without a JSON Lines form to fall back on, the Parquet form's own mismatch is the answer.
      if (!fetched && !ZELTO_TRY(remote::object_exists(remote, uri.catalog,
                                                   uri::S3ManifestHandle::from_manifest_uri(uri).jsonl_s3_uri()))) {
        return fail(std::move(*got.refused));
      }
    }
    if (!fetched) cache_file = ZELTO_TRY(fetch_jsonl(storage, remote, uri, root, cache_dir));
  }
  log::info(kBrowseTarget, "✔️ Manifest {} was written …", uri.display_short());
  Table table = fetched ? std::move(*fetched) : ZELTO_TRY(manifest_io::read_parquet_manifest(storage, cache_file));
  // An entry cached before places were checked is refused here all the same.
  if (!fetched) ZELTO_TRY_VOID(check_remote_places(uri, table));
  log::info(kBrowseTarget, "✔️ … and, Successfully cached:\n{}", table.header_ref().debug());
  return table;
}

}  // namespace zelto::flow
