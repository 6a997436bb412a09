#pragma once
// A Parquet reader for flat columns. It reads the footer, walks the schema, and decodes column
// chunks page by page into batches of rows; memory holds one page per column and one batch.
// Everything the file claims (footer length, offsets, page sizes, value counts, dictionary
// indices, decompressed sizes) is checked before it is used: a damaged file fails with a
// `Parquet` error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "parquet/column.hpp"
#include "parquet/io.hpp"
#include "parquet/metadata.hpp"
#include "parquet/schema.hpp"

namespace zelto::parquet {

struct ReaderOptions {
  // Largest page, compressed or not, that the reader accepts (writers use about 1 MiB).
  std::size_t max_page_size = 256 * 1024 * 1024;
  // Largest number of rows the batch reader hands out before it fails; a bound for fuzzing.
  std::uint64_t max_rows = UINT64_MAX;
};

class ColumnChunkReader;

class FileReader {
 public:
  // Opening failures of the source are the caller's; here every fault is `Parquet`.
  static Result<std::unique_ptr<FileReader>> open(std::unique_ptr<InputSource> source, ReaderOptions options = {});

  const FileMetaData& metadata() const { return meta_; }
  const SchemaDescriptor& schema() const { return schema_; }
  const ReaderOptions& options() const { return options_; }
  std::size_t num_row_groups() const { return meta_.row_groups.size(); }
  // The value of a footer key-value entry.
  std::optional<std::string> key_value(std::string_view key) const;
  // The "ARROW:schema" entry decoded, when present and readable.
  const std::optional<arrow::Schema>& arrow_schema() const { return arrow_schema_; }

  // A reader over one column chunk (a flat column: not nested, not repeated).
  Result<std::unique_ptr<ColumnChunkReader>> column_chunk(std::size_t row_group, std::size_t column);

  // The page headers of a column chunk, in order (to inspect how a file was written).
  Result<std::vector<PageHeader>> page_headers(std::size_t row_group, std::size_t column);

  InputSource& source() { return *source_; }
  std::uint64_t data_end() const { return data_end_; }

 private:
  FileReader() = default;

  std::unique_ptr<InputSource> source_;
  ReaderOptions options_;
  FileMetaData meta_;
  SchemaDescriptor schema_;
  std::optional<arrow::Schema> arrow_schema_;
  std::uint64_t data_end_ = 0;  // where the footer begins
};

class ColumnChunkReader {
 public:
  ~ColumnChunkReader();
  // Appends up to `max_rows` rows of the chunk to `out`; returns how many (0 at the chunk's end).
  Result<std::size_t> read(std::size_t max_rows, Column& out);

 private:
  friend class FileReader;
  struct State;
  explicit ColumnChunkReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Record batches of at most `batch_size` rows over all row groups, for a chosen set of columns.
class BatchReader {
 public:
  BatchReader(FileReader& file, std::vector<std::size_t> columns, std::size_t batch_size = 1024);
  // The next batch (one Column per chosen column, in the order chosen), or none at the end.
  Result<std::optional<std::vector<Column>>> next();

 private:
  FileReader& file_;
  std::vector<std::size_t> columns_;
  std::size_t batch_size_;
  std::size_t row_group_ = 0;
  std::uint64_t row_group_left_ = 0;
  std::uint64_t rows_read_ = 0;
  std::vector<std::unique_ptr<ColumnChunkReader>> readers_;
};

// Reads a whole file into memory, for tests and tools: every flat column, all rows.
Result<std::vector<Column>> read_all(FileReader& file);

}  // namespace zelto::parquet
