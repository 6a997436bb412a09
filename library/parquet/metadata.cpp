/*
 * Converts the Parquet footer and page-header structures to and from the Thrift compact protocol,
 * using CompactWriter to encode and CompactReader to decode. Each encoder walks one struct and
 * writes its set fields in field-id order. The struct_begin/field_struct_begin and struct_end
 * calls must pair up exactly, or every later field lands at the wrong nesting depth. Each decoder
 * passes a callback to read_struct that switches on the field id, reads the value with the wire
 * type it was handed, and skips any id it does not hold, so unknown fields leave the stream
 * aligned. Required fields are tracked with flags or a bit mask and checked only after the struct
 * closes, together with sign checks on counts and sizes.
 */
#include "parquet/metadata.hpp"

#include <string>

#include "parquet/thrift.hpp"

namespace zelto::parquet {

using thrift::CompactReader;
using thrift::CompactWriter;
using thrift::Type;

// The width is narrowed to int8, so only widths in its range (such as 8, 16, 32, 64) are kept as
// given; is_signed is stored as passed.
LogicalType LogicalType::integer(int bits, bool is_signed) {
  LogicalType t{Kind::Integer};
  t.bit_width = static_cast<std::int8_t>(bits);
  t.is_signed = is_signed;
  return t;
}

namespace {

// ----------------------------------------------------------------------------- encoding

void encode_schema_element(CompactWriter& w, const SchemaElement& e) {
  // Optional members are written only when set, but name is written every time because
  // decode_schema_element rejects an element without it.
  w.struct_begin();
  if (e.type) w.field_i32(1, static_cast<std::int32_t>(*e.type));
  if (e.type_length) w.field_i32(2, *e.type_length);
  if (e.repetition) w.field_i32(3, static_cast<std::int32_t>(*e.repetition));
  w.field_binary(4, e.name);
  if (e.num_children) w.field_i32(5, *e.num_children);
  if (e.converted_type) w.field_i32(6, static_cast<std::int32_t>(*e.converted_type));
  if (e.scale) w.field_i32(7, *e.scale);
  if (e.precision) w.field_i32(8, *e.precision);
  if (e.field_id) w.field_i32(9, *e.field_id);
  // Kind::Other stands for a union member this code cannot describe. Writing it would put 255 into
  // the union as a field id, so such a type is dropped and the element goes out with no field 10
  // at all.
  if (e.logical_type && e.logical_type->kind != LogicalType::Kind::Other) {
    // The union sits in a struct-typed field: field header, then the union struct.
    w.field_struct_begin(10);
    // The Kind enum values equal the union's member ids (String = 1 through Geography = 18), so
    // the kind itself becomes the inner field id; for example, Timestamp writes member 8.
    auto id = static_cast<std::int16_t>(e.logical_type->kind);
    w.field_struct_begin(id);
    const auto& t = *e.logical_type;
    // Kinds with no parameters, such as String, Date or Json, fall to default and write an empty
    // member struct, which is all that member carries.
    switch (t.kind) {
      case LogicalType::Kind::Integer:
        w.field_i8(1, t.bit_width);
        w.field_bool(2, t.is_signed);
        break;
      case LogicalType::Kind::Decimal:
        w.field_i32(1, t.scale);
        w.field_i32(2, t.precision);
        break;
      case LogicalType::Kind::Time:
      case LogicalType::Kind::Timestamp:
        w.field_bool(1, t.adjusted_to_utc);
        w.field_struct_begin(2);
        // The unit is itself a union whose member id (1 millis, 2 micros, 3 nanos) is the whole
        // value, with an empty body. An unset unit of 0 is written as 1, so the unit union never
        // goes out empty.
        w.field_struct_begin(static_cast<std::int16_t>(t.unit > 0 ? t.unit : 1));
        w.struct_end();
        w.struct_end();
        break;
      default:
        break;
    }
    // These two ends close the member struct opened with the kind's id and then field 10's union
    // struct, in that order.
    w.struct_end();
    w.struct_end();
  }
  w.struct_end();
}

// Each entry writes key as field 1 and value as field 2 only when set, so an unset value and an
// empty string stay distinct on the wire. Callers skip the call for an empty vector, so empty
// metadata writes no list field.
void encode_key_values(CompactWriter& w, std::int16_t id, const std::vector<KeyValue>& kvs) {
  w.field_list_begin(id, Type::Struct, kvs.size());
  for (const auto& kv : kvs) {
    w.struct_begin();
    w.field_binary(1, kv.key);
    if (kv.value) w.field_binary(2, *kv.value);
    w.struct_end();
  }
}

// Fields 1 and 2 hold the older max/min and fields 5 and 6 the newer max_value/min_value. All four
// are raw bytes, written only if present, and the struct may close with no fields at all.
void encode_statistics(CompactWriter& w, std::int16_t id, const Statistics& s) {
  w.field_struct_begin(id);
  if (s.max) w.field_binary(1, *s.max);
  if (s.min) w.field_binary(2, *s.min);
  if (s.null_count) w.field_i64(3, *s.null_count);
  if (s.distinct_count) w.field_i64(4, *s.distinct_count);
  if (s.max_value) w.field_binary(5, *s.max_value);
  if (s.min_value) w.field_binary(6, *s.min_value);
  w.struct_end();
}

// Always written as field 3 of a ColumnChunk. type, codec, num_values, total_compressed_size and
// data_page_offset are written unconditionally because decode_column_metadata fails without any
// one of them.
void encode_column_metadata(CompactWriter& w, const ColumnMetaData& m) {
  w.field_struct_begin(3);
  w.field_i32(1, static_cast<std::int32_t>(m.type));
  // A list field is a header giving the element type and count followed by bare elements without
  // field headers, which is why the values go through element_i32 and element_binary.
  w.field_list_begin(2, Type::I32, m.encodings.size());
  for (auto e : m.encodings) w.element_i32(static_cast<std::int32_t>(e));
  w.field_list_begin(3, Type::Binary, m.path_in_schema.size());
  for (const auto& p : m.path_in_schema) w.element_binary(p);
  w.field_i32(4, static_cast<std::int32_t>(m.codec));
  w.field_i64(5, m.num_values);
  w.field_i64(6, m.total_uncompressed_size);
  w.field_i64(7, m.total_compressed_size);
  // An empty vector writes no field; decoding an absent field 8 leaves the vector empty, so a
  // round trip gives the same result.
  if (!m.key_value_metadata.empty()) encode_key_values(w, 8, m.key_value_metadata);
  w.field_i64(9, m.data_page_offset);
  if (m.index_page_offset) w.field_i64(10, *m.index_page_offset);
  if (m.dictionary_page_offset) w.field_i64(11, *m.dictionary_page_offset);
  if (m.statistics) encode_statistics(w, 12, *m.statistics);
  if (!m.encoding_stats.empty()) {
    w.field_list_begin(13, Type::Struct, m.encoding_stats.size());
    for (const auto& s : m.encoding_stats) {
      w.struct_begin();
      w.field_i32(1, static_cast<std::int32_t>(s.page_type));
      w.field_i32(2, static_cast<std::int32_t>(s.encoding));
      w.field_i32(3, s.count);
      w.struct_end();
    }
  }
  w.struct_end();
}

// ----------------------------------------------------------------------------- decoding

Error missing(const char* structure, const char* field) {
  // Builds the message shared by every required-field check, for example "Thrift: RowGroup lacks
  // its required field num_rows".
  return parquet_error(std::string("Thrift: ") + structure + " lacks its required field " + field);
}

// Accepts physical-type codes 0 through 7 only. Any other code, such as 8, fails instead of being
// cast into the enum.
Result<PhysicalType> physical_type(std::int32_t v) {
  if (v < 0 || v > 7) return fail(parquet_error("unknown physical type " + std::to_string(v)));
  return static_cast<PhysicalType>(v);
}

// The logical type is a Thrift union. read_struct hands over each member, and only the first
// struct-typed one is honoured; later members and non-struct fields are skipped whole so the
// reader stays aligned.
Result<LogicalType> decode_logical_type(CompactReader& r) {
  LogicalType t;
  bool seen = false;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type type) -> Result<void> {
    if (seen || type != Type::Struct) return r.skip(type);
    seen = true;
    switch (id) {
      // These members carry no parameters, so the id is cast straight to Kind (the enum values
      // match) and the body is skipped. Id 9 is not listed here, so it becomes Other along with
      // any unknown id.
      case 1: case 2: case 3: case 4: case 6: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
      case 18:
        t.kind = static_cast<LogicalType::Kind>(id);
        return r.skip(type);
      case 5:
        t.kind = LogicalType::Kind::Decimal;
        // Decimal's parameters. A field with the right id but the wrong wire type is skipped
        // instead of failing, which leaves scale or precision at 0.
        return r.read_struct([&](std::int16_t f, Type ft) -> Result<void> {
          if (f == 1 && ft == Type::I32) { t.scale = ZELTO_TRY(r.read_i32(ft)); return {}; }
          if (f == 2 && ft == Type::I32) { t.precision = ZELTO_TRY(r.read_i32(ft)); return {}; }
          return r.skip(ft);
        });
      case 7:
      case 8:
        t.kind = static_cast<LogicalType::Kind>(id);
        return r.read_struct([&](std::int16_t f, Type ft) -> Result<void> {
          // The compact protocol keeps a bool field's value in its type nibble, so both BoolTrue
          // and BoolFalse mark a bool and read_bool takes the value from the type.
          if (f == 1 && (ft == Type::BoolTrue || ft == Type::BoolFalse)) {
            t.adjusted_to_utc = ZELTO_TRY(r.read_bool(ft));
            return {};
          }
          if (f == 2 && ft == Type::Struct) {
            return r.read_struct([&](std::int16_t u, Type ut) -> Result<void> {
              // The member id is itself the unit. Ids outside 1..3 leave unit at 0, and every
              // member body is skipped, since it holds no data.
              if (ut == Type::Struct && u >= 1 && u <= 3) t.unit = u;
              return r.skip(ut);
            });
          }
          return r.skip(ft);
        });
      case 10:
        t.kind = LogicalType::Kind::Integer;
        return r.read_struct([&](std::int16_t f, Type ft) -> Result<void> {
          if (f == 1 && ft == Type::I8) { t.bit_width = ZELTO_TRY(r.read_i8(ft)); return {}; }
          if (f == 2 && (ft == Type::BoolTrue || ft == Type::BoolFalse)) {
            t.is_signed = ZELTO_TRY(r.read_bool(ft));
            return {};
          }
          return r.skip(ft);
        });
      default:
        // An unrecognised member still decodes without error, so the element keeps a logical type
        // of kind Other. The encoder drops that kind again when writing.
        t.kind = LogicalType::Kind::Other;
        return r.skip(type);
    }
  }));
  return t;
}

