/*
 * Writes a flat Parquet file from in-memory columns. open checks the column specs and options and
 * writes the leading magic; write copies rows into per-column buffers and flushes a row group each
 * time max_row_group_rows is reached; close flushes the rest and appends the footer. Each row
 * group is built in a scratch string by one ChunkEncoder per column, which chooses a dictionary or
 * the spec's encoding, cuts the data pages, and records offsets relative to offset_, the count of
 * bytes already sent to the sink. The scratch buffers are shared by all chunks and reused by every
 * row group.
 */
#include "parquet/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "parquet/compression.hpp"
#include "parquet/encoding.hpp"

namespace zelto::parquet {

const char* const kCreatedBy = "zelto-parquet version 0.1.0";

namespace {

// Written at the start of the file and again at the very end, after the footer length.
constexpr std::string_view kMagic = "PAR1";

bool is_fixed_int(PhysicalType t) { return t == PhysicalType::Int32 || t == PhysicalType::Int64; }

// The physical types this writer encodes; the reader knows them all.
bool is_written_type(PhysicalType t) {
  return t == PhysicalType::Boolean || is_fixed_int(t) || t == PhysicalType::Double || t == PhysicalType::ByteArray;
}

// Refuses at open what the encoders below cannot produce, so plain_encode and encode_values can
// count on a valid pairing, for example DELTA_BINARY_PACKED only on INT32 or INT64 and RLE only on
// BOOLEAN. Encodings not listed, the dictionary ones included, fail here; dictionary use comes
// from spec.dictionary instead.
Result<void> check_spec(const ColumnSpec& c) {
  if (c.name.empty()) return fail(parquet_error("a column needs a name"));
  if (c.repetition == Repetition::Repeated) return fail(parquet_error("column '" + c.name + "': repeated columns are not supported"));
  if (!is_written_type(c.type)) {
    return fail(parquet_error(fmt::format("column '{}': {} columns are not written", c.name, physical_type_name(c.type))));
  }
  bool ok = false;
  switch (c.encoding) {
    case Encoding::Plain: ok = true; break;
    case Encoding::DeltaBinaryPacked: ok = is_fixed_int(c.type); break;
    case Encoding::DeltaLengthByteArray:
    case Encoding::DeltaByteArray: ok = c.type == PhysicalType::ByteArray; break;
    case Encoding::Rle: ok = c.type == PhysicalType::Boolean; break;
    case Encoding::ByteStreamSplit:
      ok = is_fixed_int(c.type) || c.type == PhysicalType::Double;
      break;
    default: break;
  }
  if (!ok) {
    return fail(parquet_error(fmt::format("column '{}': encoding {} does not apply to {}", c.name,
                                          encoding_name(c.encoding), physical_type_name(c.type))));
  }
  return {};
}

// Bytes of one value in PLAIN form; 0 for BYTE_ARRAY, whose values have their own lengths.
std::size_t value_width(const ColumnSpec& spec) {
  switch (spec.type) {
    case PhysicalType::Boolean: return 1;
    case PhysicalType::Int32: return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double: return 8;
    default: return 0;
  }
}

// Least significant byte first: 0x0102 with bytes 4 gives 02 01 00 00.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// PLAIN encoding of the non-null values at `rows` (indices into `col`).
Result<void> plain_encode(const ColumnSpec& spec, const Column& col, std::span<const std::size_t> rows, std::string& out) {
  switch (spec.type) {
    case PhysicalType::Boolean: {
      std::uint8_t byte = 0;
      int bit = 0;
      for (auto r : rows) {
        // Booleans pack eight to a byte starting at the lowest bit, so the values 1, 0, 1 become
        // the single byte 0b101.
        if (col.int_value(r) != 0) byte |= static_cast<std::uint8_t>(1u << bit);
        if (++bit == 8) {
          out.push_back(static_cast<char>(byte));
          byte = 0;
          bit = 0;
        }
      }
      // A partial last byte is written with its unused high bits at zero.
      if (bit > 0) out.push_back(static_cast<char>(byte));
      return {};
    }
    case PhysicalType::Int32:
      // INT32 keeps the low 32 bits of the stored integer.
      for (auto r : rows) put_le(out, static_cast<std::uint32_t>(col.int_value(r)), 4);
      return {};
    case PhysicalType::Int64:
      for (auto r : rows) put_le(out, col.uint_value(r), 8);
      return {};
    case PhysicalType::Double:
      for (auto r : rows) {
        auto d = col.double_value(r);
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put_le(out, bits, 8);
      }
      return {};
    case PhysicalType::ByteArray:
      for (auto r : rows) {
        auto v = col.bytes_value(r);
        // The PLAIN form puts a 4-byte little-endian length before each value, which caps a value
        // at UINT32_MAX bytes.
        if (v.size() > UINT32_MAX) return fail(parquet_error("column '" + spec.name + "': value too long"));
        encoding::put_u32_le(out, static_cast<std::uint32_t>(v.size()));
        out.append(v);
      }
      return {};
    default: break;  // refused when the writer opens
  }
  return {};
}

Result<void> encode_values(const ColumnSpec& spec, const Column& col, std::span<const std::size_t> rows, std::string& out) {
  switch (spec.encoding) {
    case Encoding::Plain:
      return plain_encode(spec, col, rows, out);
    case Encoding::DeltaBinaryPacked: {
      std::vector<std::int64_t> values;
      values.reserve(rows.size());
      for (auto r : rows) values.push_back(col.int_value(r));
      encoding::delta_binary_packed_encode(values, spec.type == PhysicalType::Int32, out);
      return {};
    }
    case Encoding::DeltaLengthByteArray:
    case Encoding::DeltaByteArray: {
      std::vector<std::string_view> values;
      values.reserve(rows.size());
      for (auto r : rows) values.push_back(col.bytes_value(r));
      if (spec.encoding == Encoding::DeltaLengthByteArray) {
        encoding::delta_length_byte_array_encode(values, out);
      } else {
        encoding::delta_byte_array_encode(values, out);
      }
      return {};
    }
    case Encoding::Rle: {
      std::vector<std::uint32_t> bits;
      bits.reserve(rows.size());
      // Booleans become one-bit RLE runs, and the RLE body goes after its 4-byte little-endian
      // length.
      for (auto r : rows) bits.push_back(col.int_value(r) != 0 ? 1 : 0);
      std::string body;
      encoding::rle_encode(bits, 1, body);
      encoding::put_u32_le(out, static_cast<std::uint32_t>(body.size()));
      out += body;
      return {};
    }
    case Encoding::ByteStreamSplit: {
      // Byte-stream split starts from the PLAIN bytes and regroups them: byte b of value i moves
      // to position b*n+i, so the first bytes of all values come first. With two INT32 values,
      // byte 0 of value 1 lands at offset 1 and its byte 3 at offset 7.
      std::string plain;
      ZELTO_TRY_VOID(plain_encode(spec, col, rows, plain));
      std::size_t width = value_width(spec);
      std::size_t n = rows.size();
      std::size_t start = out.size();
      out.resize(start + plain.size());
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t b = 0; b < width; ++b) out[start + b * n + i] = plain[i * width + b];
      }
      return {};
    }
    default:
      break;
  }
  return fail(parquet_error("unsupported encoding " + encoding_name(spec.encoding)));
}

