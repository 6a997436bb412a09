#include "flow/push.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "core/log.hpp"
#include "core/time_text.hpp"
#include "flow/browse.hpp"
#include "flow/certify_latest.hpp"
#include "flow/latest_tag.hpp"
#include "flow/row_upload.hpp"
#include "manifest_io/build.hpp"
#include "manifest_io/jsonl.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "remote/manifest_objects.hpp"
#include "s3/body.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {
namespace {

constexpr std::string_view kManifestTarget = "zelto_core::io::manifest";


// The Parquet form: one PutObject whose body streams from the cached file, setting only bucket,
// key and body.
Result<void> upload_parquet(const remote::S3Remote& remote, storage::LocalStorage& storage,
                            const uri::ManifestUri& pushed, const std::filesystem::path& cached) {
  remote::S3Client client = ZELTO_TRY(remote::get_bucket_client(remote, pushed.catalog, pushed.bucket));
  auto body = ZELTO_TRY(s3::RequestBody::from_path(storage, cached));
  const uri::S3Uri key = pushed.parquet_s3_uri();
  s3::PutObjectInput input;
  input.bucket = key.bucket;
  input.key = key.key;
  input.body = std::move(body);
  auto put = client.put_object(input);
  if (!put) {
    return fail(Error::s3(pushed.catalog, S3ErrorKind{S3ErrorKind::Kind::PutObject, put.error().payload_text()})
                    .with_summary_of(put.error()));
  }
  return {};
}

// The JSON Lines form, made from the cached file read back.
Result<void> upload_jsonl(const remote::S3Remote& remote, storage::LocalStorage& storage,
                          const uri::ManifestUri& pushed, const std::filesystem::path& cached) {
  manifest::Table table = ZELTO_TRY(manifest_io::read_parquet_manifest(storage, cached));
  auto jsonl = ZELTO_TRY(manifest_io::JsonlManifest::from_table(table));
  std::string text = ZELTO_TRY(manifest_io::write_jsonl_manifest(jsonl));
  const uri::S3Uri key = uri::S3ManifestHandle::from_manifest_uri(pushed).jsonl_s3_uri();
  return remote::put_object(remote, pushed.catalog, key, std::move(text));
}

// Whether `later` was committed on top of `earlier`: its earlier commits are `earlier` and those
// before it, most recent first, after any made since.
bool on_top_of(const lineage::CommitState& later, const lineage::CommitState& earlier) {
  const auto& prev = later.prev_hashes;
  const auto at = std::find(prev.begin(), prev.end(), earlier.hash);
  return at != prev.end() &&
         std::equal(std::next(at), prev.end(), earlier.prev_hashes.begin(), earlier.prev_hashes.end());
}

}  // namespace

std::optional<lineage::PackageLineage> push_on_top(const lineage::PackageLineage& found,
                                                   const lineage::PackageLineage& began,
                                                   const lineage::PackageLineage& pushed) {
  // Still where the push began: only its commit may have moved on.
  if (began.commit && found.remote == began.remote && found.base_hash == began.base_hash) {
    lineage::PackageLineage out = found;
    if (found.commit == began.commit) {
      out.commit = pushed.commit;
    } else if (!found.commit || !on_top_of(*found.commit, *began.commit)) {
      return std::nullopt;
    }
    out.remote = pushed.remote;
    out.base_hash = pushed.base_hash;
    out.latest_hash = pushed.latest_hash;
    return out;
  }
  // Already at the pushed revision (the same push, or a reset to it, in another window).
  if (found.remote == pushed.remote && found.base_hash == pushed.base_hash) return found;
  return std::nullopt;
}

std::string display_commit_time(UtcTime time) { return format_utc_date_time(time, ' ') + " UTC"; }

