/*
 * Encodes and decodes the Thrift compact protocol used for the Parquet metadata. CompactWriter
 * appends bytes to a caller's string and keeps a stack of the last field id of each open struct,
 * so struct_begin and struct_end must pair around every struct's fields. CompactReader moves a
 * cursor over a byte span and turns every short read into a Parquet error. skip consumes a value
 * of any type by recursing through lists, sets, maps and structs, and it shares one depth counter
 * with read_struct, so all nesting stays under kMaxDepth.
 */
#include "parquet/thrift.hpp"

#include <cstring>

namespace zelto::parquet::thrift {

// Each struct starts its delta coding from id 0, whatever the enclosing struct reached; struct_end
// pops back to the outer struct's last id.
void CompactWriter::struct_begin() { last_ids_.push_back(0); }

void CompactWriter::struct_end() {
  // The STOP byte, type 0, ends the struct's field list.
  out_.push_back('\0');
  last_ids_.pop_back();
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void CompactWriter::varint(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

// An id 1 to 15 above the previous one fits in the header's high nibble, with the type in the low
// nibble. Any other step, including a repeat or a decrease, writes the bare type byte and then the
// id as a zigzag varint. Example: after id 2, an I32 field with id 5 has delta 3 and is the single
// byte 0x35.
void CompactWriter::field_header(std::int16_t id, Type type) {
  auto& last = last_ids_.back();
  int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    zigzag(id);
  }
  last = id;
}

// A bool field has no body; the type nibble carries the value.
void CompactWriter::field_bool(std::int16_t id, bool value) { field_header(id, value ? Type::BoolTrue : Type::BoolFalse); }

void CompactWriter::field_i8(std::int16_t id, std::int8_t value) {
  field_header(id, Type::I8);
  // An i8 is one raw byte, not a varint.
  out_.push_back(static_cast<char>(value));
}

void CompactWriter::field_i16(std::int16_t id, std::int16_t value) {
  field_header(id, Type::I16);
  zigzag(value);
}

void CompactWriter::field_i32(std::int16_t id, std::int32_t value) {
  field_header(id, Type::I32);
  zigzag(value);
}

void CompactWriter::field_i64(std::int16_t id, std::int64_t value) {
  field_header(id, Type::I64);
  zigzag(value);
}

void CompactWriter::field_double(std::int16_t id, double value) {
  field_header(id, Type::Double);
  char bytes[8];
  std::memcpy(bytes, &value, 8);  // little-endian host: the compact protocol's byte order
  out_.append(bytes, 8);
}

void CompactWriter::field_binary(std::int16_t id, std::string_view value) {
  field_header(id, Type::Binary);
  element_binary(value);
}

void CompactWriter::field_struct_begin(std::int16_t id) {
  field_header(id, Type::Struct);
  struct_begin();
}

void CompactWriter::field_list_begin(std::int16_t id, Type element, std::size_t size) {
  field_header(id, Type::List);
  // Counts 0 to 14 share one byte with the element type. From 15 up the nibble is set to 15 and a
  // varint count follows, so a 20-element I32 list starts 0xF5 0x14.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | static_cast<std::size_t>(element)));
  } else {
    out_.push_back(static_cast<char>(0xf0 | static_cast<int>(element)));
    varint(size);
  }
}

void CompactWriter::element_i32(std::int32_t value) { zigzag(value); }

void CompactWriter::element_binary(std::string_view value) {
  // Binary is a varint length followed by the raw bytes.
  varint(value.size());
  out_.append(value);
}

// ---------------------------------------------------------------------------------------------

Result<std::uint8_t> CompactReader::byte() {
  // Every read goes through here, so running off the end fails instead of reading past the span.
  if (pos_ >= data_.size()) return fail(parquet_error("Thrift: unexpected end of data"));
  return data_[pos_++];
}

Result<std::uint64_t> CompactReader::read_varint() {
  std::uint64_t value = 0;
  // Ten bytes are enough for 64 bits; the tenth byte, at shift 63, may contribute only its lowest
  // bit.
  for (int shift = 0; shift < 70; shift += 7) {
    auto b = ZELTO_TRY(byte());
    // Bits 1 to 6 of the tenth byte would land above bit 63.
    if (shift == 63 && (b & 0x7e) != 0) return fail(parquet_error("Thrift: varint overflows 64 bits"));
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return value;
  }
  // Reached when the tenth byte still has its continuation bit set.
  return fail(parquet_error("Thrift: varint longer than 10 bytes"));
}

Result<std::int64_t> CompactReader::read_zigzag() {
  auto z = ZELTO_TRY(read_varint());
  // Undoes zigzag: even codes are non-negative and odd codes negative, since ~(z & 1) + 1 is all
  // ones exactly when the low bit is set. Codes 0, 1, 2, 3 give 0, -1, 1, -2.
  return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
}

Result<void> CompactReader::expect(Type actual, Type wanted) const {
  if (actual != wanted) {
    return fail(parquet_error("Thrift: expected type " + std::to_string(static_cast<int>(wanted)) + ", found " +
                              std::to_string(static_cast<int>(actual))));
  }
  return {};
}

Result<bool> CompactReader::read_bool(Type field_type) {
  // Inside a struct the field type itself holds the bool, and no byte follows.
  if (field_type == Type::BoolTrue) return true;
  if (field_type == Type::BoolFalse) return false;
  return fail(parquet_error("Thrift: expected a bool field"));
}

Result<bool> CompactReader::element_bool(Type element_type) {
  if (element_type != Type::BoolTrue && element_type != Type::BoolFalse) {
    return fail(parquet_error("Thrift: expected bool elements"));
  }
  auto b = ZELTO_TRY(byte());
  return b == 1;
}

Result<std::int8_t> CompactReader::read_i8(Type field_type) {
  ZELTO_TRY_VOID(expect(field_type, Type::I8));
  auto b = ZELTO_TRY(byte());
  return static_cast<std::int8_t>(b);
}

Result<std::int16_t> CompactReader::read_i16(Type field_type) {
  ZELTO_TRY_VOID(expect(field_type, Type::I16));
  auto v = ZELTO_TRY(read_zigzag());
  // The varint can decode to any 64-bit value, so the narrowing is range-checked instead of
  // truncating.
  if (v < INT16_MIN || v > INT16_MAX) return fail(parquet_error("Thrift: i16 out of range"));
  return static_cast<std::int16_t>(v);
}

Result<std::int32_t> CompactReader::read_i32(Type field_type) {
  ZELTO_TRY_VOID(expect(field_type, Type::I32));
  auto v = ZELTO_TRY(read_zigzag());
  if (v < INT32_MIN || v > INT32_MAX) return fail(parquet_error("Thrift: i32 out of range"));
  return static_cast<std::int32_t>(v);
}

Result<std::int64_t> CompactReader::read_i64(Type field_type) {
  ZELTO_TRY_VOID(expect(field_type, Type::I64));
  return read_zigzag();
}

Result<double> CompactReader::read_double(Type field_type) {
  ZELTO_TRY_VOID(expect(field_type, Type::Double));
  // A double is 8 raw bytes copied in host order, the same way the writer stores it.
  if (remaining() < 8) return fail(parquet_error("Thrift: unexpected end of data"));
  double v;
  std::memcpy(&v, data_.data() + pos_, 8);
  pos_ += 8;
  return v;
}

Result<std::string> CompactReader::read_binary(Type field_type) {
  ZELTO_TRY_VOID(expect(field_type, Type::Binary));
  auto size = ZELTO_TRY(read_varint());
  // The length is checked before the string is sized, so a damaged length cannot cause a huge
  // allocation.
  if (size > remaining()) return fail(parquet_error("Thrift: binary length exceeds the data"));
  std::string out(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(size));
  pos_ += static_cast<std::size_t>(size);
  return out;
}

Result<CompactReader::ListHeader> CompactReader::read_list_header(Type field_type) {
  if (field_type != Type::List && field_type != Type::Set) return fail(parquet_error("Thrift: expected a list field"));
  auto header = ZELTO_TRY(byte());
  // The high nibble is the count and the low nibble the element type; a count of 15 means a varint
  // count follows.
  std::uint64_t size = header >> 4;
  auto element = static_cast<Type>(header & 0x0f);
  if (size == 15) size = ZELTO_TRY(read_varint());
  // Uuid is the highest defined type code.
  if (element == Type::Stop || static_cast<std::uint8_t>(element) > static_cast<std::uint8_t>(Type::Uuid)) {
    return fail(parquet_error("Thrift: invalid list element type"));
  }
  // Every element takes at least one byte, so a count above the bytes left cannot be right.
  if (size > remaining()) return fail(parquet_error("Thrift: list size exceeds the data"));
  return ListHeader{element, static_cast<std::size_t>(size)};
}

Result<void> CompactReader::skip_list(Type header_type) {
  auto list = ZELTO_TRY(read_list_header(header_type));
  // Lists count toward the same depth limit as structs, because their elements can be lists or
  // structs in turn.
  if (++depth_ > kMaxDepth) return fail(parquet_error("Thrift: structures nested too deeply"));
  for (std::size_t i = 0; i < list.size; ++i) {
    // A bool element takes one byte, unlike a bool field, so skip(BoolTrue) would leave the byte
    // unread.
    if (list.element == Type::BoolTrue || list.element == Type::BoolFalse) {
      ZELTO_TRY_VOID(byte());
    } else {
      ZELTO_TRY_VOID(skip(list.element));
    }
  }
  --depth_;
  return {};
}

Result<void> CompactReader::skip(Type type) {
  switch (type) {
    // Bool fields carry no body.
    case Type::BoolTrue:
    case Type::BoolFalse:
      return {};
    case Type::I8:
      ZELTO_TRY_VOID(byte());
      return {};
    case Type::I16:
    case Type::I32:
    case Type::I64:
      // I16, I32 and I64 are all zigzag varints; skipping only needs to find where the varint
      // ends.
      ZELTO_TRY_VOID(read_varint());
      return {};
    case Type::Double:
      if (remaining() < 8) return fail(parquet_error("Thrift: unexpected end of data"));
      pos_ += 8;
      return {};
    case Type::Binary: {
      auto size = ZELTO_TRY(read_varint());
      if (size > remaining()) return fail(parquet_error("Thrift: binary length exceeds the data"));
      pos_ += static_cast<std::size_t>(size);
      return {};
    }
    case Type::Uuid:
      if (remaining() < 16) return fail(parquet_error("Thrift: unexpected end of data"));
      pos_ += 16;
      return {};
    case Type::List:
    case Type::Set:
      return skip_list(type);
    // A map is a varint count, then, only when the count is nonzero, one byte with the key type in
    // the high nibble and the value type in the low one, then that many key-value pairs.
    case Type::Map: {
      auto size = ZELTO_TRY(read_varint());
      if (size == 0) return {};
      // Each key and each value takes at least one byte, so a count above the bytes left is
      // refused before the loop.
      if (size > remaining()) return fail(parquet_error("Thrift: map size exceeds the data"));
      auto kinds = ZELTO_TRY(byte());
      auto key = static_cast<Type>(kinds >> 4);
      auto value = static_cast<Type>(kinds & 0x0f);
      if (++depth_ > kMaxDepth) return fail(parquet_error("Thrift: structures nested too deeply"));
      for (std::uint64_t i = 0; i < size; ++i) {
        for (auto t : {key, value}) {
          if (t == Type::BoolTrue || t == Type::BoolFalse) {
            ZELTO_TRY_VOID(byte());
          } else if (t == Type::Stop || static_cast<std::uint8_t>(t) > static_cast<std::uint8_t>(Type::Uuid)) {
            return fail(parquet_error("Thrift: invalid map element type"));
          } else {
            ZELTO_TRY_VOID(skip(t));
          }
        }
      }
      --depth_;
      return {};
    }
    case Type::Struct:
      // The callback ignores the field ids and skips each field, so nested structs recurse through
      // read_struct and its depth check.
      return read_struct([this](std::int16_t, Type t) { return skip(t); });
    case Type::Stop:
      break;
  }
  // Stop and any code outside the enum end here.
  return fail(parquet_error("Thrift: cannot skip a value of type " + std::to_string(static_cast<int>(type))));
}

}  // namespace zelto::parquet::thrift