// Size of a value in PLAIN form, to cut data pages near the page size.
std::size_t plain_size(const ColumnSpec& spec, const Column& col, std::size_t row) {
  // Used both for cutting pages and for the dictionary size limit. BYTE_ARRAY counts its 4-byte
  // length prefix, and BOOLEAN counts a whole byte although PLAIN packs it into one bit.
  if (spec.type == PhysicalType::ByteArray) return 4 + col.bytes_value(row).size();
  return std::max<std::size_t>(value_width(spec), 1);
}

// A dictionary over the chunk's non-null values: the entries in first-seen order and one index per value.
struct Dictionary {
  std::vector<std::size_t> entries;  // row of the first occurrence of each entry
  std::vector<std::uint32_t> indices;  // per non-null value
  std::size_t plain_bytes = 0;
};

std::optional<Dictionary> build_dictionary(const ColumnSpec& spec, const Column& col, std::span<const std::size_t> rows,
                                           std::size_t limit) {
  Dictionary d;
  d.indices.reserve(rows.size());
  // Looks the key up; on first sight it gives the key the next index and records its row. It
  // returns false once the entries' PLAIN size passes limit, and that abandons the whole
  // dictionary. Values a, b, a give entries at rows 0 and 1 and the indices 0, 1, 0.
  auto add = [&](auto& map, auto key, std::size_t row) -> bool {
    auto [it, inserted] = map.try_emplace(key, static_cast<std::uint32_t>(d.entries.size()));
    if (inserted) {
      d.entries.push_back(row);
      d.plain_bytes += plain_size(spec, col, row);
      if (d.plain_bytes > limit) return false;
    }
    d.indices.push_back(it->second);
    return true;
  };
  if (spec.type == PhysicalType::ByteArray) {
    // The keys are views of the column's bytes; the map is dropped before this function returns.
    std::unordered_map<std::string_view, std::uint32_t> map;
    for (auto r : rows) {
      if (!add(map, col.bytes_value(r), r)) return std::nullopt;
    }
  } else if (spec.type == PhysicalType::Double) {
    // Doubles are keyed by their bit pattern, so 0.0 and -0.0 get separate entries while NaNs with
    // identical bits share one.
    std::unordered_map<std::uint64_t, std::uint32_t> map;
    for (auto r : rows) {
      double v = col.double_value(r);
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      if (!add(map, bits, r)) return std::nullopt;
    }
  } else {
    // INT32 and INT64 columns key on the stored integer value.
    std::unordered_map<std::int64_t, std::uint32_t> map;
    for (auto r : rows) {
      if (!add(map, col.int_value(r), r)) return std::nullopt;
    }
  }
  return d;
}

