#pragma once
// The Parquet metadata structures (footer and page headers) with their compact-protocol forms.
// Only what flat files need is held; every other field is skipped when read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "parquet/types.hpp"

namespace zelto::parquet {

// The LogicalType union, reduced to what a flat column can carry.
struct LogicalType {
  enum class Kind : std::uint8_t {
    String = 1, Map = 2, List = 3, Enum = 4, Decimal = 5, Date = 6, Time = 7, Timestamp = 8,
    Integer = 10, Unknown = 11, Json = 12, Bson = 13, Uuid = 14, Float16 = 15, Variant = 16,
    Geometry = 17, Geography = 18, Other = 255,
  };
  Kind kind = Kind::Other;
  std::int8_t bit_width = 0;   // Integer
  bool is_signed = true;       // Integer
  std::int32_t scale = 0;      // Decimal
  std::int32_t precision = 0;  // Decimal
  bool adjusted_to_utc = false;  // Time, Timestamp
  int unit = 0;                  // Time, Timestamp: 1 millis, 2 micros, 3 nanos

  static LogicalType string() { return LogicalType{Kind::String}; }
  static LogicalType integer(int bits, bool is_signed);
  bool operator==(const LogicalType&) const = default;
};

struct SchemaElement {
  std::optional<PhysicalType> type;
  std::optional<std::int32_t> type_length;
  std::optional<Repetition> repetition;
  std::string name;
  std::optional<std::int32_t> num_children;
  std::optional<ConvertedType> converted_type;
  std::optional<std::int32_t> scale;
  std::optional<std::int32_t> precision;
  std::optional<std::int32_t> field_id;
  std::optional<LogicalType> logical_type;
};

struct KeyValue {
  std::string key;
  std::optional<std::string> value;
};

struct Statistics {
  std::optional<std::string> max;
  std::optional<std::string> min;
  std::optional<std::int64_t> null_count;
  std::optional<std::int64_t> distinct_count;
  std::optional<std::string> max_value;
  std::optional<std::string> min_value;
};

struct PageEncodingStats {
  PageType page_type = PageType::DataPage;
  Encoding encoding = Encoding::Plain;
  std::int32_t count = 0;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::Boolean;
  std::vector<Encoding> encodings;
  std::vector<std::string> path_in_schema;
  Codec codec = Codec::Uncompressed;
  std::int64_t num_values = 0;
  std::int64_t total_uncompressed_size = 0;
  std::int64_t total_compressed_size = 0;
  std::vector<KeyValue> key_value_metadata;
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> index_page_offset;
  std::optional<std::int64_t> dictionary_page_offset;
  std::optional<Statistics> statistics;
  std::vector<PageEncodingStats> encoding_stats;
};

struct ColumnChunk {
  std::optional<std::string> file_path;
  std::int64_t file_offset = 0;
  std::optional<ColumnMetaData> meta_data;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  std::int64_t total_byte_size = 0;
  std::int64_t num_rows = 0;
  std::optional<std::int64_t> file_offset;
  std::optional<std::int64_t> total_compressed_size;
  std::optional<std::int16_t> ordinal;
};

struct FileMetaData {
  std::int32_t version = 1;
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<KeyValue> key_value_metadata;
  std::optional<std::string> created_by;
  // Number of TYPE_ORDER column orders to write (one per leaf when statistics carry min/max).
  std::size_t type_defined_column_orders = 0;
};

struct DataPageHeader {
  std::int32_t num_values = 0;
  Encoding encoding = Encoding::Plain;
  Encoding definition_level_encoding = Encoding::Rle;
  Encoding repetition_level_encoding = Encoding::Rle;
  std::optional<Statistics> statistics;
};

struct DataPageHeaderV2 {
  std::int32_t num_values = 0;
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  Encoding encoding = Encoding::Plain;
  std::int32_t definition_levels_byte_length = 0;
  std::int32_t repetition_levels_byte_length = 0;
  bool is_compressed = true;
  std::optional<Statistics> statistics;
};

struct DictionaryPageHeader {
  std::int32_t num_values = 0;
  Encoding encoding = Encoding::Plain;
  std::optional<bool> is_sorted;
};

struct PageHeader {
  PageType type = PageType::DataPage;
  std::int32_t uncompressed_page_size = 0;
  std::int32_t compressed_page_size = 0;
  std::optional<std::int32_t> crc;
  std::optional<DataPageHeader> data_page_header;
  std::optional<DictionaryPageHeader> dictionary_page_header;
  std::optional<DataPageHeaderV2> data_page_header_v2;
};

// Compact-protocol forms. Decoding checks that the required fields are there and that sizes
// and counts are not negative; it does not check offsets against a file (the reader does).
void encode_file_metadata(const FileMetaData& meta, std::string& out);
Result<FileMetaData> decode_file_metadata(std::span<const std::uint8_t> bytes);

void encode_page_header(const PageHeader& header, std::string& out);
// Decodes one page header at the start of `bytes`; `consumed` receives its length.
Result<PageHeader> decode_page_header(std::span<const std::uint8_t> bytes, std::size_t& consumed);

}  // namespace zelto::parquet