Result<SchemaElement> decode_schema_element(CompactReader& r) {
  SchemaElement e;
  bool has_name = false;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type type) -> Result<void> {
    switch (id) {
      // A code outside 0..7 fails through physical_type and aborts the whole footer, not just this
      // element.
      case 1: e.type = ZELTO_TRY(physical_type(ZELTO_TRY(r.read_i32(type)))); return {};
      case 2: e.type_length = ZELTO_TRY(r.read_i32(type)); return {};
      case 3: {
        auto v = ZELTO_TRY(r.read_i32(type));
        // Repetition codes run 0 through 2. Any other code fails here instead of being stored.
        if (v < 0 || v > 2) return fail(parquet_error("unknown repetition type " + std::to_string(v)));
        e.repetition = static_cast<Repetition>(v);
        return {};
      }
      case 4: e.name = ZELTO_TRY(r.read_binary(type)); has_name = true; return {};
      case 5: e.num_children = ZELTO_TRY(r.read_i32(type)); return {};
      case 6: {
        auto v = ZELTO_TRY(r.read_i32(type));
        // A negative code is dropped the same way, so converted_type stays unset instead of
        // failing the footer.
        if (v >= 0 && v <= 21) e.converted_type = static_cast<ConvertedType>(v);  // newer values: ignored
        return {};
      }
      case 7: e.scale = ZELTO_TRY(r.read_i32(type)); return {};
      case 8: e.precision = ZELTO_TRY(r.read_i32(type)); return {};
      case 9: e.field_id = ZELTO_TRY(r.read_i32(type)); return {};
      case 10:
        // Field 10 must arrive struct-typed. decode_logical_type then consumes the union from the
        // reader's current position.
        ZELTO_TRY_VOID(r.expect(type, Type::Struct));
        e.logical_type = ZELTO_TRY(decode_logical_type(r));
        return {};
      default: return r.skip(type);
    }
  }));
  // name is the only required SchemaElement field; every other member stays an empty optional when
  // its field is absent.
  if (!has_name) return fail(missing("SchemaElement", "name"));
  return e;
}

