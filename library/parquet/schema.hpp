#pragma once
// The file's schema tree, its leaf columns, and the columnar (Arrow) type of each top-level
// field as Arrow-based readers derive it: from the Parquet types, refined by the
// "ARROW:schema" hint where the hint names a compatible wider form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "parquet/arrow_schema.hpp"
#include "parquet/metadata.hpp"

namespace zelto::parquet {

enum class ColumnarType : std::uint8_t {
  Boolean, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float16, Float32, Float64,
  Utf8, LargeUtf8, Utf8View, Binary, LargeBinary, BinaryView, FixedSizeBinary, Date32, Date64,
  Time32, Time64, Timestamp, Duration, Decimal, Dictionary, Struct, List, Map, Null, Other,
};
std::string_view columnar_type_name(ColumnarType type);

struct ColumnDescriptor {
  std::vector<std::string> path;  // names from the top-level field down to the leaf
  PhysicalType physical = PhysicalType::ByteArray;
  std::int32_t type_length = 0;
  Repetition repetition = Repetition::Required;
  std::optional<ConvertedType> converted_type;
  std::optional<LogicalType> logical_type;
  int max_definition_level = 0;
  int max_repetition_level = 0;

  const std::string& name() const { return path.back(); }
  bool flat() const { return path.size() == 1 && repetition != Repetition::Repeated; }
};

// A field of the root group.
struct TopLevelField {
  std::string name;
  ColumnarType type = ColumnarType::Other;
  bool nullable = false;
  std::optional<std::size_t> leaf;  // the column index, for a flat (non-nested) field
};

class SchemaDescriptor {
 public:
  // Walks the depth-first element list; fails on a malformed tree.
  static Result<SchemaDescriptor> build(const std::vector<SchemaElement>& elements);

  const std::string& root_name() const { return root_name_; }
  const std::vector<ColumnDescriptor>& columns() const { return columns_; }
  const std::vector<TopLevelField>& fields() const { return fields_; }
  // Refines the field types with the "ARROW:schema" hint (ignored when it does not fit).
  void apply_arrow_hint(const arrow::Schema& hint);

 private:
  std::string root_name_;
  std::vector<ColumnDescriptor> columns_;
  std::vector<TopLevelField> fields_;
};

// The columnar type of a leaf column without any hint.
ColumnarType leaf_columnar_type(const ColumnDescriptor& column);

}  // namespace zelto::parquet
