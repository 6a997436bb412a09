#pragma once
// The Arrow IPC schema message that Arrow-based Parquet writers store under "ARROW:schema":
// an encapsulated message (0xFFFFFFFF, a little-endian length, a flatbuffer whose root is a
// Message holding a Schema), then Base64. Written and read by hand; the reader checks every
// offset against the buffer and bounds the nesting depth.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace zelto::parquet::arrow {

struct DataType {
  // The codes of the flatbuffer `Type` union.
  enum class Id : std::uint8_t {
    None = 0, Null = 1, Int = 2, FloatingPoint = 3, Binary = 4, Utf8 = 5, Bool = 6, Decimal = 7, Date = 8,
    Time = 9, Timestamp = 10, Interval = 11, List = 12, Struct = 13, Union = 14, FixedSizeBinary = 15,
    FixedSizeList = 16, Map = 17, Duration = 18, LargeBinary = 19, LargeUtf8 = 20, LargeList = 21,
    RunEndEncoded = 22, BinaryView = 23, Utf8View = 24, ListView = 25, LargeListView = 26,
  };
  Id id = Id::None;
  std::int32_t bit_width = 0;    // Int, Decimal (default 128), Time (default 32)
  bool is_signed = false;        // Int
  std::int32_t precision = 0;    // FloatingPoint: 0 half, 1 single, 2 double; Decimal: digits
  std::int32_t scale = 0;        // Decimal
  std::int32_t unit = 0;         // Date, Time, Timestamp, Duration
  std::optional<std::string> timezone;  // Timestamp
  std::int32_t byte_width = 0;   // FixedSizeBinary

  static DataType of(Id id) {
    DataType t;
    t.id = id;
    return t;
  }
  static DataType utf8() { return of(Id::Utf8); }
  static DataType binary() { return of(Id::Binary); }
  static DataType integer(int bits, bool is_signed);
  static DataType float64();
  static DataType boolean() { return of(Id::Bool); }
  bool operator==(const DataType&) const = default;
};

struct Field {
  std::string name;
  bool nullable = false;
  DataType type;
  bool dictionary_encoded = false;  // the Parquet column then holds plain values of `type`
  std::vector<Field> children;
  std::vector<std::pair<std::string, std::string>> metadata;
};

struct Schema {
  std::vector<Field> fields;
  std::vector<std::pair<std::string, std::string>> metadata;
};

// The encapsulated schema message (framing, flatbuffer, zero padding to 8 bytes).
// Writes the types Int, FloatingPoint, Binary, Utf8, Bool, LargeBinary and LargeUtf8 (no children).
std::string encode_schema_message(const Schema& schema);
Result<Schema> decode_schema_message(std::string_view message);

// The value of the "ARROW:schema" entry and back.
std::string encode_schema_base64(const Schema& schema);
Result<Schema> decode_schema_base64(std::string_view text);

Result<std::string> base64_decode(std::string_view text);

}  // namespace zelto::parquet::arrow
