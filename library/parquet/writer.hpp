#pragma once
// A Parquet writer for flat schemas: REQUIRED or OPTIONAL leaf columns of BOOLEAN, INT32, INT64,
// DOUBLE or BYTE_ARRAY values under one root group.
// Rows are buffered until a row group is full; each completed row group is encoded and handed
// to the sink at once, so memory stays bounded by one row group.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "parquet/column.hpp"
#include "parquet/io.hpp"
#include "parquet/metadata.hpp"

namespace zelto::parquet {

// The "created by" text of files this codec writes.
extern const char* const kCreatedBy;

struct ColumnSpec {
  std::string name;
  PhysicalType type = PhysicalType::ByteArray;
  Repetition repetition = Repetition::Required;
  std::optional<ConvertedType> converted_type;
  std::optional<LogicalType> logical_type;

  // Value encoding of the data pages (when no dictionary is used): PLAIN, DELTA_BINARY_PACKED
  // (INT32, INT64), DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY (BYTE_ARRAY), RLE (BOOLEAN),
  // BYTE_STREAM_SPLIT (DOUBLE, INT32, INT64).
  Encoding encoding = Encoding::Plain;
  // Dictionary page + RLE_DICTIONARY data pages; falls back to `encoding` for a chunk whose
  // dictionary would outgrow 1 MiB in PLAIN form.
  bool dictionary = false;

  static ColumnSpec utf8(std::string name, Repetition repetition = Repetition::Required);
  static ColumnSpec binary(std::string name, Repetition repetition = Repetition::Required);
  static ColumnSpec uint64(std::string name, Repetition repetition = Repetition::Required);
  static ColumnSpec int64(std::string name, Repetition repetition = Repetition::Required);
};

struct WriterOptions {
  Codec codec = Codec::Snappy;  // at the codec's default level
  std::size_t max_row_group_rows = 1024 * 1024;
  std::size_t data_page_size = 1024 * 1024;  // bytes of encoded values per data page, at most (roughly)
  std::size_t data_page_rows = 20000;
  int data_page_version = 1;  // 1 or 2
  std::string root_name = "schema";
  std::vector<KeyValue> key_value_metadata;
};

class FileWriter {
 public:
  // Writes the leading magic. Fails on an invalid schema or options.
  static Result<std::unique_ptr<FileWriter>> open(OutputSink& sink, std::vector<ColumnSpec> columns, WriterOptions options);

  // Appends rows: one Column per schema column, all of the same length, of the column's
  // physical type; nulls only in OPTIONAL columns. Row groups completed by these rows are
  // written to the sink before returning.
  Result<void> write(std::span<const Column> columns);
  // Writes the row group in progress (if any rows are buffered), then the footer, and flushes the sink.
  Result<void> close();

  std::int64_t rows_written() const { return rows_; }
  // The footer that close() wrote.
  const FileMetaData& metadata() const { return meta_; }

 private:
  class ChunkEncoder;  // one column chunk's pages and metadata

  FileWriter(OutputSink& sink, std::vector<ColumnSpec> columns, WriterOptions options);
  // Encodes the buffered rows as one row group, column chunk by column chunk, and writes it.
  Result<void> flush_row_group();
  Result<void> emit(std::string_view bytes);

  OutputSink& sink_;
  std::vector<ColumnSpec> columns_;
  WriterOptions options_;
  std::vector<Column> buffered_;
  struct Scratch {
    std::string group, values, raw, body;
    std::vector<std::size_t> present;
  } scratch_;
  std::uint64_t offset_ = 0;
  std::int64_t rows_ = 0;
  FileMetaData meta_;
  bool closed_ = false;
};

}  // namespace zelto::parquet
