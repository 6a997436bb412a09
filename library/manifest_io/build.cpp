#include "manifest_io/build.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "manifest_io/parquet_writer.hpp"
#include "json/write.hpp"
#include "manifest/top_hash.hpp"

namespace zelto::manifest_io {
namespace {

constexpr std::string_view kLogTarget = "zelto_core::io::manifest";

// The six columns of the rows handed over, each row's metadata written as JSON once and the same
// texts fed to the top hash. Failures come in the order of the two steps they stand for: the row
// stream's own failures and the top hash's, row by row over every batch, before any failure of the
// column conversion (a system metadata that is no object does not enter the hash but fills
// "info.json"), and that before any failure of the writer.
//
// The columns go to the writer a row group's worth at a time, so that they stay small (a batch
// may hold every row of the package) and are reused; the writer gathers rows into row groups
// the same way however they are handed to it, so the file is the same.
class ColumnFeed {
 public:
  ColumnFeed(ManifestWriter& writer, zelto::manifest::TopHasher& hasher) : writer_(writer), hasher_(hasher) {
    for (const auto& spec : manifest_parquet_schema()) cols_.emplace_back(spec.type);
  }

  Result<void> add(const zelto::manifest::RowBatch& batch) {
    if (cols_[0].size() == 0) {
      for (auto& c : cols_) c.reserve(std::min(batch.size(), kParquetRowGroupRows));
    }
    for (const auto& item : batch) {
      if (!item) return fail(Error::text(ErrorKind::Table, item.error().message()).with_summary_of(item.error()));
      const auto& row = *item;
      // Texts read from a manifest are handed on as they are; others are written once.
      const zelto::manifest::RowJson texts = zelto::manifest::row_json(row, info_, meta_);
      ZELTO_TRY_VOID(hasher_.add_row(row, texts));
      if (column_failure_) continue;
      if (!texts.meta || !texts.info) {
        column_failure_ = texts.meta ? texts.info.error() : texts.meta.error();
        continue;
      }
      // The hash has refused a path that is not UTF-8, so the name's text is its display form.
      cols_[0].append(row.name.text());
      cols_[1].append(row.place);
      cols_[2].append_uint(row.size);
      hash_.clear();
      row.hash.append_bytes(hash_);
      cols_[3].append(std::string_view(reinterpret_cast<const char*>(hash_.data()), hash_.size()));
      cols_[4].append(*texts.meta);
      cols_[5].append(*texts.info);
      if (cols_[0].size() == kParquetRowGroupRows) hand_over();
    }
    return {};
  }

  // Once every batch is in: the first column or writer failure, else the last rows handed over.
  Result<void> finish() {
    if (column_failure_) return fail(std::move(*column_failure_));
    hand_over();
    if (write_failure_) return fail(std::move(*write_failure_));
    return {};
  }

 private:
  void hand_over() {
    if (!write_failure_ && cols_[0].size() != 0) {
      if (auto written = writer_.parquet().write(cols_); !written) write_failure_ = std::move(written.error());
    }
    for (auto& c : cols_) c.clear();
  }

  ManifestWriter& writer_;
  zelto::manifest::TopHasher& hasher_;
  std::vector<parquet::Column> cols_;
  std::optional<Error> column_failure_;
  std::optional<Error> write_failure_;
  std::string info_, meta_;
  checksum::Bytes hash_;
};

}  // namespace

Result<BuiltManifest> build_manifest(storage::LocalStorage& storage, const std::filesystem::path& temp_parent,
                                     const std::filesystem::path& destination, zelto::manifest::Header header,
                                     zelto::manifest::RowStream rows) {
  // Locked while this build lives, so that a sweep of `temp_parent` takes it only once its builder
  // is gone; removed on every way out.
  const storage::TemporaryDir temp_dir = ZELTO_TRY(storage.create_temporary_dir(temp_parent));
  auto temp_path = temp_dir.path() / "manifest.pq";
  log::info(kLogTarget, "Temp path for creating manifest {}", debug_quote(temp_path.string()));

  auto file = ZELTO_TRY(storage.create_file(temp_path));
  auto writer = ZELTO_TRY(create_manifest_writer(std::move(file)));
  auto hasher = ZELTO_TRY(zelto::manifest::TopHasher::create());
  ZELTO_TRY_VOID(hasher.add_header(header));
  ZELTO_TRY_VOID(write_header_row(writer, std::move(header)));

  {
    ColumnFeed feed(writer, hasher);
    while (auto batch = rows.next()) ZELTO_TRY_VOID(feed.add(*batch));
    ZELTO_TRY_VOID(feed.finish());
  }
  ZELTO_TRY_VOID(close_manifest_writer(std::move(writer)));
  auto top_hash = ZELTO_TRY(std::move(hasher).finish());

  ZELTO_TRY_VOID(storage.create_dir_all(destination));
  auto target = destination / top_hash;
  ZELTO_TRY_VOID(storage.rename(temp_path, target));
  return BuiltManifest{std::move(target), std::move(top_hash)};
}

}  // namespace zelto::manifest_io
