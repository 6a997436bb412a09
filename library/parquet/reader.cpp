/*
 * Reads flat Parquet files. FileReader::open checks the magic bytes and the footer, builds the
 * schema, and verifies each row group's column chunks against it. column_chunk hands out a
 * ColumnChunkReader whose State walks that chunk's pages in order: next_data_page reads each
 * header, decompresses the body, keeps a dictionary page's entries, and for a data page sets up a
 * definition-level decoder and a value decoder chosen by encoding. ColumnChunkReader::read turns
 * the levels into runs of nulls and decoded values appended to a Column. BatchReader drives one
 * chunk reader per chosen column and pulls the same number of rows from each, row group after row
 * group.
 */
#include "parquet/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "parquet/compression.hpp"
#include "parquet/encoding.hpp"

namespace zelto::parquet {
namespace {

// The same four bytes open the file and close it after the footer and its four-byte length.
constexpr std::string_view kMagic = "PAR1";
// Page headers are a few dozen bytes (more with statistics): a small first window saves copying
// most of each page twice; a longer header is decoded again from the widened window.
constexpr std::size_t kFirstHeaderWindow = 4 * 1024;

// Bytes per value for PLAIN and BYTE_STREAM_SPLIT. A result of 0 marks BOOLEAN and BYTE_ARRAY,
// which have no fixed width and which callers handle separately. FIXED_LEN_BYTE_ARRAY takes its
// width from type_length.
std::size_t fixed_width(PhysicalType type, std::int32_t type_length) {
  switch (type) {
    case PhysicalType::Int32:
    case PhysicalType::Float: return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double: return 8;
    case PhysicalType::Int96: return 12;
    case PhysicalType::FixedLenByteArray: return static_cast<std::size_t>(type_length);
    default: return 0;
  }
}

template <class T>
T load(const char* p) {
  // memcpy lets a value be read from any byte offset inside a page without an alignment or
  // aliasing problem; the bytes are taken in host byte order.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// ----------------------------------------------------------------------------- value decoders

struct PlainDecoder {
  std::string_view data;
  PhysicalType type;
  std::int32_t type_length = 0;
  std::size_t pos = 0;  // bytes, or bits for BOOLEAN

  // Appends n values and advances pos, so each call continues where the previous one stopped
  // within the page. Every branch checks the bytes left before reading.
  Result<void> decode(std::size_t n, Column& out) {
    if (type == PhysicalType::Boolean) {
      // Booleans are packed least significant bit first: value k is bit (k & 7) of byte k >> 3, so
      // pos 10 reads bit 2 of byte 1. The check counts bits, so 2 bytes with pos 0 allow at most
      // 16 values.
      if (n > data.size() * 8 - pos) return fail(parquet_error("PLAIN: page holds fewer values than declared"));
      for (std::size_t i = 0; i < n; ++i, ++pos) {
        out.append_int((static_cast<std::uint8_t>(data[pos >> 3]) >> (pos & 7)) & 1);
      }
      return {};
    }
    if (type == PhysicalType::ByteArray) {
      for (std::size_t i = 0; i < n; ++i) {
        // Each BYTE_ARRAY value is a 4-byte length followed by that many bytes; a length of 3 and
        // "abc" appends "abc" and moves pos by 7. Both the prefix and the body are checked against
        // the remaining bytes.
        if (data.size() - pos < 4) return fail(parquet_error("PLAIN: page holds fewer values than declared"));
        std::uint32_t len = load<std::uint32_t>(data.data() + pos);
        pos += 4;
        if (len > data.size() - pos) return fail(parquet_error("PLAIN: value length exceeds the page"));
        out.append(data.substr(pos, len));
        pos += len;
      }
      return {};
    }
    std::size_t width = fixed_width(type, type_length);
    // Dividing instead of multiplying n by width cannot overflow; 10 bytes left at width 4 allow
    // at most 2 values. A width of 0 reads nothing, so it needs no check.
    if (width != 0 && n > (data.size() - pos) / width) return fail(parquet_error("PLAIN: page holds fewer values than declared"));
    const char* p = data.data() + pos;
    switch (type) {
      case PhysicalType::Int32:
        for (std::size_t i = 0; i < n; ++i) out.append_int(load<std::int32_t>(p + 4 * i));
        break;
      case PhysicalType::Int64:
        for (std::size_t i = 0; i < n; ++i) out.append_int(load<std::int64_t>(p + 8 * i));
        break;
      case PhysicalType::Float:
        for (std::size_t i = 0; i < n; ++i) out.append_double(load<float>(p + 4 * i));
        break;
      case PhysicalType::Double:
        for (std::size_t i = 0; i < n; ++i) out.append_double(load<double>(p + 8 * i));
        break;
      default:  // INT96, FIXED_LEN_BYTE_ARRAY
        for (std::size_t i = 0; i < n; ++i) out.append(std::string_view(p + width * i, width));
        break;
    }
    // pos advances once, after the loop, since all n values were checked to fit before any was
    // read.
    pos += width * n;
    return {};
  }
};

// The page data starts with one byte giving the index bit width, followed by RLE/bit-packed
// indices. dictionary points at the State's dictionary, which must stay in place while this
// decoder is used.
struct DictionaryDecoder {
  const Column* dictionary = nullptr;
  std::string_view data;
  bool started = false;
  encoding::RleDecoder indices;
  std::vector<std::uint32_t> scratch;

  Result<void> decode(std::size_t n, Column& out) {
    // The width byte appears once per page, so only the first call reads it; later calls continue
    // the same RleDecoder from where it stopped.
    if (!started) {
      if (data.empty()) return fail(parquet_error("dictionary page data lacks its bit width"));
      int width = static_cast<std::uint8_t>(data[0]);
      // Indices are decoded into uint32_t, so widths above 32 cannot be held.
      if (width > 32) return fail(parquet_error("dictionary index bit width above 32"));
      indices = encoding::RleDecoder(data.substr(1), width);
      started = true;
    }
    scratch.resize(n);
    auto got = ZELTO_TRY(indices.get(scratch.data(), n));
    if (got != n) return fail(parquet_error("dictionary indices end before the page's values"));
    const std::size_t size = dictionary->size();
    for (std::size_t i = 0; i < n; ++i) {
      // Each index is checked before its entry is copied; a dictionary of 5 entries accepts
      // indices 0 to 4 only.
      if (scratch[i] >= size) {
        return fail(parquet_error(fmt::format("dictionary index {} out of range for a dictionary of {}", scratch[i], size)));
      }
      out.append_from(*dictionary, scratch[i]);
    }
    return {};
  }
};

struct DeltaDecoder {
  encoding::DeltaBinaryPackedDecoder decoder;
  std::vector<std::int64_t> scratch;

  // INT32 and INT64 both decode into int64 scratch; the 32-bit mode is chosen once in init.
  Result<void> decode(std::size_t n, Column& out) {
    scratch.resize(n);
    ZELTO_TRY_VOID(decoder.get(scratch.data(), n));
    for (auto v : scratch) out.append_int(v);
    return {};
  }
};

struct DeltaLengthDecoder {
  encoding::DeltaLengthByteArrayDecoder decoder;
  Result<void> decode(std::size_t n, Column& out) { return decoder.get(n, out); }
};

struct DeltaByteArrayDecoder {
  encoding::DeltaByteArrayDecoder decoder;
  PhysicalType type;
  std::int32_t type_length = 0;

  Result<void> decode(std::size_t n, Column& out) {
    // BYTE_ARRAY values go straight into the column; FIXED_LEN_BYTE_ARRAY values pass through a
    // sink that checks each value's length.
    if (type != PhysicalType::FixedLenByteArray) return decoder.get(n, out);
    // Fixed-length values must keep their length.
    struct Checked final : encoding::ByteArraySink {
      Column& out;
      std::size_t width;
      bool bad = false;
      Checked(Column& o, std::size_t w) : out(o), width(w) {}
      void append(std::string_view v) override {
        // A wrong length only sets the flag and the value is still appended, so on the resulting
        // error out already holds the values decoded so far.
        if (v.size() != width) bad = true;
        out.append(v);
      }
    } sink(out, static_cast<std::size_t>(type_length));
    ZELTO_TRY_VOID(decoder.get(n, sink));
    if (sink.bad) return fail(parquet_error("DELTA_BYTE_ARRAY: value of the wrong fixed length"));
    return {};
  }
};

struct RleBooleanDecoder {
  encoding::RleDecoder decoder;
  std::vector<std::uint32_t> scratch;

  // Boolean RLE uses bit width 1; any nonzero decoded value is stored as 1.
  Result<void> decode(std::size_t n, Column& out) {
    scratch.resize(n);
    auto got = ZELTO_TRY(decoder.get(scratch.data(), n));
    if (got != n) return fail(parquet_error("RLE: page holds fewer values than declared"));
    for (auto v : scratch) out.append_int(v != 0 ? 1 : 0);
    return {};
  }
};

// BYTE_STREAM_SPLIT stores byte b of every value in stream b, and each stream is count bytes long.
// Value k's byte b therefore sits at b * count + k; with width 4 and count 3, value 1 is gathered
// from offsets 1, 4, 7 and 10.
struct ByteStreamSplitDecoder {
  std::string_view data;
  PhysicalType type;
  std::size_t width = 0;
  std::size_t count = 0;  // values in the page
  std::size_t next = 0;

  Result<void> decode(std::size_t n, Column& out) {
    // count - next is the number of values left in the page; next never exceeds count, so this
    // cannot underflow.
    if (n > count - next) return fail(parquet_error("BYTE_STREAM_SPLIT: page holds fewer values than declared"));
    char buf[16];
    std::string value;
    for (std::size_t i = 0; i < n; ++i, ++next) {
      value.resize(width);
      for (std::size_t b = 0; b < width; ++b) value[b] = data[b * count + next];
      // Numeric types are loaded from the aligned copy in buf, which holds up to 16 bytes.
      std::memcpy(buf, value.data(), std::min<std::size_t>(width, sizeof buf));
      switch (type) {
        case PhysicalType::Int32: out.append_int(load<std::int32_t>(buf)); break;
        case PhysicalType::Int64: out.append_int(load<std::int64_t>(buf)); break;
        case PhysicalType::Float: out.append_double(load<float>(buf)); break;
        case PhysicalType::Double: out.append_double(load<double>(buf)); break;
        // start_values never chooses this decoder for INT96, so default covers
        // FIXED_LEN_BYTE_ARRAY, whose gathered bytes are appended whole.
        default: out.append(value); break;
      }
    }
    return {};
  }
};

using ValueDecoder = std::variant<std::monostate, PlainDecoder, DictionaryDecoder, DeltaDecoder, DeltaLengthDecoder,
                                  DeltaByteArrayDecoder, RleBooleanDecoder, ByteStreamSplitDecoder>;

using LevelDecoder = std::variant<std::monostate, encoding::RleDecoder, encoding::BitPackedMsbDecoder>;

}  // namespace

// ----------------------------------------------------------------------------- file

Result<std::unique_ptr<FileReader>> FileReader::open(std::unique_ptr<InputSource> source, ReaderOptions options) {
  // The file is read from its end inward: trailing magic and footer length, then the leading
  // magic, then the footer.
  std::unique_ptr<FileReader> r(new FileReader());
  r->options_ = options;
  r->source_ = std::move(source);
  auto size = r->source_->size();
  // 12 bytes is the two 4-byte magics plus the 4-byte footer length, which is a file with an empty
  // footer.
  if (size < 12) return fail(parquet_error(fmt::format("file of {} bytes is too small to be Parquet", size)));
  auto tail = ZELTO_TRY(r->source_->read(size - 8, 8));
  // The encrypted-footer magic is tested first so such a file gets its own message instead of "not
  // a Parquet file".
  if (tail.substr(4) == "PARE") return fail(parquet_error("encrypted Parquet files are not supported"));
  if (tail.substr(4) != kMagic) return fail(parquet_error("not a Parquet file: the trailing magic is missing"));
  // The 32-bit length is widened to 64 bits, so comparing it with size - 12 cannot overflow; a
  // 100-byte file allows a footer of at most 88 bytes.
  std::uint64_t footer_len = load<std::uint32_t>(tail.data());
  if (footer_len > size - 12) {
    return fail(parquet_error(fmt::format("footer length {} exceeds the file of {} bytes", footer_len, size)));
  }
  auto head = ZELTO_TRY(r->source_->read(0, 4));
  if (head != kMagic) return fail(parquet_error("not a Parquet file: the leading magic is missing"));
  // data_end_ is the footer's first byte and so the end of page data; column_chunk bounds every
  // chunk by it.
  r->data_end_ = size - 8 - footer_len;
  auto footer = ZELTO_TRY(r->source_->read(r->data_end_, static_cast<std::size_t>(footer_len)));
  r->meta_ = ZELTO_TRY(decode_file_metadata(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(footer.data()), footer.size())));
  r->schema_ = ZELTO_TRY(SchemaDescriptor::build(r->meta_.schema));
  const auto& columns = r->schema_.columns();
  for (std::size_t g = 0; g < r->meta_.row_groups.size(); ++g) {
    const auto& group = r->meta_.row_groups[g];
    // Every row group must hold one chunk per leaf column, in schema order, because chunks are
    // later looked up by the same index as schema columns.
    if (group.columns.size() != columns.size()) {
      return fail(parquet_error(fmt::format("row group {} has {} column chunks for {} columns", g, group.columns.size(), columns.size())));
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto& chunk = group.columns[c];
      // Chunks in other files and chunks without metadata are rejected here, so column_chunk can
      // dereference meta_data without a further check.
      if (chunk.file_path) return fail(parquet_error("column chunks in other files are not supported"));
      if (!chunk.meta_data) return fail(parquet_error(fmt::format("row group {} column {} lacks its metadata", g, c)));
      if (chunk.meta_data->type != columns[c].physical) {
        return fail(parquet_error(fmt::format("row group {} column {}: chunk type differs from the schema", g, c)));
      }
    }
  }
  if (auto hint = r->key_value("ARROW:schema")) {
    // A hint only: one that cannot be read leaves the Parquet types in force.
    auto decoded = arrow::decode_schema_base64(*hint);
    if (decoded) {
      // The hint is applied to the schema before it is moved into arrow_schema_.
      r->schema_.apply_arrow_hint(*decoded);
      r->arrow_schema_ = std::move(*decoded);
    }
  }
  return r;
}

// Returns the first entry with a matching key. An entry whose value is unset returns an empty
// string, so only a missing key yields std::nullopt.
std::optional<std::string> FileReader::key_value(std::string_view key) const {
  for (const auto& kv : meta_.key_value_metadata) {
    if (kv.key == key) return kv.value.value_or(std::string());
  }
  return std::nullopt;
}

// ----------------------------------------------------------------------------- column chunk

struct ColumnChunkReader::State {
  // source is borrowed from the FileReader, which must outlive this reader.
  InputSource* source = nullptr;
  ReaderOptions options;
  ColumnDescriptor column;
  Codec codec = Codec::Uncompressed;
  // pos to end is the part of the chunk not yet read; pos moves past each page header and body in
  // turn.
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  std::uint64_t values_left = 0;  // values (nulls included) still owed by the chunk
  bool seen_data_page = false;
  // Set by the chunk's only dictionary page; a DictionaryDecoder keeps a pointer into it.
  std::optional<Column> dictionary;

