/*
 * Turns the flat, depth-first list of Parquet schema elements into a SchemaDescriptor. It produces
 * one ColumnDescriptor per leaf, holding its path and its maximum definition and repetition
 * levels, and one TopLevelField per child of the root, holding a columnar type. `build` drives a
 * Walker over the elements and then classifies each top-level child. Leaf types come from
 * `leaf_columnar_type`, which lets a logical type win over a converted type, and either win over
 * the bare physical type. `apply_arrow_hint` can afterwards refine top-level types from a decoded
 * Arrow schema.
 */
#include "parquet/schema.hpp"

namespace zelto::parquet {

// Each enumerator maps to its own spelling; the return after the switch covers values outside the
// enum.
std::string_view columnar_type_name(ColumnarType type) {
  switch (type) {
    case ColumnarType::Boolean: return "Boolean";
    case ColumnarType::Int8: return "Int8";
    case ColumnarType::Int16: return "Int16";
    case ColumnarType::Int32: return "Int32";
    case ColumnarType::Int64: return "Int64";
    case ColumnarType::UInt8: return "UInt8";
    case ColumnarType::UInt16: return "UInt16";
    case ColumnarType::UInt32: return "UInt32";
    case ColumnarType::UInt64: return "UInt64";
    case ColumnarType::Float16: return "Float16";
    case ColumnarType::Float32: return "Float32";
    case ColumnarType::Float64: return "Float64";
    case ColumnarType::Utf8: return "Utf8";
    case ColumnarType::LargeUtf8: return "LargeUtf8";
    case ColumnarType::Utf8View: return "Utf8View";
    case ColumnarType::Binary: return "Binary";
    case ColumnarType::LargeBinary: return "LargeBinary";
    case ColumnarType::BinaryView: return "BinaryView";
    case ColumnarType::FixedSizeBinary: return "FixedSizeBinary";
    case ColumnarType::Date32: return "Date32";
    case ColumnarType::Date64: return "Date64";
    case ColumnarType::Time32: return "Time32";
    case ColumnarType::Time64: return "Time64";
    case ColumnarType::Timestamp: return "Timestamp";
    case ColumnarType::Duration: return "Duration";
    case ColumnarType::Decimal: return "Decimal";
    case ColumnarType::Dictionary: return "Dictionary";
    case ColumnarType::Struct: return "Struct";
    case ColumnarType::List: return "List";
    case ColumnarType::Map: return "Map";
    case ColumnarType::Null: return "Null";
    case ColumnarType::Other: return "Other";
  }
  return "Other";
}

namespace {

// Bounds the recursion in Walker::walk, so a deeply nested schema fails with an error instead of
// exhausting the stack.
constexpr int kMaxSchemaDepth = 64;

// Widths other than 8, 16, 32 and 64 give Other; for example, a bit width of 24 yields Other
// rather than a wider integer.
ColumnarType integer_type(int bits, bool is_signed) {
  switch (bits) {
    case 8: return is_signed ? ColumnarType::Int8 : ColumnarType::UInt8;
    case 16: return is_signed ? ColumnarType::Int16 : ColumnarType::UInt16;
    case 32: return is_signed ? ColumnarType::Int32 : ColumnarType::UInt32;
    case 64: return is_signed ? ColumnarType::Int64 : ColumnarType::UInt64;
    default: return ColumnarType::Other;
  }
}

// Elements are in depth-first pre-order, with each group followed by its `num_children` subtrees;
// `next` is the index of the next unread element. Leaves are appended to `columns` in the order
// met, so a leaf's index is its position in that walk.
struct Walker {
  const std::vector<SchemaElement>& elements;
  std::size_t next = 1;
  std::vector<ColumnDescriptor> columns;