// Keeps the chunk's encoding list free of duplicates, in the order they were first added.
void add_encoding(std::vector<Encoding>& list, Encoding e) {
  if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

Result<std::int32_t> page_size(std::size_t n) {
  // The page header stores sizes as int32, so a larger page is refused instead of wrapping around.
  if (n > static_cast<std::size_t>(INT32_MAX)) return fail(parquet_error("page larger than 2 GiB"));
  return static_cast<std::int32_t>(n);
}

}  // namespace

// The string column carries both the legacy UTF8 converted type and the STRING logical type.
ColumnSpec ColumnSpec::utf8(std::string name, Repetition repetition) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = PhysicalType::ByteArray;
  c.repetition = repetition;
  c.converted_type = ConvertedType::Utf8;
  c.logical_type = LogicalType::string();
  return c;
}

ColumnSpec ColumnSpec::binary(std::string name, Repetition repetition) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = PhysicalType::ByteArray;
  c.repetition = repetition;
  return c;
}

// Unsigned 64-bit values go into INT64 storage, with both annotations marking them unsigned.
ColumnSpec ColumnSpec::uint64(std::string name, Repetition repetition) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = PhysicalType::Int64;
  c.repetition = repetition;
  c.converted_type = ConvertedType::Uint64;
  c.logical_type = LogicalType::integer(64, false);
  return c;
}

ColumnSpec ColumnSpec::int64(std::string name, Repetition repetition) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = PhysicalType::Int64;
  c.repetition = repetition;
  return c;
}

FileWriter::FileWriter(OutputSink& sink, std::vector<ColumnSpec> columns, WriterOptions options)
    : sink_(sink), columns_(std::move(columns)), options_(std::move(options)) {
  // One buffer per spec, in spec order and of the spec's type; write and flush_row_group rely on
  // this pairing by index.
  for (const auto& c : columns_) buffered_.emplace_back(c.type);
}

Result<std::unique_ptr<FileWriter>> FileWriter::open(OutputSink& sink, std::vector<ColumnSpec> columns, WriterOptions options) {
  for (const auto& c : columns) ZELTO_TRY_VOID(check_spec(c));
  // LZO and any code outside 0 to 7 are refused; codec_name prints UNKNOWN for an out-of-range
  // code.
  if (options.codec == Codec::Lzo || static_cast<int>(options.codec) < 0 || static_cast<int>(options.codec) > 7) {
    return fail(parquet_error(fmt::format("codec {} is not supported", codec_name(options.codec))));
  }
  if (options.data_page_version != 1 && options.data_page_version != 2) return fail(parquet_error("data page version must be 1 or 2"));
  if (options.max_row_group_rows == 0 || options.data_page_rows == 0) return fail(parquet_error("row limits must be positive"));
  std::unique_ptr<FileWriter> w(new FileWriter(sink, std::move(columns), std::move(options)));
  // The magic is written at once, so offset_ starts at 4 and every later offset includes it.
  ZELTO_TRY_VOID(w->emit(kMagic));
  return w;
}

