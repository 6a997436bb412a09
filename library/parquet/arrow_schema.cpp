/*
 * Encodes a columnar schema as an Arrow IPC schema message, a flatbuffer framed by a continuation
 * marker and its length, and decodes such messages back, with Base64 wrappers for the text form.
 * Builder lays the flatbuffer out front to back while write_fields and write_type fill it. On the
 * way back, Reader checks every offset against the buffer before read_fields, read_type and
 * read_metadata walk the tables. The writer emits only name, nullability, type and children for
 * each field; the reader also takes dictionary marks, field and schema metadata and more type
 * parameters.
 */
#include "parquet/arrow_schema.hpp"

#include <cstring>
#include <initializer_list>

#include "core/base64.hpp"
#include "parquet/types.hpp"

namespace zelto::parquet::arrow {

DataType DataType::integer(int bits, bool is_signed) {
  DataType t = of(Id::Int);
  t.bit_width = bits;
  t.is_signed = is_signed;
  return t;
}

// Precision 2 is the double entry of the Arrow floating-point precision enumeration.
DataType DataType::float64() {
  DataType t = of(Id::FloatingPoint);
  t.precision = 2;
  return t;
}

namespace {

// ------------------------------------------------------------------------------- writing

// Lays a flatbuffer out front to back: every parent before its children, so every offset
// points forward, with tables 8-aligned and strings and vectors 4-aligned.
class Builder {
 public:
  Builder() { buf_.resize(4); }  // root offset, patched by root()

  // The root offset is measured from byte 0, so it equals the table's position.
  void root(std::size_t table) { put_u32(0, static_cast<std::uint32_t>(table)); }

  // Entries are u16: the vtable's own byte size, the table's inline size, then one offset per
  // field slot from the table start, 0 for an absent field. Example: {8, 9, 4, 8} is 4 entries (8
  // bytes), a 9-byte table, slot 0 at byte 4 and slot 1 at byte 8.
  std::size_t vtable(std::initializer_list<std::uint16_t> entries) {
    align(2);
    std::size_t at = buf_.size();
    for (auto e : entries) append_le(e, 2);
    return at;
  }

  // Must follow its vtable, so that at - vtable_at is positive and the reader finds the vtable at
  // table minus soffset; padding between them is covered by the soffset. The inline bytes start
  // zeroed, so fields never put read as 0.
  std::size_t table(std::size_t vtable_at, std::size_t inline_size) {
    align(8);
    std::size_t at = buf_.size();
    buf_.resize(at + inline_size, '\0');
    put_u32(at, static_cast<std::uint32_t>(at - vtable_at));  // soffset: vtable lies before the table
    return at;
  }

  // Length prefix, bytes, then a NUL that the length does not count.
  std::size_t string(std::string_view s) {
    align(4);
    std::size_t at = buf_.size();
    append_le(s.size(), 4);
    buf_.append(s);
    buf_.push_back('\0');
    return at;
  }

  // A vector of `count` offsets, each patched later with ref(slot(v, i), target).
  std::size_t offset_vector(std::size_t count) {
    align(4);
    std::size_t at = buf_.size();
    append_le(count, 4);
    buf_.resize(buf_.size() + 4 * count, '\0');
    return at;
  }
  // Slot i lies past the 4-byte count, 4 bytes per slot.
  static std::size_t slot(std::size_t vector_at, std::size_t i) { return vector_at + 4 + 4 * i; }

  // Offsets are unsigned and relative to the field holding them, so target must lie after
  // field_at, which the parent-first layout ensures.
  void ref(std::size_t field_at, std::size_t target) { put_u32(field_at, static_cast<std::uint32_t>(target - field_at)); }
  void put_u8(std::size_t at, std::uint8_t v) { buf_[at] = static_cast<char>(v); }
  void put_u16(std::size_t at, std::uint16_t v) { std::memcpy(&buf_[at], &v, 2); }
  void put_u32(std::size_t at, std::uint32_t v) { std::memcpy(&buf_[at], &v, 4); }

  // Pads the end to 8 and gives the buffer away, leaving the builder empty; one Builder makes one
  // message.
  std::string finish() {
    align(8);
    return std::move(buf_);
  }