Result<lineage::PackageLineage> push(lineage::PackageLineage lineage, const manifest::Table& manifest,
                                     std::optional<Namespace> target, const std::filesystem::path& root,
                                     storage::LocalStorage& storage, const remote::S3Remote& remote) {
  // A. Nothing to push.
  if (!lineage.commit) {
    log::info(kPushTarget, "No changes to push");
    return lineage;
  }

  // B. The base manifest; the commit is kept for after `commit` has been cleared.
  const lineage::CommitState commit = *lineage.commit;
  log::debug(kPushTarget, "⏳ Fetching remote manifest");
  const manifest::Table base = ZELTO_TRY(browse(root, storage, remote, lineage.remote));
  log::debug(kPushTarget, "✔️ Remote manifest fetched");

  // C. The new revision's URI, still with the base's hash.
  log::debug(kPushTarget, "⏳ Creating manifest URI");
  uri::ManifestUri new_uri = lineage.remote;
  if (target) new_uri.namespace_ = std::move(*target);
  log::debug(kPushTarget, "✔️ Created manifest URI: {}", new_uri.display_short());

  // D. Build the manifest into the cache, uploading the changed files on the way; every object to
  // send is checked first, so a damaged one fails the push before anything is written.
  log::debug(kPushTarget, "⏳ Building and uploading manifest");
  manifest::Header header = manifest.header();
  const uri::S3PackageHandle package = uri::S3PackageHandle::from_manifest_uri_ref(new_uri);
  ZELTO_TRY_VOID(check_stored_objects(base, package, paths::objects_dir(root), storage, manifest));
  manifest::RowStream rows =
      upload_rows(base, remote, new_uri.catalog, package, paths::objects_dir(root), manifest.records());
  const std::filesystem::path cache_dir = ZELTO_TRY(paths::manifest_cache_dir(root, new_uri.bucket));
  const auto built = ZELTO_TRY(manifest_io::build_manifest(storage, root, cache_dir, std::move(header),
                                                            std::move(rows)));
  log::debug(kPushTarget, "✔️ Built manifest with hash {} at {}", built.top_hash, built.path.string());

  // E. Upload both manifest forms.
  uri::ManifestUri pushed = new_uri;
  pushed.hash = built.top_hash;
  log::debug(kPushTarget, "⏳ Uploading manifest to remote {}", pushed.display_short());
  log::info(kManifestTarget, "Writing remote manifest to {}", pushed.debug());
  ZELTO_TRY_VOID(upload_parquet(remote, storage, pushed, built.path));
  log::info(kManifestTarget, "Parque file uploaded");
  ZELTO_TRY_VOID(upload_jsonl(remote, storage, pushed, built.path));
  log::info(kManifestTarget, "JSONL file uploaded");
  log::info(kManifestTarget, "Uploaded remote manifest: {}", pushed.debug());
  log::debug(kPushTarget, "✔️ Manifest uploaded");

  // F. The timestamp tag.
  log::debug(kPushTarget, "⏳ Adding timestamp tag {}", display_commit_time(commit.timestamp));
  ZELTO_TRY_VOID(remote::upload_tag(remote, pushed, uri::NamedPackageTag::timestamp(pushed, commit.timestamp)));
  log::debug(kPushTarget, "✔️ Timestamp tag added");

  // G. The remote `latest`, read once and taken only when it is a manifest hash, as install
  // takes it: any other body would be recorded as the latest revision.
  log::debug(kPushTarget, "⏳ Checking remote's latest manifest hash");
  const uri::ManifestUri latest = ZELTO_TRY(resolve_latest_revision(remote, pushed));
  lineage.latest_hash = latest.hash;
  log::debug(kPushTarget, "✔️ Latest hash is: {}", lineage.latest_hash);
  lineage.remote = pushed;
  lineage.commit.reset();

  // H. The pushed revision must be the committed one.
  if (built.top_hash != commit.hash) {
    log::debug(kPushTarget, "❌ Hash mismatch, copying cached to installed");
    ZELTO_TRY_VOID(paths::install_cached_manifest(storage, root, pushed));
    return fail(Error::text(ErrorKind::Push, "Latest local hash is not equal to pushed manifest commit"));
  }

  // I. Certify when the remote `latest` still names the base.
  if (lineage.base_hash == lineage.latest_hash) {
    log::debug(kPushTarget, "⏳ Remote latest not updated, certifying new latest");
    return certify_latest(std::move(lineage), std::move(pushed), remote);
  }
  if (lineage.latest_hash == pushed.hash) {
    // `latest` names this very revision already: a push that stopped after moving it (killed, or
    // data.json could not be written) is being tried again, so the copy is up to date with it.
    log::debug(kPushTarget, "✔️ Remote latest already names the pushed revision");
    lineage.set_hashes_from(std::move(pushed));
    log::info(kPushTarget, "✔️ Successfully pushed package");
    return lineage;
  }
  log::warn(kPushTarget, "⏳ We do not \"track\" the latest hash, so we will not certify it");
  log::info(kPushTarget, "✔️ Successfully pushed package");
  return lineage;
}

}  // namespace zelto::flow
