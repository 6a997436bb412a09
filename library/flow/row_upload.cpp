#include "flow/row_upload.hpp"

#include <memory>

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "flow/safe_logical_path.hpp"
#include "remote/manifest_objects.hpp"
#include "uri/file_url.hpp"
#include "uri/url.hpp"

namespace zelto::flow {
namespace {

constexpr std::string_view kTarget = "zelto_core::flow::push";

// A row's local file may be uploaded only from inside `uploadable` (links resolved through the
// storage that reads the file for the upload). Places that are no local file URL are left to the
// upload, which refuses them.
Result<void> check_uploadable(storage::LocalStorage& storage, const manifest::Row& row,
                              const std::filesystem::path& uploadable) {
  auto url = uri::Url::parse(row.place);
  if (!url || url->scheme() != "file") return {};
  auto local = uri::file_url_to_path(*url);
  if (!local) return {};
  const auto file = storage.weakly_canonical(*local);
  const auto folder = file ? storage.weakly_canonical(uploadable) : Result<std::filesystem::path>();
  if (!file || !folder || !lies_within(*file, *folder)) {
    return fail(Error::text(ErrorKind::ManifestPath,
                            fmt::format("the row {} would upload {}, which lies outside the local object store {}",
                                        row.name.debug(), debug_quote(local->string()),
                                        debug_quote(uploadable.string()))));
  }
  return {};
}

}  // namespace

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
    log::debug(kTarget, "⏳ Processing row: {}", shown);
    auto twin = remote_table.get_record(row.name);
    if (twin && *twin == row) {
      log::debug(kTarget, "✔️ Using existing remote row for: {}", shown);
      row.place = std::move(twin->place);
      out.push_back(std::move(row));
      continue;
    }
    if (twin) {
      log::debug(kTarget, "⏳ Uploading modified row for: {}", shown);
    } else {
      log::debug(kTarget, "⏳ Uploading new row for: {}", shown);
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
