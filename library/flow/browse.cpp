#include "flow/browse.hpp"

#include <vector>

#include "checksum/checksum.hpp"
#include "core/log.hpp"
#include "io/manifest/build.hpp"
#include "io/manifest/jsonl.hpp"
#include "io/manifest/parquet_reader.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {
namespace {

namespace s3 = io::remote::s3;
using manifest::Table;

// The Parquet road: the object's bytes, unchanged, become the cache entry once they read back as
// a manifest.
Result<Table> fetch_parquet(io::storage::LocalStorage& storage, const s3::S3Remote& remote,
                            const uri::ManifestUri& uri, const std::filesystem::path& cache_file) {
  log::debug(kBrowseTarget, "⏳ Manifest {} stored remotely in Parquet format. Fetching…", uri.display_short());
  auto body = ZELTO_TRY(s3::get_object(remote, uri.catalog, uri.parquet_s3_uri()));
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
  auto table = ZELTO_TRY(io::manifest::read_parquet_manifest(storage, pending.temporary_path()));
  ZELTO_TRY_VOID(pending.commit());
  log::debug(kBrowseTarget, "✔️ Manifest has written to {}", cache_file.string());
  return table;
}

// The JSON Lines road: converted through the manifest build, whose top hash must be the URI's.
Result<std::filesystem::path> fetch_jsonl(io::storage::LocalStorage& storage, const s3::S3Remote& remote,
                                          const uri::ManifestUri& uri, const std::filesystem::path& root,
                                          const std::filesystem::path& cache_dir) {
  log::debug(kBrowseTarget, "⏳ Manifest {} stored remotely in JSONL format. Fetching…", uri.display_short());
  const auto key = uri::S3ManifestHandle::from_manifest_uri(uri).jsonl_s3_uri();
  auto body = ZELTO_TRY(s3::get_object(remote, uri.catalog, key));
  const std::string bytes = ZELTO_TRY(body.read_to_end());
  auto manifest = ZELTO_TRY(io::manifest::read_jsonl_manifest(bytes));
  log::debug(kBrowseTarget, "✔️ Fetched JSONL manifest");

  auto header = io::manifest::header_from_manifest_header(manifest.header);
  // Rows go to the builder one at a time, in file order, each converted when it is taken.
  auto rows = std::make_shared<std::vector<io::manifest::JsonlRow>>(std::move(manifest.rows));
  auto next = std::make_shared<std::size_t>(0);
  manifest::RowStream stream([rows, next]() -> std::optional<manifest::RowBatch> {
    if (*next >= rows->size()) return std::nullopt;
    manifest::RowBatch batch;
    batch.push_back(io::manifest::row_from_jsonl_row(std::move((*rows)[(*next)++])));
    return batch;
  });
  auto built = ZELTO_TRY(io::manifest::build_manifest(storage, root, cache_dir, std::move(header), std::move(stream)));
  if (built.top_hash != uri.hash) {
    return fail(Error::text(ErrorKind::ManifestPath,
                            fmt::format("Top hash mismatch: expected {}, got {}", uri.hash, built.top_hash)));
  }
  log::debug(kBrowseTarget, "✔️ Manifest has converted to Parquet and written to {}", built.path.string());
  return built.path;
}

}  // namespace

Result<Table> browse(const std::filesystem::path& root, io::storage::LocalStorage& storage, const s3::S3Remote& remote,
                     const uri::ManifestUri& uri) {
  log::info(kBrowseTarget, "⏳ Caching remote manifest: {}", uri.display_short());
  const auto cache_dir = ZELTO_TRY(paths::manifest_cache_dir(root, uri.bucket));
  auto cache_file = ZELTO_TRY(paths::cached_manifest_path(root, uri.bucket, uri.hash));

  std::optional<Table> fetched;
  if (storage.exists(cache_file)) {
    log::debug(kBrowseTarget, "✔️ Manifest exists already in {}", cache_file.string());
  } else {
    log::debug(kBrowseTarget, "🔍 Manifest does not exist in cache, fetching from remote");
    const bool parquet = ZELTO_TRY(s3::object_exists(remote, uri.catalog, uri.parquet_s3_uri()));
    ZELTO_TRY_VOID(storage.create_dir_all(cache_dir));
    if (parquet) {
      fetched = ZELTO_TRY(fetch_parquet(storage, remote, uri, cache_file));
    } else {
      cache_file = ZELTO_TRY(fetch_jsonl(storage, remote, uri, root, cache_dir));
    }
  }
  log::info(kBrowseTarget, "✔️ Manifest {} was written …", uri.display_short());
  Table table = fetched ? std::move(*fetched) : ZELTO_TRY(io::manifest::read_parquet_manifest(storage, cache_file));
  log::info(kBrowseTarget, "✔️ … and, Successfully cached:\n{}", table.header_ref().debug());
  return table;
}

}  // namespace zelto::flow