  std::string page;    // decompressed page body (v1) or values (v2)
  std::string levels;  // v2 definition levels
  // Level slots, nulls included, that remain in the current data page; 0 makes read fetch the next
  // page.
  std::uint64_t page_values_left = 0;
  LevelDecoder level_decoder;
  ValueDecoder value_decoder;
  std::vector<std::uint32_t> level_scratch;

  Result<bool> next_data_page();
  Result<void> read_dictionary(const PageHeader& h, std::string_view body);
  Result<void> start_values(Encoding encoding, std::string_view values, std::uint64_t non_null_hint);
  Result<void> decode_values(std::size_t n, Column& out);
};

ColumnChunkReader::ColumnChunkReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ColumnChunkReader::~ColumnChunkReader() = default;

Result<std::unique_ptr<ColumnChunkReader>> FileReader::column_chunk(std::size_t row_group, std::size_t column) {
  if (row_group >= meta_.row_groups.size() || column >= schema_.columns().size()) {
    return fail(parquet_error("column chunk index out of range"));
  }
  const auto& desc = schema_.columns()[column];
  // Only flat columns with a maximum definition level of 0 (required) or 1 (optional) are
  // readable, since read treats level 1 as a value and 0 as a null.
  if (!desc.flat() || desc.max_definition_level > 1) {
    return fail(parquet_error("column '" + desc.name() + "': nested and repeated columns are not supported"));
  }
  const auto& group = meta_.row_groups[row_group];
  const auto& m = *group.columns[column].meta_data;
  if (m.codec == Codec::Lzo) return fail(parquet_error(fmt::format("column '{}': the LZO codec is not supported", desc.name())));
  // Codes 0 through 7 pass here, and LZO among them has already been refused.
  if (static_cast<int>(m.codec) < 0 || static_cast<int>(m.codec) > 7) {
    return fail(parquet_error(fmt::format("column '{}': unknown codec {}", desc.name(), static_cast<int>(m.codec))));
  }
  // num_values counts nulls too, so for a flat column it must equal the row count; 100 rows with
  // 10 nulls still need 100.
  if (m.num_values != group.num_rows) {
    return fail(parquet_error(fmt::format("column '{}': chunk holds {} values for {} rows", desc.name(), m.num_values, group.num_rows)));
  }
  std::int64_t start = m.data_page_offset;
  // The chunk starts at the dictionary page when its offset is positive and before the first data
  // page; an offset of 0, or one after the data page, is ignored.
  if (m.dictionary_page_offset && *m.dictionary_page_offset > 0 && *m.dictionary_page_offset < start) {
    start = *m.dictionary_page_offset;
  }
  auto chunk_start = static_cast<std::uint64_t>(start);
  auto chunk_size = static_cast<std::uint64_t>(m.total_compressed_size);
  // The chunk must lie between the leading magic and data_end_. The size is compared with
  // data_end_ - chunk_start, so no sum can overflow; with data_end_ 1000 and a start of 900, at
  // most 100 bytes are allowed.
  if (chunk_start < kMagic.size() || chunk_start > data_end_ || chunk_size > data_end_ - chunk_start) {
    return fail(parquet_error(fmt::format("column '{}': chunk at {} of {} bytes lies outside the data", desc.name(), start,
                                          m.total_compressed_size)));
  }
  auto state = std::make_unique<ColumnChunkReader::State>();
  state->source = source_.get();
  state->options = options_;
  state->column = desc;
  state->codec = m.codec;
  state->pos = chunk_start;
  state->end = chunk_start + chunk_size;
  state->values_left = static_cast<std::uint64_t>(m.num_values);
  return std::unique_ptr<ColumnChunkReader>(new ColumnChunkReader(std::move(state)));
}

// Walks the chunk header by header, skipping each body by its compressed size and decoding nothing
// else.
Result<std::vector<PageHeader>> FileReader::page_headers(std::size_t row_group, std::size_t column) {
  auto chunk = ZELTO_TRY(column_chunk(row_group, column));
  auto& s = *chunk->state_;
  std::vector<PageHeader> out;
  while (s.pos < s.end) {
    std::uint64_t left = s.end - s.pos;
    // The window is the smaller of what is left in the chunk and max_page_size; a header that does
    // not fit in it fails.
    auto bytes = ZELTO_TRY(s.source->read(s.pos, static_cast<std::size_t>(std::min<std::uint64_t>(left, s.options.max_page_size))));
    std::size_t len = 0;
    auto h = ZELTO_TRY(decode_page_header(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), len));
    // len is at most the window, which is at most left, so left - len cannot underflow.
    if (static_cast<std::uint64_t>(h.compressed_page_size) > left - len) return fail(parquet_error("page runs past its chunk"));
    s.pos += len + static_cast<std::uint64_t>(h.compressed_page_size);
    out.push_back(std::move(h));
  }
  return out;
}