  // Walks the element at `next` and its subtree.
  Result<void> walk(std::vector<std::string>& path, int def, int rep, int depth) {
    if (depth > kMaxSchemaDepth) return fail(parquet_error("schema nested too deeply"));
    if (next >= elements.size()) return fail(parquet_error("schema ends inside a group"));
    const auto& e = elements[next++];
    // A missing repetition counts as Optional for the levels, but a leaf must still declare one
    // (checked below).
    auto repetition = e.repetition.value_or(Repetition::Optional);
    // The node itself and every non-required ancestor add one definition level; repeated nodes
    // also add a repetition level. For example, optional group `a` holding repeated leaf `b` gives
    // `b` def 2 and rep 1.
    if (repetition != Repetition::Required) ++def;
    if (repetition == Repetition::Repeated) ++rep;
    path.push_back(e.name);
    // A group with a missing or zero child count is handled as a leaf, so it must then carry a
    // type.
    if (e.num_children && *e.num_children > 0) {
      // Rejects a count that could not fit in the remaining elements; each deeper call still
      // checks `next` on its own.
      if (static_cast<std::size_t>(*e.num_children) > elements.size() - next) {
        return fail(parquet_error("schema group claims more children than there are elements"));
      }
      // `def` and `rep` are passed by value, so every sibling starts from the parent's levels.
      for (std::int32_t i = 0; i < *e.num_children; ++i) ZELTO_TRY_VOID(walk(path, def, rep, depth + 1));
    } else {
      if (!e.type) return fail(parquet_error("schema leaf '" + e.name + "' has no type"));
      if (!e.repetition) return fail(parquet_error("schema leaf '" + e.name + "' has no repetition"));
      ColumnDescriptor c;
      c.path = path;
      c.physical = *e.type;
      c.type_length = e.type_length.value_or(0);
      if (c.physical == PhysicalType::FixedLenByteArray && c.type_length < 0) {
        return fail(parquet_error("schema leaf '" + e.name + "' has a negative type length"));
      }
      c.repetition = *e.repetition;
      c.converted_type = e.converted_type;
      c.logical_type = e.logical_type;
      c.max_definition_level = def;
      c.max_repetition_level = rep;
      columns.push_back(std::move(c));
    }
    // Popping restores the parent's path before the next sibling is walked.
    path.pop_back();
    return {};
  }
};

// A logical type decides when it is present and not Other; a logical type of kind Other falls back
// to the converted type.
bool is_utf8(const ColumnDescriptor& c) {
  if (c.logical_type) {
    auto k = c.logical_type->kind;
    if (k == LogicalType::Kind::String || k == LogicalType::Kind::Enum || k == LogicalType::Kind::Json) return true;
    if (k != LogicalType::Kind::Other) return false;
  }
  return c.converted_type == ConvertedType::Utf8 || c.converted_type == ConvertedType::Enum ||
         c.converted_type == ConvertedType::Json;
}

// The logical type is checked before the converted type; any other group becomes Struct.
ColumnarType group_type(const SchemaElement& e) {
  if (e.logical_type && e.logical_type->kind == LogicalType::Kind::List) return ColumnarType::List;
  if (e.logical_type && e.logical_type->kind == LogicalType::Kind::Map) return ColumnarType::Map;
  if (e.converted_type == ConvertedType::List) return ColumnarType::List;
  if (e.converted_type == ConvertedType::Map || e.converted_type == ConvertedType::MapKeyValue) return ColumnarType::Map;
  return ColumnarType::Struct;
}

}  // namespace

ColumnarType leaf_columnar_type(const ColumnDescriptor& c) {
  using K = LogicalType::Kind;
  // A logical type of kind Other is treated as absent, so the converted type is used instead. When
  // a usable logical type exists, each branch returns without consulting the converted type. For
  // example, Int32 with Integer(16, unsigned) gives UInt16, and Int32 with no annotation gives
  // Int32.
  const auto* lt = c.logical_type && c.logical_type->kind != K::Other ? &*c.logical_type : nullptr;
  auto ct = c.converted_type;
  switch (c.physical) {
    case PhysicalType::Boolean:
      return ColumnarType::Boolean;
    case PhysicalType::Int32:
      if (lt) {
        if (lt->kind == K::Integer) return integer_type(lt->bit_width, lt->is_signed);
        if (lt->kind == K::Date) return ColumnarType::Date32;
        if (lt->kind == K::Time) return ColumnarType::Time32;
        if (lt->kind == K::Decimal) return ColumnarType::Decimal;
        // The Unknown logical type marks an always-null column.
        if (lt->kind == K::Unknown) return ColumnarType::Null;
        return ColumnarType::Other;
      }
      if (ct) {
        switch (*ct) {
          case ConvertedType::Int8: return ColumnarType::Int8;
          case ConvertedType::Int16: return ColumnarType::Int16;
          case ConvertedType::Int32: return ColumnarType::Int32;
          case ConvertedType::Uint8: return ColumnarType::UInt8;
          case ConvertedType::Uint16: return ColumnarType::UInt16;
          case ConvertedType::Uint32: return ColumnarType::UInt32;
          case ConvertedType::Date: return ColumnarType::Date32;
          case ConvertedType::TimeMillis: return ColumnarType::Time32;
          case ConvertedType::Decimal: return ColumnarType::Decimal;
          default: return ColumnarType::Other;
        }
      }
      return ColumnarType::Int32;
    case PhysicalType::Int64:
      if (lt) {
        if (lt->kind == K::Integer) return integer_type(lt->bit_width, lt->is_signed);
        if (lt->kind == K::Timestamp) return ColumnarType::Timestamp;
        if (lt->kind == K::Time) return ColumnarType::Time64;
        if (lt->kind == K::Decimal) return ColumnarType::Decimal;
        if (lt->kind == K::Unknown) return ColumnarType::Null;
        return ColumnarType::Other;
      }
      if (ct) {
        switch (*ct) {
          case ConvertedType::Int64: return ColumnarType::Int64;
          case ConvertedType::Uint64: return ColumnarType::UInt64;
          case ConvertedType::TimestampMillis:
          case ConvertedType::TimestampMicros: return ColumnarType::Timestamp;
          case ConvertedType::TimeMicros: return ColumnarType::Time64;
          case ConvertedType::Decimal: return ColumnarType::Decimal;
          default: return ColumnarType::Other;
        }
      }
      return ColumnarType::Int64;
    case PhysicalType::Int96:
      return ColumnarType::Timestamp;
    case PhysicalType::Float:
      return ColumnarType::Float32;
    case PhysicalType::Double:
      return ColumnarType::Float64;
    case PhysicalType::ByteArray:
      // Utf8 is tested first and uses `is_utf8`, which still looks at the converted type when the
      // logical kind is Other.
      if (is_utf8(c)) return ColumnarType::Utf8;
      if (lt && lt->kind == K::Decimal) return ColumnarType::Decimal;
      if (!lt && ct == ConvertedType::Decimal) return ColumnarType::Decimal;
      return ColumnarType::Binary;
    case PhysicalType::FixedLenByteArray:
      if (lt && lt->kind == K::Decimal) return ColumnarType::Decimal;
      if (lt && lt->kind == K::Float16) return ColumnarType::Float16;
      if (!lt && ct == ConvertedType::Decimal) return ColumnarType::Decimal;
      return ColumnarType::FixedSizeBinary;
  }
  return ColumnarType::Other;
}

Result<SchemaDescriptor> SchemaDescriptor::build(const std::vector<SchemaElement>& elements) {
  if (elements.empty()) return fail(parquet_error("the schema has no root element"));
  SchemaDescriptor d;
  const auto& root = elements[0];
  d.root_name_ = root.name;
  // A root that has a type but no child count is a leaf, not a group. A root with neither field
  // has zero children, so the check on `w.next` further down then allows only the root element.
  if (root.type && !root.num_children) return fail(parquet_error("the schema root is not a group"));
  auto children = root.num_children.value_or(0);
  // Negative counts and counts larger than the remaining elements are both rejected.
  if (children < 0 || static_cast<std::size_t>(children) > elements.size() - 1) {
    return fail(parquet_error("the schema root claims more children than there are elements"));
  }
  Walker w{elements, 1, {}};
  for (std::int32_t i = 0; i < children; ++i) {
    // Records where this child's leaves start in `columns` and where its element sits, because the
    // walk advances both.
    std::size_t first_leaf = w.columns.size();
    std::size_t element = w.next;
    std::vector<std::string> path;
    // Walking starts at depth 1 with zero levels, so the root itself never adds a definition or
    // repetition level.
    ZELTO_TRY_VOID(w.walk(path, 0, 0, 1));
    const auto& e = elements[element];
    TopLevelField f;
    f.name = e.name;
    f.nullable = e.repetition.value_or(Repetition::Optional) != Repetition::Required;
    // Uses the same leaf test as the walk, so a leaf child has produced exactly one column, at
    // `first_leaf`.
    bool is_leaf = !(e.num_children && *e.num_children > 0);
    if (is_leaf) {
      const auto& c = w.columns[first_leaf];
      // A repeated top-level leaf is reported as List and gets no `leaf` index, so the Arrow hint
      // never touches it.
      if (c.repetition == Repetition::Repeated) {
        f.type = ColumnarType::List;
      } else {
        f.type = leaf_columnar_type(c);
        f.leaf = first_leaf;
      }
    } else {
      f.type = group_type(e);
    }
    d.fields_.push_back(std::move(f));
  }
  // Elements left after the root's subtrees do not belong to the schema tree, so the schema is
  // rejected.
  if (w.next != elements.size()) return fail(parquet_error("the schema has elements outside the root group"));
  d.columns_ = std::move(w.columns);
  return d;
}

void SchemaDescriptor::apply_arrow_hint(const arrow::Schema& hint) {
  // The hint is matched to fields by position and is ignored entirely when the field counts
  // differ. A field is changed only when its name matches and it has a single flat leaf.
  if (hint.fields.size() != fields_.size()) return;
  using Id = arrow::DataType::Id;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    auto& f = fields_[i];
    const auto& h = hint.fields[i];
    if (h.name != f.name || !f.leaf) continue;
    // Dictionary encoding in the hint overrides whatever type was derived from Parquet.
    if (h.dictionary_encoded) {
      f.type = ColumnarType::Dictionary;
      continue;
    }
    // Only the wider or view forms of the same values replace the Parquet-derived type.
    if (f.type == ColumnarType::Utf8) {
      if (h.type.id == Id::LargeUtf8) f.type = ColumnarType::LargeUtf8;
      if (h.type.id == Id::Utf8View) f.type = ColumnarType::Utf8View;
    } else if (f.type == ColumnarType::Binary) {
      if (h.type.id == Id::LargeBinary) f.type = ColumnarType::LargeBinary;
      if (h.type.id == Id::BinaryView) f.type = ColumnarType::BinaryView;
    }
  }
}

}  // namespace zelto::parquet
