#include "manifest_io/parquet_reader.hpp"

#include <algorithm>
#include <array>

#include "checksum/multihash.hpp"
#include "core/debug.hpp"
#include "core/memory.hpp"
#include "json/compact.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace zelto::manifest_io {
namespace {

using zelto::manifest::Header;
using zelto::manifest::Row;
using zelto::manifest::Table;
using ColumnarType = parquet::ColumnarType;

// Lookup order of the checks, with the type each column must have.
struct Required {
  std::string_view name;
  ColumnarType type;
};
constexpr std::array<Required, 6> kRequired{{
    {"name", ColumnarType::Utf8},
    {"place", ColumnarType::Utf8},
    {"size", ColumnarType::UInt64},
    {"multihash", ColumnarType::Binary},
    {"info.json", ColumnarType::Utf8},
    {"meta.json", ColumnarType::Utf8},
}};
// The most rows made room for at once on the footer's word (about 150 MB of rows).
constexpr std::int64_t kMaxReservedRows = std::int64_t{1} << 20;

enum Slot { kName, kPlace, kSize, kMultihash, kInfo, kMeta };

Result<json::Value> parse_json(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return fail(schema_error(v.error().to_string()));
  return std::move(*v);
}

Result<std::optional<json::Value>> parse_meta(std::string_view text) {
  auto v = ZELTO_TRY(parse_json(text));
  if (v.is_null()) return std::optional<json::Value>{};
  return std::optional<json::Value>{std::move(v)};
}

// A row's metadata text, kept as it is when it is in compact form (our own writer's, the usual
// case) and parsed otherwise.
Result<json::CompactValue> read_json(json::CompactTexts& texts, std::string_view text) {
  auto v = texts.read(text);
  if (!v) return fail(schema_error(v.error().to_string()));
  return std::move(*v);
}

Result<std::optional<json::CompactValue>> read_meta(json::CompactTexts& texts, std::string_view text) {
  auto v = ZELTO_TRY(read_json(texts, text));
  if (v.is_null()) return std::optional<json::CompactValue>{};
  return std::optional<json::CompactValue>{std::move(v)};
}

// A NULL cell where the reader needs a value (every column of an entry, the metadata of the
// header row) is refused naming its column, as a value of another type would be; read on, it
// would give an empty key, an empty place or size 0.
Result<void> check_no_null(const std::array<const parquet::Column*, 6>& cols, std::size_t row, bool header) {
  for (std::size_t k = header ? kInfo : 0; k < kRequired.size(); ++k) {
    if (cols[k]->is_null(row)) return fail(schema_error("invalid '" + std::string(kRequired[k].name) + "'"));
  }
  return {};
}

// Every value of the column is UTF-8. Checked as one text: the values are UTF-8 each exactly when
// they are together and none starts inside a character (on a continuation byte).
bool is_utf8_column(const parquet::Column& col) {
  if (!json::is_valid_utf8(col.all_bytes())) return false;
  for (std::size_t r = 0; r < col.size(); ++r) {
    const std::string_view value = col.bytes_value(r);
    if (!value.empty() && (static_cast<unsigned char>(value.front()) & 0xC0) == 0x80) return false;
  }
  return true;
}

}  // namespace

Error schema_error(std::string message) {
  std::string debug = "SchemaError(" + debug_quote(message) + ")";
  return Error::wrap(ErrorKind::Arrow, Cause{"Schema error: " + message, std::move(debug), 0});
}

Result<Table> read_parquet_manifest(std::unique_ptr<parquet::InputSource> source, parquet::ReaderOptions options) {
  auto file = ZELTO_TRY(parquet::FileReader::open(std::move(source), options));
  const auto& fields = file->schema().fields();
  // Every flat top-level column is read, as a reader without projection would; a damaged
  // column fails the read even when it is not one of the six.
  std::vector<std::size_t> leaves;
  std::vector<std::size_t> field_of_batch_column;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].leaf) {
      leaves.push_back(*fields[f].leaf);
      field_of_batch_column.push_back(f);
    }
  }
  parquet::BatchReader batches(*file, leaves, 1024);
  std::optional<Header> header;
  // The rows gather in one vector, made as large as the file says it is (within reason: the
  // footer is outside input) so that it never grows by copying; the table then takes it whole.
  std::vector<Row> rows;
  json::CompactTexts texts;
  if (file->metadata().num_rows > 1) {
    rows.reserve(static_cast<std::size_t>(std::min<std::int64_t>(file->metadata().num_rows - 1, kMaxReservedRows)));
    advise_huge_pages(rows);
  }
  while (true) {
    auto batch = ZELTO_TRY(batches.next());
    if (!batch) break;
    // Strings must be UTF-8 in a string column, as the columnar form requires of them.
    for (std::size_t i = 0; i < batch->size(); ++i) {
      auto type = fields[field_of_batch_column[i]].type;
      if (type == ColumnarType::Utf8 && !is_utf8_column((*batch)[i])) {
        return fail(parquet::parquet_error("encountered non UTF-8 data"));
      }
    }
    std::array<const parquet::Column*, 6> cols{};
    for (std::size_t k = 0; k < kRequired.size(); ++k) {
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < field_of_batch_column.size() && !found; ++i) {
        if (fields[field_of_batch_column[i]].name == kRequired[k].name) found = i;
      }
      if (!found) {
        // A nested field of that name is present but has another type.
        bool nested = false;
        for (const auto& f : fields) nested = nested || (f.name == kRequired[k].name);
        std::string what = nested ? "invalid '" : "missing '";
        return fail(schema_error(what + std::string(kRequired[k].name) + "'"));
      }
      if (fields[field_of_batch_column[*found]].type != kRequired[k].type) {
        return fail(schema_error("invalid '" + std::string(kRequired[k].name) + "'"));
      }
      cols[k] = &(*batch)[*found];
    }
    const std::size_t count = cols[kName]->size();
    for (std::size_t r = 0; r < count; ++r) {
      ZELTO_TRY_VOID(check_no_null(cols, r, !header));
      if (!header) {
        Header h;
        h.info = ZELTO_TRY(parse_json(cols[kInfo]->bytes_value(r)));
        h.meta = ZELTO_TRY(parse_meta(cols[kMeta]->bytes_value(r)));
        header = std::move(h);
        continue;
      }
      auto mh = cols[kMultihash]->bytes_value(r);
      auto hash = checksum::Multihash::from_bytes(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(mh.data()), mh.size()));
      if (!hash) return fail(schema_error(hash.error().message));
      // Made in place; a failure drops every row anyway.
      Row& row = rows.emplace_back();
      row.hash = std::move(*hash);
      row.name = zelto::manifest::LogicalPath(cols[kName]->bytes_value(r));
      row.place = std::string(cols[kPlace]->bytes_value(r));
      row.size = cols[kSize]->uint_value(r);
      row.info = ZELTO_TRY(read_json(texts, cols[kInfo]->bytes_value(r)));
      row.meta = ZELTO_TRY(read_meta(texts, cols[kMeta]->bytes_value(r)));
    }
  }
  if (!header) return fail(schema_error("missing header row"));
  return Table(std::move(*header), std::move(rows));
}

Result<Table> read_parquet_manifest(storage::LocalStorage& storage, const std::filesystem::path& path) {
  std::unique_ptr<parquet::InputSource> source = ZELTO_TRY(parquet::FileSource::open(storage, path));
  return read_parquet_manifest(std::move(source));
}

}  // namespace zelto::manifest_io