Result<void> ColumnChunkReader::State::read_dictionary(const PageHeader& h, std::string_view body) {
  // A chunk may hold one dictionary page, and only before its first data page; this also keeps the
  // entries a DictionaryDecoder points at from being replaced.
  if (dictionary || seen_data_page) return fail(parquet_error("column '" + column.name() + "': unexpected dictionary page"));
  if (!h.dictionary_page_header) return fail(parquet_error("dictionary page without its header"));
  const auto& d = *h.dictionary_page_header;
  if (d.encoding != Encoding::Plain && d.encoding != Encoding::PlainDictionary) {
    return fail(parquet_error("dictionary page in encoding " + encoding_name(d.encoding)));
  }
  auto n = static_cast<std::uint64_t>(d.num_values);
  // Every entry takes space: check the count against the page before reserving for it.
  std::size_t width = fixed_width(column.physical, column.type_length);
  // A 1000-entry INT64 dictionary needs at least 8000 bytes, a BYTE_ARRAY one at least 4000, and a
  // BOOLEAN one at least 125.
  std::uint64_t least = column.physical == PhysicalType::Boolean ? (n + 7) / 8
                        : column.physical == PhysicalType::ByteArray ? n * 4 : n * width;
  if (least > body.size()) return fail(parquet_error("dictionary page holds fewer entries than declared"));
  Column dict(column.physical);
  // When least is 0, as for a zero-length FIXED_LEN_BYTE_ARRAY, the size check bounds nothing, so
  // the reserve is made only for counts under 1024.
  if (least > 0 || n < 1024) dict.reserve(static_cast<std::size_t>(n));
  // Entries are read as PLAIN whether the page says PLAIN or PLAIN_DICTIONARY.
  PlainDecoder plain{body, column.physical, column.type_length};
  ZELTO_TRY_VOID(plain.decode(static_cast<std::size_t>(n), dict));
  dictionary = std::move(dict);
  return {};
}