// The caller has already read the field header; type must be a list type, and its element type
// must be struct.
Result<std::vector<KeyValue>> decode_key_values(CompactReader& r, Type type) {
  auto list = ZELTO_TRY(r.read_list_header(type));
  ZELTO_TRY_VOID(r.expect(list.element, Type::Struct));
  std::vector<KeyValue> out;
  out.reserve(list.size);
  for (std::size_t i = 0; i < list.size; ++i) {
    KeyValue kv;
    bool has_key = false;
    ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
      if (id == 1) { kv.key = ZELTO_TRY(r.read_binary(t)); has_key = true; return {}; }
      if (id == 2) { kv.value = ZELTO_TRY(r.read_binary(t)); return {}; }
      return r.skip(t);
    }));
    // Each entry needs a key, and a missing one fails the whole list. A missing value leaves value
    // unset, which is not the same as an empty string.
    if (!has_key) return fail(missing("KeyValue", "key"));
    out.push_back(std::move(kv));
  }
  return out;
}

// Shared by column metadata and both data page header kinds. The field's wire type must be struct
// before the body is read.
Result<Statistics> decode_statistics(CompactReader& r, Type type) {
  ZELTO_TRY_VOID(r.expect(type, Type::Struct));
  Statistics s;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: s.max = ZELTO_TRY(r.read_binary(t)); return {};
      case 2: s.min = ZELTO_TRY(r.read_binary(t)); return {};
      case 3: s.null_count = ZELTO_TRY(r.read_i64(t)); return {};
      case 4: s.distinct_count = ZELTO_TRY(r.read_i64(t)); return {};
      case 5: s.max_value = ZELTO_TRY(r.read_binary(t)); return {};
      case 6: s.min_value = ZELTO_TRY(r.read_binary(t)); return {};
      default: return r.skip(t);
    }
  }));
  return s;
}