Result<void> FileWriter::emit(std::string_view bytes) {
  ZELTO_TRY_VOID(sink_.write(bytes));
  // offset_ advances only after the sink has accepted the bytes; page and row-group offsets are
  // taken from it.
  offset_ += bytes.size();
  return {};
}

Result<void> FileWriter::write(std::span<const Column> columns) {
  if (closed_) return fail(parquet_error("the writer is closed"));
  if (columns.size() != columns_.size()) {
    return fail(parquet_error(fmt::format("{} columns given for a schema of {}", columns.size(), columns_.size())));
  }
  // Every column must match the first column's length; with no columns there are no rows to add.
  std::size_t rows = columns.empty() ? 0 : columns[0].size();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].type() != columns_[c].type) {
      return fail(parquet_error(fmt::format("column '{}' expects {} values", columns_[c].name, physical_type_name(columns_[c].type))));
    }
    if (columns[c].size() != rows) return fail(parquet_error("columns of different lengths"));
    // A required column may not hold nulls; optional columns record them through definition
    // levels.
    if (columns_[c].repetition == Repetition::Required && columns[c].has_nulls() && columns[c].null_count() > 0) {
      return fail(parquet_error("column '" + columns_[c].name + "' is required but holds nulls"));
    }
  }
  std::size_t pos = 0;
  while (pos < rows) {
    std::size_t have = buffered_.empty() ? 0 : buffered_[0].size();
    // Takes only what fits in the current row group. With max_row_group_rows 100, 70 rows buffered
    // and 50 given, 30 rows fill and flush the group, then the next pass buffers the other 20.
    std::size_t take = std::min(rows - pos, options_.max_row_group_rows - have);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      auto& dst = buffered_[c];
      dst.reserve(have + take);
      dst.append_range(columns[c], pos, pos + take);
    }
    pos += take;
    // A group is flushed only when exactly full; leftover rows wait for the next write or for
    // close.
    if (have + take == options_.max_row_group_rows) ZELTO_TRY_VOID(flush_row_group());
  }
  return {};
}

// One column chunk of the row group being flushed: its dictionary page when the column has one
// that fits, its data pages (v1 or v2), then the chunk's metadata with its page statistics. The
// pages are appended to `out`, which the row group writes to the sink at once.
class FileWriter::ChunkEncoder {
 public:
  ChunkEncoder(FileWriter& writer, const ColumnSpec& spec, const Column& col, std::string& out)
      : w_(writer), spec_(spec), col_(col), rows_(col.size()), out_(out),
        optional_(spec.repetition == Repetition::Optional) {}

  Result<ColumnChunk> encode() {
    m_.type = spec_.type;
    m_.path_in_schema = {spec_.name};
    m_.codec = w_.options_.codec;
    m_.num_values = static_cast<std::int64_t>(rows_);
    // The indices of the non-null rows. The scratch vector is shared by every chunk, so it is
    // rebuilt here each time.
    std::vector<std::size_t>& present = w_.scratch_.present;
    present.clear();
    present.reserve(rows_);
    for (std::size_t r = 0; r < rows_; ++r) {
      if (!col_.is_null(r)) present.push_back(r);
    }
    // Booleans never get a dictionary. When build_dictionary gives up past kDictionaryPageLimit,
    // the chunk falls back to the spec's own encoding.
    if (spec_.dictionary && spec_.type != PhysicalType::Boolean) {
      dict_ = build_dictionary(spec_, col_, present, kDictionaryPageLimit);
    }
    value_encoding_ = dict_ ? Encoding::RleDictionary : spec_.encoding;
    // The dictionary page goes before the data pages, which hold indices into it.
    if (dict_) ZELTO_TRY_VOID(dictionary_page());
    // RLE is listed for the definition levels of optional columns and for version 1 pages, whose
    // header names RLE as the level encoding even when no levels are written.
    if (optional_ || w_.options_.data_page_version == 1) add_encoding(m_.encodings, Encoding::Rle);
    add_encoding(m_.encodings, value_encoding_);
    ZELTO_TRY_VOID(data_pages(present));
    finish_statistics(present.size());
    ColumnChunk chunk;
    chunk.file_offset = 0;
    chunk.meta_data = std::move(m_);
    return chunk;
  }