// non_null is the exact number of non-null values in the page, or UINT64_MAX when a v1 page does
// not say. An encoding that does not fit the column's type breaks out of the switch to the shared
// error at the end.
Result<void> ColumnChunkReader::State::start_values(Encoding encoding, std::string_view values, std::uint64_t non_null) {
  auto type = column.physical;
  switch (encoding) {
    case Encoding::Plain:
      value_decoder = PlainDecoder{values, type, column.type_length};
      return {};
    case Encoding::PlainDictionary:
    case Encoding::RleDictionary: {
      if (!dictionary) return fail(parquet_error("column '" + column.name() + "': dictionary-encoded page without a dictionary"));
      DictionaryDecoder d;
      d.dictionary = &*dictionary;
      d.data = values;
      value_decoder = std::move(d);
      return {};
    }
    case Encoding::DeltaBinaryPacked: {
      if (type != PhysicalType::Int32 && type != PhysicalType::Int64) break;
      DeltaDecoder d;
      ZELTO_TRY_VOID(d.decoder.init(values, type == PhysicalType::Int32));
      value_decoder = std::move(d);
      return {};
    }
    case Encoding::DeltaLengthByteArray: {
      if (type != PhysicalType::ByteArray) break;
      DeltaLengthDecoder d;
      ZELTO_TRY_VOID(d.decoder.init(values));
      value_decoder = std::move(d);
      return {};
    }
    case Encoding::DeltaByteArray: {
      if (type != PhysicalType::ByteArray && type != PhysicalType::FixedLenByteArray) break;
      DeltaByteArrayDecoder d;
      d.type = type;
      d.type_length = column.type_length;
      ZELTO_TRY_VOID(d.decoder.init(values));
      value_decoder = std::move(d);
      return {};
    }
    case Encoding::Rle: {
      if (type != PhysicalType::Boolean) break;
      // RLE booleans start with a 4-byte little-endian length, followed by that many bytes of
      // runs.
      if (values.size() < 4) return fail(parquet_error("RLE boolean page lacks its length"));
      std::uint32_t len = encoding::load_u32_le(values.data());
      if (len > values.size() - 4) return fail(parquet_error("RLE boolean length exceeds the page"));
      value_decoder = RleBooleanDecoder{encoding::RleDecoder(values.substr(4, len), 1), {}};
      return {};
    }
    case Encoding::ByteStreamSplit: {
      std::size_t width = fixed_width(type, column.type_length);
      // Types without a fixed width, and INT96, cannot be split into byte streams here.
      if (width == 0 || type == PhysicalType::Int96) break;
      if (values.size() % width != 0) return fail(parquet_error("BYTE_STREAM_SPLIT page is not a whole number of values"));
      std::size_t count = values.size() / width;
      // When the exact count is known it must match the page size: 12 bytes of FLOAT give 3 values
      // and need non_null to be 3.
      if (non_null != UINT64_MAX && count != non_null) {
        return fail(parquet_error("BYTE_STREAM_SPLIT page size does not match its values"));
      }
      value_decoder = ByteStreamSplitDecoder{values, type, width, count, 0};
      return {};
    }
    default:
      break;
  }
  return fail(parquet_error(fmt::format("column '{}': encoding {} is not supported for {}", column.name(),
                                        encoding_name(encoding), physical_type_name(type))));
}