// Returns v unchanged when it is 0 or more. It guards counts and offsets that the reader later
// casts to unsigned 64-bit, where a negative value would turn huge.
Result<std::int64_t> non_negative(std::int64_t v, const char* what) {
  if (v < 0) return fail(parquet_error(std::string(what) + " is negative: " + std::to_string(v)));
  return v;
}

Result<ColumnMetaData> decode_column_metadata(CompactReader& r) {
  ColumnMetaData m;
  // Bit mask of required fields seen: 1 type, 2 codec, 4 num_values, 8 total_compressed_size, 16
  // data_page_offset. It is checked once the struct has ended.
  unsigned seen = 0;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: m.type = ZELTO_TRY(physical_type(ZELTO_TRY(r.read_i32(t)))); seen |= 1; return {};
      case 2: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        m.encodings.reserve(list.size);
        for (std::size_t i = 0; i < list.size; ++i) {
          // Encoding codes are cast without a range check; the reader compares them against the
          // encodings it supports when a page uses one.
          m.encodings.push_back(static_cast<Encoding>(ZELTO_TRY(r.element_i32(list.element))));
        }
        return {};
      }
      case 3: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        m.path_in_schema.reserve(list.size);
        for (std::size_t i = 0; i < list.size; ++i) m.path_in_schema.push_back(ZELTO_TRY(r.element_binary(list.element)));
        return {};
      }
      // Codec codes are cast unchecked here too; FileReader::column_chunk rejects codes outside
      // 0..7.
      case 4: m.codec = static_cast<Codec>(ZELTO_TRY(r.read_i32(t))); seen |= 2; return {};
      case 5: m.num_values = ZELTO_TRY(non_negative(ZELTO_TRY(r.read_i64(t)), "num_values")); seen |= 4; return {};
      // total_uncompressed_size is neither required nor sign-checked.
      case 6: m.total_uncompressed_size = ZELTO_TRY(r.read_i64(t)); return {};
      case 7:
        m.total_compressed_size = ZELTO_TRY(non_negative(ZELTO_TRY(r.read_i64(t)), "total_compressed_size"));
        seen |= 8;
        return {};
      case 8: m.key_value_metadata = ZELTO_TRY(decode_key_values(r, t)); return {};
      case 9:
        m.data_page_offset = ZELTO_TRY(non_negative(ZELTO_TRY(r.read_i64(t)), "data_page_offset"));
        seen |= 16;
        return {};
      // Index and dictionary page offsets are optional and may be any value here. The reader uses
      // a dictionary offset only when it is above 0.
      case 10: m.index_page_offset = ZELTO_TRY(r.read_i64(t)); return {};
      case 11: m.dictionary_page_offset = ZELTO_TRY(r.read_i64(t)); return {};
      case 12: m.statistics = ZELTO_TRY(decode_statistics(r, t)); return {};
      case 13: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        ZELTO_TRY_VOID(r.expect(list.element, Type::Struct));
        m.encoding_stats.reserve(list.size);
        for (std::size_t i = 0; i < list.size; ++i) {
          PageEncodingStats s;
          ZELTO_TRY_VOID(r.read_struct([&](std::int16_t f, Type ft) -> Result<void> {
            if (f == 1) { s.page_type = static_cast<PageType>(ZELTO_TRY(r.read_i32(ft))); return {}; }
            if (f == 2) { s.encoding = static_cast<Encoding>(ZELTO_TRY(r.read_i32(ft))); return {}; }
            if (f == 3) { s.count = ZELTO_TRY(r.read_i32(ft)); return {}; }
            return r.skip(ft);
          }));
          m.encoding_stats.push_back(s);
        }
        return {};
      }
      default: return r.skip(t);
    }
  }));
  if (!(seen & 1)) return fail(missing("ColumnMetaData", "type"));
  if (!(seen & 2)) return fail(missing("ColumnMetaData", "codec"));
  if (!(seen & 4)) return fail(missing("ColumnMetaData", "num_values"));
  if (!(seen & 8)) return fail(missing("ColumnMetaData", "total_compressed_size"));
  if (!(seen & 16)) return fail(missing("ColumnMetaData", "data_page_offset"));
  return m;
}