 private:
  void align(std::size_t n) {
    while (buf_.size() % n != 0) buf_.push_back('\0');
  }
  // Low byte first, `bytes` bytes of v; higher bits are dropped.
  void append_le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) buf_.push_back(static_cast<char>(v >> (8 * i)));
  }

  std::string buf_;
};

void write_type(Builder& b, std::size_t ref_at, const DataType& t) {
  switch (t.id) {
    case DataType::Id::Int: {
      // Int table: bit width as int32 at 4 and the signedness byte at 8, 9 inline bytes (soffset 4
      // + 4 + 1).
      auto vt = b.vtable({8, 9, 4, 8});
      auto at = b.table(vt, 9);
      b.put_u32(at + 4, static_cast<std::uint32_t>(t.bit_width));
      b.put_u8(at + 8, t.is_signed ? 1 : 0);
      b.ref(ref_at, at);
      return;
    }
    case DataType::Id::FloatingPoint: {
      // Vtable of 6 bytes (3 entries), table of 6 bytes (soffset plus a u16), precision at 4.
      auto vt = b.vtable({6, 6, 4});
      auto at = b.table(vt, 6);
      b.put_u16(at + 4, static_cast<std::uint16_t>(t.precision));
      b.ref(ref_at, at);
      return;
    }
    default: {
      // Binary, Utf8, Bool, LargeBinary, LargeUtf8: tables without fields.
      auto vt = b.vtable({4, 4});
      auto at = b.table(vt, 4);
      b.ref(ref_at, at);
      return;
    }
  }
}

// Each field table is followed, before the next field's, by its name, its children's vector with
// their whole subtree, and its type table, so every reference points forward from the slot or
// field holding it.
void write_fields(Builder& b, std::size_t ref_at, const std::vector<Field>& fields) {
  auto vec = b.offset_vector(fields.size());
  b.ref(ref_at, vec);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    // name @4, children @8, type @12, nullable @16, type_type @17 (dictionary, metadata absent)
    auto vt = b.vtable({16, 20, 4, 16, 17, 12, 0, 8});
    // The vtable's 6 slots end before slot 6, so the reader sees field metadata as absent; slot 4,
    // the dictionary, is 0.
    auto at = b.table(vt, 20);
    b.ref(Builder::slot(vec, i), at);
    b.put_u8(at + 16, f.nullable ? 1 : 0);
    // The Id value doubles as the type union's tag; read_type casts the same byte back.
    b.put_u8(at + 17, static_cast<std::uint8_t>(f.type.id));
    b.ref(at + 4, b.string(f.name));
    // A field without children still gets an empty vector with count 0.
    write_fields(b, at + 8, f.children);
    write_type(b, at + 12, f.type);
  }
}

// ------------------------------------------------------------------------------- reading

Error schema_error(std::string_view what) { return parquet_error("ARROW:schema: " + std::string(what)); }

class Reader {
 public:
  explicit Reader(std::string_view buf) : buf_(buf) {}

  // at > size is tested before size - at so the subtraction cannot wrap; u16 and u8 guard the same
  // way.
  Result<std::uint32_t> u32(std::size_t at) const {
    if (at > buf_.size() || buf_.size() - at < 4) return fail(schema_error("offset outside the message"));
    std::uint32_t v;
    std::memcpy(&v, buf_.data() + at, 4);
    return v;
  }
  Result<std::uint16_t> u16(std::size_t at) const {
    if (at > buf_.size() || buf_.size() - at < 2) return fail(schema_error("offset outside the message"));
    std::uint16_t v;
    std::memcpy(&v, buf_.data() + at, 2);
    return v;
  }
  Result<std::uint8_t> u8(std::size_t at) const {
    if (at >= buf_.size()) return fail(schema_error("offset outside the message"));
    return static_cast<std::uint8_t>(buf_[at]);
  }
  // A target at or past the end of the buffer is refused.
  Result<std::size_t> deref(std::size_t at) const {
    auto off = ZELTO_TRY(u32(at));
    std::size_t target = at + off;
    if (target >= buf_.size()) return fail(schema_error("offset outside the message"));
    return target;
  }
  Result<std::string> string(std::size_t at) const {
    auto len = ZELTO_TRY(u32(at));
    // u32 has already proven 4 bytes at at, so this subtraction cannot wrap.
    if (buf_.size() - at - 4 < len) return fail(schema_error("string outside the message"));
    return std::string(buf_.substr(at + 4, len));
  }
  // Element count of a vector of 4-byte elements, checked against the buffer.
  Result<std::size_t> vector_size(std::size_t at) const {
    auto n = ZELTO_TRY(u32(at));
    // Dividing the remaining room instead of multiplying n by 4 keeps a huge count from
    // overflowing, and bounds n to a quarter of the buffer.
    if ((buf_.size() - at - 4) / 4 < n) return fail(schema_error("vector outside the message"));
    return n;
  }