// Loops until it reaches a data page that holds values, returning false once the chunk owes none.
// Dictionary pages and other page types are consumed along the way.
Result<bool> ColumnChunkReader::State::next_data_page() {
  while (true) {
    // Checking values_left first means any pages after the last owed value are never read.
    if (values_left == 0) return false;
    if (pos >= end) {
      return fail(parquet_error(fmt::format("column '{}': chunk ends {} values short", column.name(), values_left)));
    }
    // The header's length is unknown: decode from a window, widening it once if that was too short.
    std::uint64_t left = end - pos;
    std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFirstHeaderWindow));
    auto bytes = ZELTO_TRY(source->read(pos, window));
    std::size_t header_len = 0;
    auto header = decode_page_header(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), header_len);
    // A failed decode from a cut-short window may only mean the header was longer than 4 KiB, so
    // it is tried once more with a window up to max_page_size. If the window already covered the
    // rest of the chunk, the first error stands.
    if (!header && window < left) {
      window = static_cast<std::size_t>(std::min<std::uint64_t>(left, options.max_page_size));
      bytes = ZELTO_TRY(source->read(pos, window));
      header = decode_page_header(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), header_len);
    }
    if (!header) return fail(std::move(header).error());
    const PageHeader& h = *header;
    std::uint64_t body_start = pos + header_len;
    auto compressed_size = static_cast<std::uint64_t>(h.compressed_page_size);
    auto uncompressed_size = static_cast<std::uint64_t>(h.uncompressed_page_size);
    // header_len is at most the window, which is at most left, so body_start never passes end.
    if (compressed_size > end - body_start) {
      return fail(parquet_error(fmt::format("column '{}': page of {} bytes runs past its chunk", column.name(), compressed_size)));
    }
    if (compressed_size > options.max_page_size || uncompressed_size > options.max_page_size) {
      return fail(parquet_error(fmt::format("column '{}': page of {} bytes exceeds the limit of {}", column.name(),
                                            std::max(compressed_size, uncompressed_size), options.max_page_size)));
    }
    // pos moves past the page before the body is handled, so every continue path leaves it at the
    // next header.
    pos = body_start + compressed_size;
    if (h.type != PageType::DataPage && h.type != PageType::DataPageV2 && h.type != PageType::DictionaryPage) {
      continue;  // index pages and page types of later format versions
    }
    auto body = ZELTO_TRY(source->read(body_start, static_cast<std::size_t>(compressed_size)));
    // A page that is empty both stored and raw skips the codec; otherwise the body is decompressed
    // to exactly the declared raw size.
    auto unpack = [&](std::string_view stored, std::uint64_t raw) -> Result<std::string> {
      if (stored.empty() && raw == 0) return std::string();
      return decompress(codec, stored, static_cast<std::size_t>(raw));
    };
    if (h.type == PageType::DictionaryPage) {
      auto raw = ZELTO_TRY(unpack(body, uncompressed_size));
      ZELTO_TRY_VOID(read_dictionary(h, raw));
      continue;
    }
    seen_data_page = true;
    const bool optional = column.max_definition_level > 0;
    if (h.type == PageType::DataPage) {
      if (!h.data_page_header) return fail(parquet_error("data page without its header"));
      const auto& d = *h.data_page_header;
      auto n = static_cast<std::uint64_t>(d.num_values);
      // n counts nulls as well, and a page may not hold more values than the chunk still owes.
      if (n > values_left) return fail(parquet_error(fmt::format("column '{}': page holds more values than its chunk", column.name())));
      page = ZELTO_TRY(unpack(body, uncompressed_size));
      std::string_view rest = page;
      level_decoder = std::monostate{};
      if (optional) {
        // In v1 pages the definition levels sit at the front of the decompressed body, either RLE
        // with a 4-byte length prefix or bit-packed at one bit per value rounded up to bytes (10
        // values take 2 bytes).
        if (d.definition_level_encoding == Encoding::Rle) {
          if (rest.size() < 4) return fail(parquet_error("data page lacks its definition levels"));
          std::uint32_t len = encoding::load_u32_le(rest.data());
          if (len > rest.size() - 4) return fail(parquet_error("definition levels run past the page"));
          level_decoder = encoding::RleDecoder(rest.substr(4, len), 1);
          rest.remove_prefix(4 + static_cast<std::size_t>(len));
        } else if (d.definition_level_encoding == Encoding::BitPacked) {
          std::uint64_t len = (n + 7) / 8;
          if (len > rest.size()) return fail(parquet_error("definition levels run past the page"));
          level_decoder = encoding::BitPackedMsbDecoder(rest.substr(0, static_cast<std::size_t>(len)), 1);
          rest.remove_prefix(static_cast<std::size_t>(len));
        } else {
          return fail(parquet_error("definition levels in encoding " + encoding_name(d.definition_level_encoding)));
        }
      }
      // v1 headers do not give the null count, so optional columns pass UINT64_MAX; a required
      // column passes n, because every value is present.
      ZELTO_TRY_VOID(start_values(d.encoding, rest, optional ? UINT64_MAX : n));
      page_values_left = n;
    } else {
      if (!h.data_page_header_v2) return fail(parquet_error("data page v2 without its header"));
      const auto& d = *h.data_page_header_v2;
      auto n = static_cast<std::uint64_t>(d.num_values);
      if (n > values_left) return fail(parquet_error(fmt::format("column '{}': page holds more values than its chunk", column.name())));
      // This keeps the non-null count, num_values minus num_nulls, from going below zero.
      if (d.num_nulls > d.num_values) return fail(parquet_error("data page v2 has more nulls than values"));
      auto rep_len = static_cast<std::uint64_t>(d.repetition_levels_byte_length);
      auto def_len = static_cast<std::uint64_t>(d.definition_levels_byte_length);
      // v2 levels are stored uncompressed ahead of the values, so their bytes come off both sizes.
      // With 100 stored, 200 raw, no repetition levels and 8 definition bytes, 92 stored bytes
      // expand to 192.
      if (rep_len + def_len > compressed_size || rep_len + def_len > uncompressed_size) {
        return fail(parquet_error("data page v2 levels run past the page"));
      }
      std::string_view stored(body);
      // The levels are copied into State, so the RleDecoder's view stays valid after body goes
      // away; v2 levels carry no length prefix.
      levels = std::string(stored.substr(static_cast<std::size_t>(rep_len), static_cast<std::size_t>(def_len)));
      std::string_view values = stored.substr(static_cast<std::size_t>(rep_len + def_len));
      std::uint64_t raw_size = uncompressed_size - rep_len - def_len;
      if (d.is_compressed && codec != Codec::Uncompressed) {
        page = ZELTO_TRY(unpack(values, raw_size));
      } else {
        // Values that are not compressed must already have exactly the raw size.
        if (values.size() != raw_size) return fail(parquet_error("data page v2 values differ from their declared size"));
        page = std::string(values);
      }
      level_decoder = std::monostate{};
      if (optional) level_decoder = encoding::RleDecoder(levels, 1);
      std::uint64_t non_null = n - static_cast<std::uint64_t>(d.num_nulls);
      ZELTO_TRY_VOID(start_values(d.encoding, page, optional ? non_null : n));
      page_values_left = n;
    }
    // A page of 0 values loops on to the next page instead of returning.
    if (page_values_left > 0) return true;
  }
}