Result<ColumnChunk> decode_column_chunk(CompactReader& r) {
  ColumnChunk c;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: c.file_path = ZELTO_TRY(r.read_binary(t)); return {};
      case 2: c.file_offset = ZELTO_TRY(r.read_i64(t)); return {};
      case 3:
        ZELTO_TRY_VOID(r.expect(t, Type::Struct));
        // A chunk without field 3 leaves meta_data empty; FileReader::open rejects such chunks
        // before any column is read.
        c.meta_data = ZELTO_TRY(decode_column_metadata(r));
        return {};
      default: return r.skip(t);
    }
  }));
  return c;
}

Result<RowGroup> decode_row_group(CompactReader& r) {
  RowGroup g;
  bool has_columns = false;
  bool has_rows = false;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        ZELTO_TRY_VOID(r.expect(list.element, Type::Struct));
        g.columns.reserve(list.size);
        // List elements are structs without field headers, so decode_column_chunk is called once
        // per element at the reader's position.
        for (std::size_t i = 0; i < list.size; ++i) g.columns.push_back(ZELTO_TRY(decode_column_chunk(r)));
        has_columns = true;
        return {};
      }
      case 2: g.total_byte_size = ZELTO_TRY(r.read_i64(t)); return {};
      // num_rows is required and must not be negative. total_byte_size is read but not required,
      // and id 4 is not held, so it falls to the skip.
      case 3: g.num_rows = ZELTO_TRY(non_negative(ZELTO_TRY(r.read_i64(t)), "num_rows")); has_rows = true; return {};
      case 5: g.file_offset = ZELTO_TRY(r.read_i64(t)); return {};
      case 6: g.total_compressed_size = ZELTO_TRY(r.read_i64(t)); return {};
      case 7: g.ordinal = ZELTO_TRY(r.read_i16(t)); return {};
      default: return r.skip(t);
    }
  }));
  if (!has_columns) return fail(missing("RowGroup", "columns"));
  if (!has_rows) return fail(missing("RowGroup", "num_rows"));
  return g;
}