  // A table: its position and its vtable.
  struct Table {
    std::size_t at;
    std::size_t vtable;
    std::uint16_t vtable_size;
    std::uint16_t inline_size;
  };
  Result<Table> table(std::size_t at) const {
    // The soffset is signed: positive puts the vtable before the table, as Builder writes it,
    // negative after it; both are accepted.
    auto soffset = static_cast<std::int32_t>(ZELTO_TRY(u32(at)));
    auto vt = static_cast<std::int64_t>(at) - soffset;
    if (vt < 0 || static_cast<std::uint64_t>(vt) >= buf_.size()) return fail(schema_error("vtable outside the message"));
    Table t{at, static_cast<std::size_t>(vt), 0, 0};
    t.vtable_size = ZELTO_TRY(u16(t.vtable));
    t.inline_size = ZELTO_TRY(u16(t.vtable + 2));
    // A vtable needs its two header entries and whole u16 entries; a table needs room for at least
    // its soffset.
    if (t.vtable_size < 4 || t.vtable_size % 2 != 0 || buf_.size() - t.vtable < t.vtable_size) {
      return fail(schema_error("malformed vtable"));
    }
    if (t.inline_size < 4 || buf_.size() - at < t.inline_size) return fail(schema_error("table outside the message"));
    return t;
  }
  // Position of field `slot` in the table, or none when absent; `size` bytes must fit the table.
  Result<std::optional<std::size_t>> field(const Table& t, int slot, std::size_t size) const {
    // A slot past the vtable's end reads as absent, as does a 0 entry. Example: slot 6 of a field
    // from write_fields has entry 16, and 16 + 2 > 16, so its metadata is absent.
    std::size_t entry = 4 + 2 * static_cast<std::size_t>(slot);
    if (entry + 2 > t.vtable_size) return std::optional<std::size_t>{};
    auto off = ZELTO_TRY(u16(t.vtable + entry));
    if (off == 0) return std::optional<std::size_t>{};
    // Example: the Int signedness byte at offset 8 with size 1 needs 8 + 1 <= inline size 9.
    if (off + size > t.inline_size) return fail(schema_error("field outside its table"));
    return std::optional<std::size_t>{t.at + off};
  }
  template <class T>
  Result<T> scalar(const Table& t, int slot, T fallback) const {
    auto at = ZELTO_TRY(field(t, slot, sizeof(T)));
    // An absent field yields the caller's fallback, the flatbuffer default.
    if (!at) return fallback;
    T v;
    std::memcpy(&v, buf_.data() + *at, sizeof(T));
    return v;
  }
  // A reference field: the target position, or none.
  Result<std::optional<std::size_t>> reference(const Table& t, int slot) const {
    auto at = ZELTO_TRY(field(t, slot, 4));
    if (!at) return std::optional<std::size_t>{};
    return std::optional<std::size_t>{ZELTO_TRY(deref(*at))};
  }

 private:
  std::string_view buf_;
};