Result<void> ColumnChunkReader::State::decode_values(std::size_t n, Column& out) {
  // A zero count returns before the variant is visited, so a run of nulls never reaches the
  // decoder.
  if (n == 0) return {};
  return std::visit(
      [&](auto& d) -> Result<void> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, std::monostate>) {
          return fail(parquet_error("values without a decoder"));
        } else {
          return d.decode(n, out);
        }
      },
      value_decoder);
}

// Returns the number of rows appended; it is below max_rows only when the chunk has no values
// left.
Result<std::size_t> ColumnChunkReader::read(std::size_t max_rows, Column& out) {
  auto& s = *state_;
  std::size_t produced = 0;
  while (produced < max_rows) {
    if (s.page_values_left == 0) {
      if (!ZELTO_TRY(s.next_data_page())) break;
    }
    // take is bounded by both what is still wanted and what is left in the current page.
    auto take = static_cast<std::size_t>(std::min<std::uint64_t>(max_rows - produced, s.page_values_left));
    if (s.column.max_definition_level == 0) {
      ZELTO_TRY_VOID(s.decode_values(take, out));
    } else {
      s.level_scratch.resize(take);
      auto got = ZELTO_TRY(std::visit(
          [&](auto& d) -> Result<std::size_t> {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, std::monostate>) {
              return fail(parquet_error("definition levels without a decoder"));
            } else {
              return d.get(s.level_scratch.data(), take);
            }
          },
          s.level_decoder));
      if (got != take) return fail(parquet_error(fmt::format("column '{}': definition levels end early", s.column.name())));
      std::size_t i = 0;
      // Levels are grouped into runs so each run of present values reaches the decoder in one
      // call; levels 1 1 0 1 decode 2 values, append 1 null, then decode 1 value.
      while (i < take) {
        auto level = s.level_scratch[i];
        if (level > 1) return fail(parquet_error(fmt::format("column '{}': definition level {} above its maximum", s.column.name(), level)));
        std::size_t j = i;
        while (j < take && s.level_scratch[j] == level) ++j;
        if (level == 1) {
          ZELTO_TRY_VOID(s.decode_values(j - i, out));
        } else {
          for (std::size_t k = i; k < j; ++k) out.append_null();
        }
        i = j;
      }
    }
    // All three counters move by the same take, so the page and chunk counts stay in step with the
    // rows produced.
    s.page_values_left -= take;
    s.values_left -= take;
    produced += take;
  }
  return produced;
}