Result<DataPageHeader> decode_data_page_header(CompactReader& r) {
  DataPageHeader h;
  unsigned seen = 0;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      // The level encodings are optional; when absent they keep the Rle defaults.
      case 1: h.num_values = ZELTO_TRY(r.read_i32(t)); seen |= 1; return {};
      case 2: h.encoding = static_cast<Encoding>(ZELTO_TRY(r.read_i32(t))); seen |= 2; return {};
      case 3: h.definition_level_encoding = static_cast<Encoding>(ZELTO_TRY(r.read_i32(t))); return {};
      case 4: h.repetition_level_encoding = static_cast<Encoding>(ZELTO_TRY(r.read_i32(t))); return {};
      case 5: h.statistics = ZELTO_TRY(decode_statistics(r, t)); return {};
      default: return r.skip(t);
    }
  }));
  if (!(seen & 1)) return fail(missing("DataPageHeader", "num_values"));
  if (!(seen & 2)) return fail(missing("DataPageHeader", "encoding"));
  // The sign check runs after the requirement checks, so a missing field is reported as missing
  // rather than as negative.
  if (h.num_values < 0) return fail(parquet_error("data page num_values is negative"));
  return h;
}

Result<DataPageHeaderV2> decode_data_page_header_v2(CompactReader& r) {
  DataPageHeaderV2 h;
  unsigned seen = 0;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: h.num_values = ZELTO_TRY(r.read_i32(t)); seen |= 1; return {};
      // num_nulls and num_rows mark bits 2 and 4, but only bits 1, 8, 16 and 32 are checked below.
      // Absent ones stay 0.
      case 2: h.num_nulls = ZELTO_TRY(r.read_i32(t)); seen |= 2; return {};
      case 3: h.num_rows = ZELTO_TRY(r.read_i32(t)); seen |= 4; return {};
      case 4: h.encoding = static_cast<Encoding>(ZELTO_TRY(r.read_i32(t))); seen |= 8; return {};
      case 5: h.definition_levels_byte_length = ZELTO_TRY(r.read_i32(t)); seen |= 16; return {};
      case 6: h.repetition_levels_byte_length = ZELTO_TRY(r.read_i32(t)); seen |= 32; return {};
      // is_compressed is optional and keeps its default of true when absent.
      case 7: h.is_compressed = ZELTO_TRY(r.read_bool(t)); return {};
      case 8: h.statistics = ZELTO_TRY(decode_statistics(r, t)); return {};
      default: return r.skip(t);
    }
  }));
  if (!(seen & 1)) return fail(missing("DataPageHeaderV2", "num_values"));
  if (!(seen & 8)) return fail(missing("DataPageHeaderV2", "encoding"));
  if (!(seen & 16)) return fail(missing("DataPageHeaderV2", "definition_levels_byte_length"));
  if (!(seen & 32)) return fail(missing("DataPageHeaderV2", "repetition_levels_byte_length"));
  // All five counts are checked together after the struct, so one message covers any negative
  // count or length.
  if (h.num_values < 0 || h.num_nulls < 0 || h.num_rows < 0 || h.definition_levels_byte_length < 0 ||
      h.repetition_levels_byte_length < 0) {
    return fail(parquet_error("data page v2 header holds a negative count or length"));
  }
  return h;
}

Result<DictionaryPageHeader> decode_dictionary_page_header(CompactReader& r) {
  DictionaryPageHeader h;
  unsigned seen = 0;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: h.num_values = ZELTO_TRY(r.read_i32(t)); seen |= 1; return {};
      case 2: h.encoding = static_cast<Encoding>(ZELTO_TRY(r.read_i32(t))); seen |= 2; return {};
      case 3: h.is_sorted = ZELTO_TRY(r.read_bool(t)); return {};
      default: return r.skip(t);
    }
  }));
  if (!(seen & 1)) return fail(missing("DictionaryPageHeader", "num_values"));
  if (!(seen & 2)) return fail(missing("DictionaryPageHeader", "encoding"));
  // The same ordering as the data page header: requirement checks first, then the sign of
  // num_values.
  if (h.num_values < 0) return fail(parquet_error("dictionary page num_values is negative"));
  return h;
}

}  // namespace

