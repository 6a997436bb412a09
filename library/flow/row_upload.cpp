#include "flow/row_upload.hpp"

#include <memory>

#include "core/log.hpp"
#include "io/remote/manifest_objects.hpp"

namespace zelto::flow {
namespace {

constexpr std::string_view kTarget = "zelto_core::flow::push";

}  // namespace

manifest::RowBatch upload_row_batch(const manifest::Table& remote_table, const io::remote::s3::S3Remote& remote,
                                    const std::optional<Host>& host, const uri::S3PackageHandle& package,
                                    manifest::RowBatch local_rows) {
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
    out.push_back(io::manifest::upload_to_s3(package, std::move(row), remote, host));
  }
  return out;
}

manifest::RowStream upload_rows(const manifest::Table& remote_table, const io::remote::s3::S3Remote& remote,
                                std::optional<Host> host, uri::S3PackageHandle package,
                                manifest::RowStream local_rows) {
  // RowStream::Next must be copyable; the input stream is shared by the copies.
  auto input = std::make_shared<manifest::RowStream>(std::move(local_rows));
  return manifest::RowStream([&remote_table, &remote, host = std::move(host), package = std::move(package),
                              input]() -> std::optional<manifest::RowBatch> {
    auto batch = input->next();
    if (!batch) return std::nullopt;
    return upload_row_batch(remote_table, remote, host, package, std::move(*batch));
  });
}

}  // namespace zelto::flow