  std::int64_t uncompressed_size() const { return chunk_uncompressed_; }

 private:
  // A dictionary whose entries pass this many bytes in PLAIN form is given up for the chunk.
  static constexpr std::size_t kDictionaryPageLimit = 1024 * 1024;

  // The row group's bytes so far sit in out_ and have not reached the sink, so the position adds
  // them to offset_.
  std::uint64_t file_position() const { return w_.offset_ + out_.size(); }

  void write_page(const PageHeader& header, std::string_view body) {
    std::string header_bytes;
    encode_page_header(header, header_bytes);
    // The uncompressed total counts the header plus the page's uncompressed size; the compressed
    // total counts the header plus the body actually written.
    chunk_uncompressed_ += static_cast<std::int64_t>(header_bytes.size()) + header.uncompressed_page_size;
    chunk_compressed_ += static_cast<std::int64_t>(header_bytes.size() + body.size());
    out_ += header_bytes;
    out_.append(body);
  }

  // The dictionary's entries in PLAIN form, compressed.
  Result<void> dictionary_page() {
    std::string plain;
    ZELTO_TRY_VOID(plain_encode(spec_, col_, dict_->entries, plain));
    std::string compressed;
    ZELTO_TRY_VOID(compress(w_.options_.codec, plain, compressed));
    PageHeader h;
    h.type = PageType::DictionaryPage;
    h.uncompressed_page_size = ZELTO_TRY(page_size(plain.size()));
    h.compressed_page_size = ZELTO_TRY(page_size(compressed.size()));
    // The count is the number of entries, and the entries are PLAIN encoded.
    h.dictionary_page_header = DictionaryPageHeader{static_cast<std::int32_t>(dict_->entries.size()), Encoding::Plain, std::nullopt};
    // Recorded before write_page, so it points at the page header.
    m_.dictionary_page_offset = static_cast<std::int64_t>(file_position());
    write_page(h, compressed);
    add_encoding(m_.encodings, Encoding::Plain);
    m_.encoding_stats.push_back({PageType::DictionaryPage, Encoding::Plain, 1});
    return {};
  }

  // The rows of the page starting at `row`: up to the row limit, or until its values pass the page
  // size (one row at least).
  struct PageExtent {
    std::size_t end;
    std::size_t values;  // non-null values among the rows
  };
  PageExtent next_page(std::size_t row) const {
    const WriterOptions& o = w_.options_;
    PageExtent page{row, 0};
    std::size_t bytes = 0;
    // A page stops at the end of the chunk, after data_page_rows rows, or once its estimated bytes
    // reach data_page_size, but it always takes its first row. With data_page_size 10 and non-null
    // INT64 values of 8 bytes each, two rows fit: 8 is below 10, 16 is not.
    while (page.end < rows_ && page.end - row < o.data_page_rows && (bytes < o.data_page_size || page.end == row)) {
      if (!col_.is_null(page.end)) {
        // Dictionary-coded values are estimated at 4 bytes each; a null row adds no bytes but
        // still counts toward the row limit.
        bytes += dict_ ? 4 : plain_size(spec_, col_, page.end);
        ++page.values;
      }
      ++page.end;
    }
    return page;
  }

  Result<void> data_pages(const std::vector<std::size_t>& present) {
    bool first = true;
    std::size_t row = 0;
    std::size_t value = 0;  // index into present / dict_->indices
    while (row < rows_) {
      const PageExtent page = next_page(row);
      std::string levels;
      if (optional_) {
        std::vector<std::uint32_t> defs;
        defs.reserve(page.end - row);
        // Definition level 0 marks a null row and 1 a present one, RLE coded at bit width 1;
        // required columns write no levels.
        for (std::size_t r = row; r < page.end; ++r) defs.push_back(col_.is_null(r) ? 0 : 1);
        encoding::rle_encode(defs, 1, levels);
      }
      std::string& values = w_.scratch_.values;
      values.clear();
      if (dict_) {
        // Dictionary-coded values start with one byte holding the index bit width, taken from the
        // largest index, entries.size() - 1.
        int width = encoding::bit_width(dict_->entries.empty() ? 0 : dict_->entries.size() - 1);
        values.push_back(static_cast<char>(width));
        // value is where this page's values begin in indices, which holds one entry per non-null
        // row in row order.
        encoding::rle_encode(std::span<const std::uint32_t>(dict_->indices.data() + value, page.values), width, values);
      } else {
        // Only this page's non-null rows, the slice of present that starts at value, are encoded.
        ZELTO_TRY_VOID(encode_values(spec_, col_, std::span<const std::size_t>(present.data() + value, page.values), values));
      }
      std::string& body = w_.scratch_.body;
      body.clear();
      // Counts every row of the page, nulls included; with no repetition, values and rows are the
      // same count.
      const auto page_values = static_cast<std::int32_t>(page.end - row);
      PageHeader h;
      if (w_.options_.data_page_version == 1) {
        h = ZELTO_TRY(data_page_v1(levels, values, page_values, body));
      } else {
        h = ZELTO_TRY(data_page_v2(levels, values, page_values, page.values, body));
      }
      h.compressed_page_size = ZELTO_TRY(page_size(body.size()));
      // The chunk's data_page_offset points at its first data page, after any dictionary page.
      if (first) m_.data_page_offset = static_cast<std::int64_t>(file_position());
      write_page(h, body);
      first = false;
      value += page.values;
      row = page.end;
    }
    return {};
  }

