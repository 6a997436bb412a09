/*
 * Builds the six-column Parquet manifest writer and turns batches of manifest rows into its column
 * arrays. A writer is made once by build_manifest_writer (or create_manifest_writer for a file),
 * fed with write_header_row and then write_rows, and finished by close_manifest_writer. Each write
 * converts the whole batch to columns before anything reaches the Parquet writer. The Parquet
 * column list and the columnar schema stored under "ARROW:schema" name the fields in the same
 * order, and rows_to_columns relies on that order by index.
 */
#include "manifest_io/parquet_writer.hpp"

#include "checksum/multihash.hpp"
#include "manifest/top_hash.hpp"

namespace zelto::manifest_io {

std::vector<parquet::ColumnSpec> manifest_parquet_schema() {
  using parquet::ColumnSpec;
  // This order fixes the column indices rows_to_columns writes to: 0 name, 1 place, 2 size, 3
  // multihash, 4 meta.json, 5 info.json.
  return {ColumnSpec::utf8("name"),      ColumnSpec::utf8("place"),     ColumnSpec::uint64("size"),
          ColumnSpec::binary("multihash"), ColumnSpec::utf8("meta.json"), ColumnSpec::utf8("info.json")};
}

parquet::arrow::Schema manifest_arrow_schema() {
  using parquet::arrow::DataType;
  using parquet::arrow::Field;
  parquet::arrow::Schema s;
  // Must give the same names in the same order as manifest_parquet_schema, with types matching its
  // columns.
  s.fields = {
      Field{"name", false, DataType::utf8(), false, {}, {}},
      Field{"place", false, DataType::utf8(), false, {}, {}},
      Field{"size", false, DataType::integer(64, false), false, {}, {}},
      Field{"multihash", false, DataType::binary(), false, {}, {}},
      Field{"meta.json", false, DataType::utf8(), false, {}, {}},
      Field{"info.json", false, DataType::utf8(), false, {}, {}},
  };
  return s;
}

ManifestWriter::~ManifestWriter() = default;

Result<ManifestWriter> build_manifest_writer(std::unique_ptr<parquet::OutputSink> sink) {
  parquet::WriterOptions options;
  options.codec = parquet::Codec::Snappy;
  options.max_row_group_rows = kParquetRowGroupRows;
  options.root_name = std::string(kParquetRootName);
  options.key_value_metadata.push_back({"ARROW:schema", parquet::arrow::encode_schema_base64(manifest_arrow_schema())});
  ManifestWriter w;
  // The sink is moved into the writer object before the Parquet writer is opened on it, so the
  // reference the Parquet writer keeps points at the heap object owned by sink_, which stays in
  // place when the ManifestWriter is moved.
  w.sink_ = std::move(sink);
  w.writer_ = ZELTO_TRY(parquet::FileWriter::open(*w.sink_, manifest_parquet_schema(), std::move(options)));
  return w;
}

Result<ManifestWriter> create_manifest_writer(std::unique_ptr<storage::WritableFile> file) {
  return build_manifest_writer(std::make_unique<parquet::FileSink>(std::move(file)));
}

Result<void> write_header_row(ManifestWriter& writer, zelto::manifest::Header header) {
  zelto::manifest::RowBatch batch;
  batch.push_back(zelto::manifest::Row::from_header(std::move(header)));
  return write_rows(writer, batch);
}

Result<void> close_manifest_writer(ManifestWriter writer) {
  // The Parquet writer finishes first, sending the last row group and the footer to the sink; only
  // then is a file sink closed. Sinks of other kinds are not closed here.
  ZELTO_TRY_VOID(writer.writer_->close());
  if (auto* file = dynamic_cast<parquet::FileSink*>(writer.sink_.get())) ZELTO_TRY_VOID(file->close());
  return {};
}


Result<std::vector<parquet::Column>> rows_to_columns(const zelto::manifest::RowBatch& batch) {
  std::vector<parquet::Column> cols;
  for (const auto& spec : manifest_parquet_schema()) cols.emplace_back(spec.type);
  for (auto& c : cols) c.reserve(batch.size());
  // Scratch texts handed to row_json for every row of the batch, so their storage is reused.
  std::string info, meta;
  for (const auto& item : batch) {
    // A failed item stops the batch and the partly filled columns are dropped, so no row of this
    // batch reaches the writer.
    if (!item) return fail(item.error());
    const auto& row = *item;
    cols[0].append(row.name_text());
    cols[1].append(row.place);
    auto hash = row.hash.to_bytes();
    cols[3].append(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
    cols[2].append_uint(row.size);
    const auto texts = zelto::manifest::row_json(row, info, meta);
    if (!texts.meta) return fail(texts.meta.error());
    if (!texts.info) return fail(texts.info.error());
    // meta goes to column 4 and info to column 5, the schema's meta.json-before-info.json order; a
    // meta failure is reported ahead of an info failure of the same row.
    cols[4].append(*texts.meta);
    cols[5].append(*texts.info);
  }
  return cols;
}

Result<void> write_rows(ManifestWriter& writer, const zelto::manifest::RowBatch& batch) {
  // Converting the whole batch first means the Parquet writer only ever receives complete column
  // sets.
  auto cols = ZELTO_TRY(rows_to_columns(batch));
  return writer.parquet().write(cols);
}

}  // namespace zelto::manifest_io
