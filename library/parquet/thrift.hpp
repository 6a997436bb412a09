#pragma once
// The Thrift compact protocol, as far as the Parquet metadata needs it.
// The reader checks every length against the bytes that remain and bounds the nesting depth,
// so damaged metadata fails with a `Parquet` error instead of reading or allocating out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "parquet/types.hpp"

namespace zelto::parquet::thrift {

// Field and element type codes of the compact protocol.
enum class Type : std::uint8_t {
  Stop = 0, BoolTrue = 1, BoolFalse = 2, I8 = 3, I16 = 4, I32 = 5, I64 = 6, Double = 7, Binary = 8,
  List = 9, Set = 10, Map = 11, Struct = 12, Uuid = 13,
};

class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  // A struct: its fields, then the STOP byte. Field ids are delta-coded within each struct.
  void struct_begin();
  void struct_end();

  void field_bool(std::int16_t id, bool value);
  void field_i8(std::int16_t id, std::int8_t value);
  void field_i16(std::int16_t id, std::int16_t value);
  void field_i32(std::int16_t id, std::int32_t value);
  void field_i64(std::int16_t id, std::int64_t value);
  void field_double(std::int16_t id, double value);
  void field_binary(std::int16_t id, std::string_view value);
  // Writes the field header of a struct field and begins the struct; end it with struct_end().
  void field_struct_begin(std::int16_t id);
  // Writes the field header of a list field and the list header; the elements follow.
  void field_list_begin(std::int16_t id, Type element, std::size_t size);

  void element_i32(std::int32_t value);
  void element_binary(std::string_view value);

 private:
  void field_header(std::int16_t id, Type type);
  void varint(std::uint64_t value);
  void zigzag(std::int64_t value) { varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63)); }

  std::string& out_;
  std::vector<std::int16_t> last_ids_;
};

class CompactReader {
 public:
  static constexpr int kMaxDepth = 64;

  explicit CompactReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  // Reads one struct: calls on_field(id, type) for every field; the callback consumes the value
  // (with the read_* functions) or skips it with skip(type). Returns after the STOP byte.
  template <class F>
  Result<void> read_struct(F&& on_field) {
    if (++depth_ > kMaxDepth) return fail(parquet_error("Thrift: structures nested too deeply"));
    std::int16_t last = 0;
    while (true) {
      auto header = ZELTO_TRY(byte());
      if (header == 0) break;
      auto type = static_cast<Type>(header & 0x0f);
      std::int16_t id;
      if ((header >> 4) != 0) {
        id = static_cast<std::int16_t>(last + (header >> 4));
      } else {
        auto raw = ZELTO_TRY(read_zigzag());
        if (raw < INT16_MIN || raw > INT16_MAX) return fail(parquet_error("Thrift: field id out of range"));
        id = static_cast<std::int16_t>(raw);
      }
      last = id;
      if (static_cast<std::uint8_t>(type) > static_cast<std::uint8_t>(Type::Uuid) || type == Type::Stop) {
        return fail(parquet_error("Thrift: invalid field type " + std::to_string(header & 0x0f)));
      }
      ZELTO_TRY_VOID(on_field(id, type));
    }
    --depth_;
    return {};
  }

  // Value readers; each checks that the field's type matches.
  Result<bool> read_bool(Type field_type);
  Result<std::int8_t> read_i8(Type field_type);
  Result<std::int16_t> read_i16(Type field_type);
  Result<std::int32_t> read_i32(Type field_type);
  Result<std::int64_t> read_i64(Type field_type);
  Result<double> read_double(Type field_type);
  Result<std::string> read_binary(Type field_type);
  // A list (or set) header: the element type and the count, already checked against the bytes left.
  struct ListHeader {
    Type element;
    std::size_t size;
  };
  Result<ListHeader> read_list_header(Type field_type);
  // List elements, whose type the list header gave.
  Result<std::int32_t> element_i32(Type element_type) { return read_i32(element_type); }
  Result<std::string> element_binary(Type element_type) { return read_binary(element_type); }
  // A bool element is one byte: 1 is true, anything else false (writers disagree on 0 or 2).
  Result<bool> element_bool(Type element_type);
  // Skips a value of any type, recursively for structs, lists, sets and maps.
  Result<void> skip(Type type);
  // For struct-typed fields and list elements: checks the type before read_struct.
  Result<void> expect(Type actual, Type wanted) const;

 private:
  Result<std::uint8_t> byte();
  Result<std::uint64_t> read_varint();
  Result<std::int64_t> read_zigzag();
  Result<void> skip_list(Type header_type);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace zelto::parquet::thrift