// Each KeyValue table has the key in slot 0 and the value in slot 1; a missing one reads as an
// empty string, and pairs keep their order, duplicates included.
Result<std::vector<std::pair<std::string, std::string>>> read_metadata(const Reader& r, std::optional<std::size_t> vec) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!vec) return out;
  auto n = ZELTO_TRY(r.vector_size(*vec));
  for (std::size_t i = 0; i < n; ++i) {
    auto kv = ZELTO_TRY(r.table(ZELTO_TRY(r.deref(*vec + 4 + 4 * i))));
    std::string key, value;
    if (auto k = ZELTO_TRY(r.reference(kv, 0))) key = ZELTO_TRY(r.string(*k));
    if (auto v = ZELTO_TRY(r.reference(kv, 1))) value = ZELTO_TRY(r.string(*v));
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Result<DataType> read_type(const Reader& r, std::uint8_t code, std::optional<std::size_t> at) {
  // Codes past LargeListView are refused before the cast, so the enum only holds a listed value.
  if (code > static_cast<std::uint8_t>(DataType::Id::LargeListView)) return fail(schema_error("unknown field type"));
  DataType t = DataType::of(static_cast<DataType::Id>(code));
  if (!at) {
    // Only the None type may come without a parameter table.
    if (t.id == DataType::Id::None) return t;
    return fail(schema_error("field type without its table"));
  }
  auto table = ZELTO_TRY(r.table(*at));
  // Parameters missing from the table take the fallbacks given here; ids not listed read no
  // parameters.
  switch (t.id) {
    case DataType::Id::Int:
      t.bit_width = ZELTO_TRY(r.scalar<std::int32_t>(table, 0, 0));
      t.is_signed = ZELTO_TRY(r.scalar<std::uint8_t>(table, 1, 0)) != 0;
      break;
    case DataType::Id::FloatingPoint:
      t.precision = ZELTO_TRY(r.scalar<std::int16_t>(table, 0, 0));
      break;
    case DataType::Id::Decimal:
      t.precision = ZELTO_TRY(r.scalar<std::int32_t>(table, 0, 0));
      t.scale = ZELTO_TRY(r.scalar<std::int32_t>(table, 1, 0));
      t.bit_width = ZELTO_TRY(r.scalar<std::int32_t>(table, 2, 128));
      break;
    case DataType::Id::Date:
    case DataType::Id::Duration:
      t.unit = ZELTO_TRY(r.scalar<std::int16_t>(table, 0, 1));
      break;
    case DataType::Id::Time:
      t.unit = ZELTO_TRY(r.scalar<std::int16_t>(table, 0, 1));
      t.bit_width = ZELTO_TRY(r.scalar<std::int32_t>(table, 1, 32));
      break;
    case DataType::Id::Timestamp:
      t.unit = ZELTO_TRY(r.scalar<std::int16_t>(table, 0, 0));
      if (auto tz = ZELTO_TRY(r.reference(table, 1))) t.timezone = ZELTO_TRY(r.string(*tz));
      break;
    case DataType::Id::FixedSizeBinary:
      t.byte_width = ZELTO_TRY(r.scalar<std::int32_t>(table, 0, 0));
      break;
    default:
      break;
  }
  return t;
}

constexpr int kMaxFieldDepth = 32;

Result<std::vector<Field>> read_fields(const Reader& r, std::optional<std::size_t> vec, int depth) {
  std::vector<Field> out;
  if (!vec) return out;
  // Bounds recursion through children to 32 levels below the top.
  if (depth > kMaxFieldDepth) return fail(schema_error("fields nested too deeply"));
  auto n = ZELTO_TRY(r.vector_size(*vec));
  // n has been checked against the buffer by vector_size, so the reservation is bounded by the
  // buffer's size.
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto t = ZELTO_TRY(r.table(ZELTO_TRY(r.deref(*vec + 4 + 4 * i))));
    Field f;
    // Slots as write_fields lays them out: 0 name, 1 nullable, 2 type tag, 3 type table, 4
    // dictionary (only its presence kept), 5 children, 6 metadata.
    if (auto name = ZELTO_TRY(r.reference(t, 0))) f.name = ZELTO_TRY(r.string(*name));
    f.nullable = ZELTO_TRY(r.scalar<std::uint8_t>(t, 1, 0)) != 0;
    auto code = ZELTO_TRY(r.scalar<std::uint8_t>(t, 2, 0));
    f.type = ZELTO_TRY(read_type(r, code, ZELTO_TRY(r.reference(t, 3))));
    f.dictionary_encoded = ZELTO_TRY(r.reference(t, 4)).has_value();
    f.children = ZELTO_TRY(read_fields(r, ZELTO_TRY(r.reference(t, 5)), depth + 1));
    f.metadata = ZELTO_TRY(read_metadata(r, ZELTO_TRY(r.reference(t, 6))));
    out.push_back(std::move(f));
  }
  return out;
}