// The footer is appended to out as one struct. Row groups and their column chunks are written
// inline, version, schema, num_rows and row_groups are always present to satisfy
// decode_file_metadata, and the other fields appear only when set.
void encode_file_metadata(const FileMetaData& meta, std::string& out) {
  CompactWriter w(out);
  w.struct_begin();
  w.field_i32(1, meta.version);
  w.field_list_begin(2, Type::Struct, meta.schema.size());
  for (const auto& e : meta.schema) encode_schema_element(w, e);
  w.field_i64(3, meta.num_rows);
  w.field_list_begin(4, Type::Struct, meta.row_groups.size());
  for (const auto& g : meta.row_groups) {
    w.struct_begin();
    w.field_list_begin(1, Type::Struct, g.columns.size());
    for (const auto& c : g.columns) {
      w.struct_begin();
      if (c.file_path) w.field_binary(1, *c.file_path);
      // file_offset is written for every chunk; meta_data goes out as field 3 through
      // encode_column_metadata when present.
      w.field_i64(2, c.file_offset);
      if (c.meta_data) encode_column_metadata(w, *c.meta_data);
      w.struct_end();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    if (g.file_offset) w.field_i64(5, *g.file_offset);
    if (g.total_compressed_size) w.field_i64(6, *g.total_compressed_size);
    // The three optional row-group fields are written only when set, matching the decoder's ids 5,
    // 6 and 7.
    if (g.ordinal) w.field_i16(7, *g.ordinal);
    w.struct_end();
  }
  if (!meta.key_value_metadata.empty()) encode_key_values(w, 5, meta.key_value_metadata);
  if (meta.created_by) w.field_binary(6, *meta.created_by);
  // Each entry is a ColumnOrder union holding an empty struct at member 1. For example, a count of
  // 3 writes a list of three identical two-level structs.
  if (meta.type_defined_column_orders > 0) {
    w.field_list_begin(7, Type::Struct, meta.type_defined_column_orders);
    for (std::size_t i = 0; i < meta.type_defined_column_orders; ++i) {
      w.struct_begin();
      w.field_struct_begin(1);
      w.struct_end();
      w.struct_end();
    }
  }
  w.struct_end();
}

// Mask bits: 1 version, 2 schema, 4 num_rows, 8 row_groups. version is tracked but not required,
// so an absent one keeps the default 1.
Result<FileMetaData> decode_file_metadata(std::span<const std::uint8_t> bytes) {
  CompactReader r(bytes);
  FileMetaData meta;
  unsigned seen = 0;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: meta.version = ZELTO_TRY(r.read_i32(t)); seen |= 1; return {};
      case 2: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        ZELTO_TRY_VOID(r.expect(list.element, Type::Struct));
        meta.schema.reserve(list.size);
        for (std::size_t i = 0; i < list.size; ++i) meta.schema.push_back(ZELTO_TRY(decode_schema_element(r)));
        seen |= 2;
        return {};
      }
      case 3: meta.num_rows = ZELTO_TRY(non_negative(ZELTO_TRY(r.read_i64(t)), "num_rows")); seen |= 4; return {};
      case 4: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        ZELTO_TRY_VOID(r.expect(list.element, Type::Struct));
        meta.row_groups.reserve(list.size);
        for (std::size_t i = 0; i < list.size; ++i) meta.row_groups.push_back(ZELTO_TRY(decode_row_group(r)));
        seen |= 8;
        return {};
      }
      case 5: meta.key_value_metadata = ZELTO_TRY(decode_key_values(r, t)); return {};
      case 6: meta.created_by = ZELTO_TRY(r.read_binary(t)); return {};
      case 7: {
        auto list = ZELTO_TRY(r.read_list_header(t));
        ZELTO_TRY_VOID(r.expect(list.element, Type::Struct));
        // Column orders are only counted and each struct is skipped, so encoding the result writes
        // back the same number of orders.
        for (std::size_t i = 0; i < list.size; ++i) ZELTO_TRY_VOID(r.skip(Type::Struct));
        meta.type_defined_column_orders = list.size;
        return {};
      }
      case 8:
        // An encrypted file's algorithm: its columns cannot be read without keys.
        return fail(parquet_error("encrypted Parquet files are not supported"));
      default: return r.skip(t);
    }
  }));
  // Requirements are checked after the whole struct is read, so a field listed late in the stream
  // still counts.
  if (!(seen & 2)) return fail(missing("FileMetaData", "schema"));
  if (!(seen & 4)) return fail(missing("FileMetaData", "num_rows"));
  if (!(seen & 8)) return fail(missing("FileMetaData", "row_groups"));
  return meta;
}