// ----------------------------------------------------------------------------- batches

BatchReader::BatchReader(FileReader& file, std::vector<std::size_t> columns, std::size_t batch_size)
    : file_(file), columns_(std::move(columns)), batch_size_(std::max<std::size_t>(batch_size, 1)) {}

Result<std::optional<std::vector<Column>>> BatchReader::next() {
  std::vector<Column> batch;
  // One empty Column per chosen column, typed by its physical type; the indices are checked again
  // on every call.
  batch.reserve(columns_.size());
  for (auto c : columns_) {
    if (c >= file_.schema().columns().size()) return fail(parquet_error("column index out of range"));
    batch.emplace_back(file_.schema().columns()[c].physical);
  }
  std::size_t rows = 0;
  while (rows < batch_size_) {
    // row_group_left_ of 0 means the current group is exhausted; the old readers are dropped and
    // readers for the next non-empty group are opened.
    if (row_group_left_ == 0) {
      readers_.clear();
      // Skip empty row groups; stop after the last.
      while (row_group_ < file_.num_row_groups() && file_.metadata().row_groups[row_group_].num_rows == 0) ++row_group_;
      if (row_group_ >= file_.num_row_groups()) break;
      for (auto c : columns_) readers_.push_back(ZELTO_TRY(file_.column_chunk(row_group_, c)));
      row_group_left_ = static_cast<std::uint64_t>(file_.metadata().row_groups[row_group_].num_rows);
      // row_group_ advances once the readers are open, so it names the next group to look at.
      ++row_group_;
    }
    auto take = static_cast<std::size_t>(std::min<std::uint64_t>(batch_size_ - rows, row_group_left_));
    // The row limit counts every batch already returned plus this one, so it fails as soon as the
    // running total would pass max_rows.
    if (rows_read_ + rows + take > file_.options().max_rows) {
      return fail(parquet_error(fmt::format("the file holds more than {} rows", file_.options().max_rows)));
    }
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      auto got = ZELTO_TRY(readers_[i]->read(take, batch[i]));
      // Every chosen column must supply exactly take rows, so the columns of a batch always have
      // equal length.
      if (got != take) return fail(parquet_error("a column chunk holds fewer values than its row group"));
    }
    if (readers_.empty()) {
      // No columns chosen: the batch still counts its rows.
    }
    rows += take;
    row_group_left_ -= take;
  }
  // An empty optional means no rows remain; rows_read_ is left unchanged.
  if (rows == 0) return std::optional<std::vector<Column>>{};
  rows_read_ += rows;
  return std::optional<std::vector<Column>>{std::move(batch)};
}

// Reads every field that has a leaf column, in field order, copying each batch value by value into
// one Column per field.
Result<std::vector<Column>> read_all(FileReader& file) {
  std::vector<std::size_t> chosen;
  for (const auto& f : file.schema().fields()) {
    if (f.leaf) chosen.push_back(*f.leaf);
  }
  std::vector<Column> all;
  for (auto c : chosen) all.emplace_back(file.schema().columns()[c].physical);
  BatchReader batches(file, chosen);
  while (true) {
    auto batch = ZELTO_TRY(batches.next());
    if (!batch) break;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      for (std::size_t r = 0; r < (*batch)[i].size(); ++r) all[i].append_from((*batch)[i], r);
    }
  }
  return all;
}

}  // namespace zelto::parquet