// The standard Base64 alphabet; a character's position in it is its 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_schema_message(const Schema& schema) {
  Builder b;
  // Message: version @4 (V5), header_type @6 (Schema), header @8, bodyLength @16 (0).
  auto message_vt = b.vtable({12, 24, 4, 6, 8, 16});
  // 24 inline bytes place the 8-byte bodyLength at offset 16, aligned because tables start
  // 8-aligned; it stays 0 from the zeroed table.
  auto message = b.table(message_vt, 24);
  b.root(message);
  b.put_u16(message + 4, 4);
  b.put_u8(message + 6, 1);
  // Schema: fields @4 (endianness absent: little), custom metadata not written.
  auto schema_vt = b.vtable({8, 8, 0, 4});
  auto schema_table = b.table(schema_vt, 8);
  // Schema slot 1 holds fields, the slot decode_schema_message reads; slot 2, custom metadata,
  // lies past this vtable.
  b.ref(message + 8, schema_table);
  write_fields(b, schema_table + 4, schema.fields);
  std::string fb = b.finish();
  std::string out;
  out.reserve(fb.size() + 8);
  // Framing: the 0xFFFFFFFF continuation marker, the flatbuffer's length as a little-endian u32,
  // then the flatbuffer, so N bytes of flatbuffer give N + 8.
  out.append("\xff\xff\xff\xff", 4);
  auto size = static_cast<std::uint32_t>(fb.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(size >> (8 * i)));
  out += fb;
  return out;
}

Result<Schema> decode_schema_message(std::string_view message) {
  if (message.size() < 4) return fail(schema_error("message too short"));
  std::uint32_t first;
  std::memcpy(&first, message.data(), 4);
  std::size_t start = 4;
  std::uint32_t size = first;
  // Both framings are taken: with the marker the length is in the next four bytes and the
  // flatbuffer starts at 8, without it the first four bytes are the length and it starts at 4.
  if (first == 0xffffffffu) {
    if (message.size() < 8) return fail(schema_error("message too short"));
    std::memcpy(&size, message.data() + 4, 4);
    start = 8;
  }
  if (size == 0) return fail(schema_error("end-of-stream marker instead of a schema"));
  // start is at most the message size here, so the subtraction cannot wrap; bytes after the
  // flatbuffer are ignored.
  if (size > message.size() - start) return fail(schema_error("message length exceeds the data"));
  Reader r(message.substr(start, size));
  // The root offset at 0 leads to the Message table; versions below 3 fail, and the header type
  // must be 1 (Schema).
  auto root = ZELTO_TRY(r.table(ZELTO_TRY(r.deref(0))));
  auto version = ZELTO_TRY(r.scalar<std::int16_t>(root, 0, 0));
  if (version < 3) return fail(schema_error("metadata version older than V4"));
  auto header_type = ZELTO_TRY(r.scalar<std::uint8_t>(root, 1, 0));
  if (header_type != 1) return fail(schema_error("the message is not a schema"));
  auto header = ZELTO_TRY(r.reference(root, 2));
  if (!header) return fail(schema_error("schema message without its schema"));
  auto schema_table = ZELTO_TRY(r.table(*header));
  Schema schema;
  // Fields from slot 1 and custom metadata from slot 2 of the Schema table; slot 0, endianness, is
  // not read.
  schema.fields = ZELTO_TRY(read_fields(r, ZELTO_TRY(r.reference(schema_table, 1)), 0));
  schema.metadata = ZELTO_TRY(read_metadata(r, ZELTO_TRY(r.reference(schema_table, 2))));
  return schema;
}

std::string encode_schema_base64(const Schema& schema) { return zelto::base64_encode(encode_schema_message(schema)); }

Result<Schema> decode_schema_base64(std::string_view text) {
  auto bytes = ZELTO_TRY(base64_decode(text));
  return decode_schema_message(bytes);
}

// Every trailing '=' is stripped; an '=' anywhere else fails as an unknown character.
Result<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character carries only 6 bits, too few for a byte; 2 or 3 leftover characters
  // give 1 or 2 bytes.
  if (text.size() % 4 == 1) return fail(schema_error("invalid Base64 length"));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // strchr would match the alphabet's terminating NUL, so a NUL character is refused first.
    const char* p = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
    if (p == nullptr) return fail(schema_error("invalid Base64 character"));
    // Bits older than the pending byte shift out of the 32-bit accumulator without harm, since at
    // most 13 bits are ever pending.
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // A byte is emitted once 8 bits are pending. Example: 3 characters give 18 bits, two bytes,
      // and the last 2 bits are dropped unchecked.
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace zelto::parquet::arrow