// type and both page sizes are always written; decode_page_header requires all three. Each
// sub-header is written as field 5, 7 or 8 only when set, and nothing stops more than one from
// being set.
void encode_page_header(const PageHeader& h, std::string& out) {
  CompactWriter w(out);
  w.struct_begin();
  w.field_i32(1, static_cast<std::int32_t>(h.type));
  w.field_i32(2, h.uncompressed_page_size);
  w.field_i32(3, h.compressed_page_size);
  if (h.crc) w.field_i32(4, *h.crc);
  if (h.data_page_header) {
    const auto& d = *h.data_page_header;
    w.field_struct_begin(5);
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<std::int32_t>(d.encoding));
    // Both level encodings are always written, even for a required column that has no levels.
    w.field_i32(3, static_cast<std::int32_t>(d.definition_level_encoding));
    w.field_i32(4, static_cast<std::int32_t>(d.repetition_level_encoding));
    if (d.statistics) encode_statistics(w, 5, *d.statistics);
    w.struct_end();
  }
  if (h.dictionary_page_header) {
    const auto& d = *h.dictionary_page_header;
    w.field_struct_begin(7);
    w.field_i32(1, d.num_values);
    w.field_i32(2, static_cast<std::int32_t>(d.encoding));
    // is_sorted is written only when set, so a round trip keeps "unset" apart from false.
    if (d.is_sorted) w.field_bool(3, *d.is_sorted);
    w.struct_end();
  }
  if (h.data_page_header_v2) {
    const auto& d = *h.data_page_header_v2;
    w.field_struct_begin(8);
    w.field_i32(1, d.num_values);
    w.field_i32(2, d.num_nulls);
    w.field_i32(3, d.num_rows);
    w.field_i32(4, static_cast<std::int32_t>(d.encoding));
    w.field_i32(5, d.definition_levels_byte_length);
    w.field_i32(6, d.repetition_levels_byte_length);
    w.field_bool(7, d.is_compressed);
    if (d.statistics) encode_statistics(w, 8, *d.statistics);
    w.struct_end();
  }
  w.struct_end();
}

// The reader spans all of bytes but stops after one struct. Trailing bytes, usually the page body,
// are left unread, and a header longer than bytes fails as a decode error.
Result<PageHeader> decode_page_header(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
  CompactReader r(bytes);
  PageHeader h;
  unsigned seen = 0;
  ZELTO_TRY_VOID(r.read_struct([&](std::int16_t id, Type t) -> Result<void> {
    switch (id) {
      case 1: h.type = static_cast<PageType>(ZELTO_TRY(r.read_i32(t))); seen |= 1; return {};
      case 2: h.uncompressed_page_size = ZELTO_TRY(r.read_i32(t)); seen |= 2; return {};
      case 3: h.compressed_page_size = ZELTO_TRY(r.read_i32(t)); seen |= 4; return {};
      case 4: h.crc = ZELTO_TRY(r.read_i32(t)); return {};
      case 5:
        ZELTO_TRY_VOID(r.expect(t, Type::Struct));
        h.data_page_header = ZELTO_TRY(decode_data_page_header(r));
        return {};
      case 7:
        ZELTO_TRY_VOID(r.expect(t, Type::Struct));
        h.dictionary_page_header = ZELTO_TRY(decode_dictionary_page_header(r));
        return {};
      case 8:
        ZELTO_TRY_VOID(r.expect(t, Type::Struct));
        h.data_page_header_v2 = ZELTO_TRY(decode_data_page_header_v2(r));
        return {};
      default: return r.skip(t);
    }
  }));
  if (!(seen & 1)) return fail(missing("PageHeader", "type"));
  if (!(seen & 2)) return fail(missing("PageHeader", "uncompressed_page_size"));
  if (!(seen & 4)) return fail(missing("PageHeader", "compressed_page_size"));
  // These sizes become unsigned 64-bit values in the reader, so a negative one must fail here
  // rather than turn into a huge length.
  if (h.uncompressed_page_size < 0 || h.compressed_page_size < 0) {
    return fail(parquet_error("page header holds a negative page size"));
  }
  // consumed is set only on success: the reader's position just past the header struct, which is
  // where the page body starts.
  consumed = r.position();
  return h;
}

}  // namespace zelto::parquet