  // Version 1: the length-prefixed levels and the values, compressed together.
  Result<PageHeader> data_page_v1(const std::string& levels, const std::string& values, std::int32_t page_values,
                                  std::string& body) {
    std::string& raw = w_.scratch_.raw;
    raw.clear();
    if (optional_) {
      // Version 1 frames the definition levels with a 4-byte length, then appends the values, and
      // the codec runs over all of it; required columns have no level section.
      encoding::put_u32_le(raw, static_cast<std::uint32_t>(levels.size()));
      raw += levels;
    }
    raw += values;
    ZELTO_TRY_VOID(compress(w_.options_.codec, raw, body));
    PageHeader h;
    h.type = PageType::DataPage;
    h.uncompressed_page_size = ZELTO_TRY(page_size(raw.size()));
    // Both level encodings are declared RLE even when no levels are written.
    h.data_page_header = DataPageHeader{page_values, value_encoding_, Encoding::Rle, Encoding::Rle, std::nullopt};
    m_.encoding_stats.push_back({PageType::DataPage, value_encoding_, 1});
    return h;
  }

  // Version 2: the levels as they are, then the values, compressed alone unless uncompressed.
  Result<PageHeader> data_page_v2(const std::string& levels, const std::string& values, std::int32_t page_values,
                                  std::size_t values_in_page, std::string& body) {
    // The levels stay uncompressed at the front of the body, and definition_levels_byte_length
    // gives their length; only the values go through the codec.
    body = levels;
    // is_compressed is false for UNCOMPRESSED, so readers run no codec on the values.
    const bool compressed = w_.options_.codec != Codec::Uncompressed;
    if (compressed) {
      ZELTO_TRY_VOID(compress(w_.options_.codec, values, body));
    } else {
      body += values;
    }
    PageHeader h;
    h.type = PageType::DataPageV2;
    h.uncompressed_page_size = ZELTO_TRY(page_size(levels.size() + values.size()));
    DataPageHeaderV2 v2;
    v2.num_values = page_values;
    // The nulls are the page's rows minus its non-null values: 100 rows with 93 values give 7.
    v2.num_nulls = static_cast<std::int32_t>(static_cast<std::size_t>(page_values) - values_in_page);
    // Without repeated columns each value is one row.
    v2.num_rows = page_values;
    v2.encoding = value_encoding_;
    v2.definition_levels_byte_length = ZELTO_TRY(page_size(levels.size()));
    v2.repetition_levels_byte_length = 0;
    v2.is_compressed = compressed;
    h.data_page_header_v2 = v2;
    m_.encoding_stats.push_back({PageType::DataPageV2, value_encoding_, 1});
    return h;
  }

