#include "flow/row_upload.hpp"

#include "flow/push.hpp"

#include <memory>

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "flow/object_store.hpp"
#include "flow/safe_logical_path.hpp"
#include "remote/manifest_objects.hpp"
#include "uri/file_url.hpp"
#include "uri/s3.hpp"
#include "uri/url.hpp"

namespace zelto::flow {
namespace {

// The local file that a row's place names; none for a place that is no local file URL.
std::optional<std::filesystem::path> local_file(const manifest::Row& row) {
  auto url = uri::Url::parse(row.place);
  if (!url || url->scheme() != "file") return std::nullopt;
  auto local = uri::file_url_to_path(*url);
  if (!local) return std::nullopt;
  return std::move(*local);
}

// A row's local file may be uploaded only from inside `uploadable` (links resolved through the
// storage that reads the file for the upload).
Result<void> check_within_store(storage::LocalStorage& storage, const manifest::Row& row,
                                const std::filesystem::path& local, const std::filesystem::path& uploadable) {
  const auto file = storage.weakly_canonical(local);
  const auto folder = file ? storage.weakly_canonical(uploadable) : Result<std::filesystem::path>();
  if (!file || !folder || !lies_within(*file, *folder)) {
    return fail(Error::text(ErrorKind::ManifestPath,
                            fmt::format("the row {} would upload {}, which lies outside the local object store {}",
                                        row.name.debug(), debug_quote(local.string()),
                                        debug_quote(uploadable.string()))));
  }
  return {};
}

// Places that are no local file URL are left to the upload, which refuses them.
Result<void> check_uploadable(storage::LocalStorage& storage, const manifest::Row& row,
                              const std::filesystem::path& uploadable) {
  auto local = local_file(row);
  if (!local) return {};
  return check_within_store(storage, row, *local, uploadable);
}

// What the row upload does with one local row, decided the same way for the check of the stored
// objects before the push sends anything and for the upload itself.
struct RowPlan {
  enum class Kind { ReuseTwin, KeepOwnPlace, UploadModified, UploadNew } kind;
  std::optional<manifest::Row> twin;
};

// A place that names an object version in the package's own bucket already is what the new
// revision needs: such rows come from manifests of that bucket whose files were never downloaded
// (a reset to latest keeps a local commit that lists them), and there is no local file to send.
bool names_own_version(const manifest::Row& row, const uri::S3PackageHandle& package) {
  auto place = uri::S3Uri::parse(row.place);
  return place && place->bucket == package.bucket && place->version.has_value();
}

RowPlan plan_row(const manifest::Table& remote_table, const uri::S3PackageHandle& package,
                 const manifest::Row& row) {
  auto twin = remote_table.get_record(row.name);
  if (twin && *twin == row) return {RowPlan::Kind::ReuseTwin, std::move(twin)};
  if (names_own_version(row, package)) return {RowPlan::Kind::KeepOwnPlace, std::nullopt};
  return {twin ? RowPlan::Kind::UploadModified : RowPlan::Kind::UploadNew, std::nullopt};
}

}  // namespace

Result<void> check_stored_objects(const manifest::Table& remote_table, const uri::S3PackageHandle& package,
                                  const std::filesystem::path& uploadable, storage::LocalStorage& storage,
                                  const manifest::Table& local) {
  for (const auto& [name, row] : local.rows()) {
    const RowPlan plan = plan_row(remote_table, package, row);
    if (plan.kind == RowPlan::Kind::ReuseTwin || plan.kind == RowPlan::Kind::KeepOwnPlace) continue;
    // Places that the upload refuses (no local file URL, a file outside the store) are left to it.
    auto file = local_file(row);
    if (!file || !check_within_store(storage, row, *file, uploadable)) continue;
    if (!storage.exists(*file) || !ZELTO_TRY(object_holds(storage, *file, row.size, row.hash))) {
      return fail(Error::text(ErrorKind::Push,
                              fmt::format("the stored object {} of {} no longer holds the committed content, so "
                                          "nothing was sent",
                                          debug_quote(file->string()), name.debug())));
    }
  }
  return {};
}

manifest::RowBatch upload_row_batch(const manifest::Table& remote_table, const remote::S3Remote& remote,
                                    const std::optional<Host>& host, const uri::S3PackageHandle& package,
                                    const std::filesystem::path& uploadable, manifest::RowBatch local_rows) {
  manifest::RowBatch out;
  out.reserve(local_rows.size());
  for (auto& item : local_rows) {
    // An entry that already failed upstream stays that failure.
    if (!item) {
      out.push_back(std::move(item));
      continue;
    }
    manifest::Row row = std::move(*item);
    const std::string shown = row.name.display();
    log::debug(kPushTarget, "⏳ Processing row: {}", shown);
    RowPlan plan = plan_row(remote_table, package, row);
    switch (plan.kind) {
      case RowPlan::Kind::ReuseTwin:
        log::debug(kPushTarget, "✔️ Using existing remote row for: {}", shown);
        row.place = std::move(plan.twin->place);
        out.push_back(std::move(row));
        continue;
      case RowPlan::Kind::KeepOwnPlace:
        log::debug(kPushTarget, "✔️ Keeping the row's own place in the bucket for: {}", shown);
        out.push_back(std::move(row));
        continue;
      case RowPlan::Kind::UploadModified:
        log::debug(kPushTarget, "⏳ Uploading modified row for: {}", shown);
        break;
      case RowPlan::Kind::UploadNew:
        log::debug(kPushTarget, "⏳ Uploading new row for: {}", shown);
        break;
    }
    if (auto allowed = check_uploadable(remote.storage(), row, uploadable); !allowed) {
      out.push_back(fail(std::move(allowed).error()));
      continue;
    }
    out.push_back(remote::upload_to_s3(package, std::move(row), remote, host));
  }
  return out;
}

manifest::RowStream upload_rows(const manifest::Table& remote_table, const remote::S3Remote& remote,
                                std::optional<Host> host, uri::S3PackageHandle package,
                                std::filesystem::path uploadable, manifest::RowStream local_rows) {
  // RowStream::Next must be copyable; the input stream is shared by the copies.
  auto input = std::make_shared<manifest::RowStream>(std::move(local_rows));
  return manifest::RowStream([&remote_table, &remote, host = std::move(host), package = std::move(package),
                              uploadable = std::move(uploadable), input]() -> std::optional<manifest::RowBatch> {
    auto batch = input->next();
    if (!batch) return std::nullopt;
    return upload_row_batch(remote_table, remote, host, package, uploadable, std::move(*batch));
  });
}

}  // namespace zelto::flow
