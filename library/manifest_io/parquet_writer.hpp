#pragma once
// The Parquet form of a manifest: six REQUIRED columns under the root group "arrow_schema",
// row 0 the header row, rows 1.. the manifest rows; row groups of at most 1,024 rows; Snappy for
// every column chunk; the columnar schema of the six fields under "ARROW:schema".
//
// | # | column    | Parquet type                        | header row          |
// | 0 | name      | BYTE_ARRAY, STRING                  | "."                 |
// | 1 | place     | BYTE_ARRAY, STRING                  | "."                 |
// | 2 | size      | INT64, UINT_64 / INTEGER(64, false) | 0                   |
// | 3 | multihash | BYTE_ARRAY (code, length, digest)   | 00 00               |
// | 4 | meta.json | BYTE_ARRAY, STRING (compact JSON)   | header's user meta  |
// | 5 | info.json | BYTE_ARRAY, STRING (compact JSON)   | header's system meta|
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "parquet/arrow_schema.hpp"
#include "parquet/column.hpp"
#include "parquet/io.hpp"
#include "parquet/writer.hpp"
#include "storage/local.hpp"
#include "manifest/row.hpp"
#include "manifest/table.hpp"

namespace zelto::manifest_io {

inline constexpr std::array<std::string_view, 6> kParquetColumns{"name", "place", "size", "multihash", "meta.json", "info.json"};
inline constexpr std::string_view kParquetRootName = "arrow_schema";
inline constexpr std::size_t kParquetRowGroupRows = 1024;

// The six columns as the Parquet writer declares them, and as the "ARROW:schema" entry names them.
std::vector<parquet::ColumnSpec> manifest_parquet_schema();
parquet::arrow::Schema manifest_arrow_schema();

// The manifest writer: a Parquet writer bound to an open file and the six-column schema. It
// buffers the row group being filled and writes each completed row group to the file at once.
// Created, fed and closed once.
class ManifestWriter {
 public:
  ManifestWriter(ManifestWriter&&) noexcept = default;
  ManifestWriter& operator=(ManifestWriter&&) noexcept = default;
  ~ManifestWriter();

  parquet::FileWriter& parquet() { return *writer_; }
  std::int64_t rows_written() const { return writer_->rows_written(); }

 private:
  friend Result<ManifestWriter> build_manifest_writer(std::unique_ptr<parquet::OutputSink> sink);
  friend Result<void> close_manifest_writer(ManifestWriter writer);
  ManifestWriter() = default;

  std::unique_ptr<parquet::OutputSink> sink_;
  std::unique_ptr<parquet::FileWriter> writer_;
};

// Declares the six fields, Snappy and row groups of 1,024 rows, and opens the writer on the sink.
// Failure: `Parquet`.
Result<ManifestWriter> build_manifest_writer(std::unique_ptr<parquet::OutputSink> sink);
// The same on an open, empty file (its write failures are reported as `Parquet`).
Result<ManifestWriter> create_manifest_writer(std::unique_ptr<storage::WritableFile> file);

// Writes the header as the header row (Row::from_header), a batch of one row.
Result<void> write_header_row(ManifestWriter& writer, zelto::manifest::Header header);

// Completes the file (last row group, footer), flushes and closes it. Failure: `Parquet`.
Result<void> close_manifest_writer(ManifestWriter writer);

// The six column arrays of a batch of rows, in schema order. An item that is a failure stops
// the conversion and is returned unchanged; a JSON text that cannot be written is `Json`.
Result<std::vector<parquet::Column>> rows_to_columns(const zelto::manifest::RowBatch& batch);

// Converts the batch and hands it to the writer, which closes a row group at every 1,024 rows
// and writes it to the file before returning. Failures: those of rows_to_columns; `Parquet`.
Result<void> write_rows(ManifestWriter& writer, const zelto::manifest::RowBatch& batch);

}  // namespace zelto::manifest_io