  // One encoding-statistics entry per page kind and encoding, with its count; the chunk's sizes;
  // its null count.
  void finish_statistics(std::size_t non_null) {
    std::vector<PageEncodingStats> stats;
    // Each page pushed its own entry; merging leaves one entry per page type and encoding, so
    // three version 1 dictionary-coded pages become one DataPage RLE_DICTIONARY entry with count
    // 3.
    for (const auto& s : m_.encoding_stats) {
      auto it = std::find_if(stats.begin(), stats.end(),
                             [&](const PageEncodingStats& e) { return e.page_type == s.page_type && e.encoding == s.encoding; });
      if (it == stats.end()) {
        stats.push_back(s);
      } else {
        it->count += s.count;
      }
    }
    m_.encoding_stats = std::move(stats);
    m_.total_uncompressed_size = chunk_uncompressed_;
    m_.total_compressed_size = chunk_compressed_;
    Statistics st;
    // Only the null count is filled in; no minimum or maximum is written.
    st.null_count = static_cast<std::int64_t>(rows_ - non_null);
    m_.statistics = st;
  }

  FileWriter& w_;
  const ColumnSpec& spec_;
  const Column& col_;
  const std::size_t rows_;
  std::string& out_;
  const bool optional_;
  ColumnMetaData m_;
  std::optional<Dictionary> dict_;
  Encoding value_encoding_ = Encoding::Plain;
  std::int64_t chunk_uncompressed_ = 0;
  std::int64_t chunk_compressed_ = 0;
};

Result<void> FileWriter::flush_row_group() {
  // Every buffer holds the same number of rows, so the first one gives the count. An empty group
  // writes nothing, so a close right after an exact flush adds no extra group.
  std::size_t rows = buffered_.empty() ? 0 : buffered_[0].size();
  if (rows == 0) return {};
  // The buffers live as long as the writer: every row group reuses their memory.
  std::string& out = scratch_.group;
  out.clear();
  RowGroup group;
  group.num_rows = static_cast<std::int64_t>(rows);
  // Taken before the group's bytes are emitted, so it is where the group's first page will land.
  group.file_offset = static_cast<std::int64_t>(offset_);
  // The ordinal is an int16 and is held at INT16_MAX once there are that many row groups.
  group.ordinal = static_cast<std::int16_t>(std::min<std::size_t>(meta_.row_groups.size(), INT16_MAX));
  std::int64_t uncompressed_total = 0;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // Each encoder appends its pages to out in column order and computes its offsets from offset_
    // plus the length of out.
    ChunkEncoder chunk(*this, columns_[c], buffered_[c], out);
    group.columns.push_back(ZELTO_TRY(chunk.encode()));
    uncompressed_total += chunk.uncompressed_size();
  }
  group.total_byte_size = uncompressed_total;
  // The compressed size is every byte of the group as written, page headers included.
  group.total_compressed_size = static_cast<std::int64_t>(out.size());
  // The whole group reaches the sink in one write, after which offset_ covers it.
  ZELTO_TRY_VOID(emit(out));
  rows_ += group.num_rows;
  meta_.row_groups.push_back(std::move(group));
  // The buffers are emptied only after the group has been written.
  for (auto& b : buffered_) b.clear();
  return {};
}

Result<void> FileWriter::close() {
  if (closed_) return fail(parquet_error("the writer is closed"));
  // Any remaining buffered rows become the last row group; if that fails, the writer stays open.
  ZELTO_TRY_VOID(flush_row_group());
  // From here on the writer counts as closed, even if writing the footer below fails.
  closed_ = true;
  meta_.version = 1;
  meta_.num_rows = rows_;
  meta_.schema.clear();
  SchemaElement root;
  root.name = options_.root_name;
  // The schema is a root group with one flat child per column, in column order.
  root.num_children = static_cast<std::int32_t>(columns_.size());
  meta_.schema.push_back(root);
  for (const auto& c : columns_) {
    SchemaElement e;
    e.type = c.type;
    e.repetition = c.repetition;
    e.name = c.name;
    e.converted_type = c.converted_type;
    e.logical_type = c.logical_type;
    meta_.schema.push_back(std::move(e));
  }
  meta_.key_value_metadata = options_.key_value_metadata;
  meta_.created_by = kCreatedBy;
  std::string footer;
  // The footer is the encoded metadata, then its 4-byte little-endian length, then the magic, so a
  // reader can find the metadata from the end of the file.
  encode_file_metadata(meta_, footer);
  if (footer.size() > UINT32_MAX) return fail(parquet_error("footer larger than 4 GiB"));
  encoding::put_u32_le(footer, static_cast<std::uint32_t>(footer.size()));
  footer += kMagic;
  ZELTO_TRY_VOID(emit(footer));
  // The sink is flushed only after the footer has been written.
  return sink_.flush();
}

}  // namespace zelto::parquet
