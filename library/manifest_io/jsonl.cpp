#include "manifest_io/jsonl.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

#include "checksum/json_form.hpp"
#include "core/memory.hpp"
#include "core/debug.hpp"
#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace zelto::manifest_io {
namespace {

// The text of a line that is not UTF-8, as the line reader reports it.
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool optional_json_equal(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || json::equal(*a, *b);
}

bool optional_json_equal(const std::optional<json::CompactValue>& a, const std::optional<json::CompactValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || json::equal(*a, *b);
}

std::string optional_json_debug(const std::optional<json::Value>& v) {
  return v ? "Some(" + zelto::manifest::json_debug(*v) + ")" : std::string("None");
}

std::string optional_json_debug(const std::optional<json::CompactValue>& v) {
  return v ? "Some(" + zelto::manifest::json_debug(v->value()) + ")" : std::string("None");
}

// ---- Reading.

// A logical path is read from a JSON string.
json::ValueReader<LogicalPath> path_reader() {
  return json::string_as<LogicalPath>("path string", [](std::string_view text) -> std::expected<LogicalPath, std::string> {
    return LogicalPath(text);
  });
}

// Any JSON number, read as a double and narrowed the saturating way: the fraction is cut toward
// zero, a negative number gives 0, 2^64 or more gives the largest value.
json::ValueReader<std::uint64_t> size_reader() {
  return [f64 = json::f64()](json::Reader& r) -> json::ReadResult<std::uint64_t> {
    auto d = f64(r);
    if (!d) return std::unexpected(std::move(d.error()));
    const double x = *d;
    if (std::isnan(x) || x <= 0.0) return std::uint64_t{0};
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(x);
  };
}

const json::Record<ManifestHeader>& header_record() {
  static const auto record =
      json::Record<ManifestHeader>("ManifestHeader")
          .required("version", &ManifestHeader::version, json::string())
          .optional("message", &ManifestHeader::message, json::optional(json::string()))
          .optional("user_meta", &ManifestHeader::user_meta, json::optional(json::value()))
          .optional("workflow", &ManifestHeader::workflow, json::optional(Workflow::reader()));
  return record;
}

const json::Record<Zelto3ManifestRow>& row_record() {
  static const auto record =
      json::Record<Zelto3ManifestRow>("Zelto3ManifestRow")
          .required("logical_key", &Zelto3ManifestRow::logical_key, path_reader())
          .required("physical_keys", &Zelto3ManifestRow::physical_keys, json::list(json::string()))
          .required("hash", &Zelto3ManifestRow::hash, checksum::content_hash_reader())
          .required("size", &Zelto3ManifestRow::size, size_reader())
          .optional("meta", &Zelto3ManifestRow::meta, json::optional(json::compact_value()));
  return record;
}

// Splits the input into lines the way a buffered line reader does.
class Lines {
 public:
  explicit Lines(std::string_view bytes) : rest_(bytes) {}

  // The next line without its line feed (and a carriage return right before it), or none at the end.
  std::optional<std::string_view> next() {
    if (done_ || rest_.empty()) return std::nullopt;
    std::string_view line;
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) {
      line = rest_;
      rest_ = {};
      done_ = true;
    } else {
      line = rest_.substr(0, lf);
      rest_.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The quick road for a row line laid out exactly as our writer lays it out, strings without
// escapes: its parts as the row record reads them, or none for any other line, which the record
// then reads (and refuses with its own texts and positions). The line is UTF-8 already.
struct RowLineParts {
  std::string_view logical_key;
  std::string_view physical_key;  // the first; only it is read
  checksum::ContentHashType hash_type;
  std::string_view hash_value;
  std::uint64_t size = 0;
  std::optional<std::string_view> meta;  // the compact text, none for null
};

class QuickRowLine {
 public:
  explicit QuickRowLine(std::string_view line) : line_(line) {}

  std::optional<RowLineParts> read() {
    RowLineParts row;
    std::string_view text;
    if (!word("{\"logical_key\":") || !string(row.logical_key)) return std::nullopt;
    if (!word(",\"physical_keys\":[") || !string(row.physical_key)) return std::nullopt;
    // Only the first place is read; the others must still be strings.
    while (word(",")) {
      if (!string(text)) return std::nullopt;
    }
    if (!word("],\"hash\":{\"type\":") || !string(text)) return std::nullopt;
    const auto type = checksum::parse_content_hash_type(text);
    if (!type || !word(",\"value\":") || !string(row.hash_value)) return std::nullopt;
    row.hash_type = *type;
    if (!word("},\"size\":") || !size(row.size) || !word(",\"meta\":")) return std::nullopt;
    if (!word("null")) {
      const auto length = json::compact_prefix(line_.substr(at_));
      if (!length) return std::nullopt;
      row.meta = line_.substr(at_, *length);
      at_ += *length;
    }
    if (!word("}") || at_ != line_.size()) return std::nullopt;
    return row;
  }

 private:
  // A literal of the layout; its length known here, the comparison is made in line.
  template <std::size_t N>
  bool word(const char (&w)[N]) {
    constexpr std::size_t n = N - 1;
    if (line_.size() - at_ < n || std::memcmp(line_.data() + at_, w, n) != 0) return false;
    at_ += n;
    return true;
  }
  // A string with neither escape nor control character.
  bool string(std::string_view& text) {
    if (at_ == line_.size() || line_[at_] != '"') return false;
    const std::size_t start = at_ + 1;
    at_ = json::plain_run(line_, start);
    if (at_ == line_.size() || line_[at_] != '"') return false;
    text = line_.substr(start, at_ - start);
    ++at_;
    return true;
  }
  // Plain digits up to 2^53, which the size reader's double holds exactly.
  bool size(std::uint64_t& out) {
    const std::size_t start = at_;
    while (at_ != line_.size() && line_[at_] >= '0' && line_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > 16 || (line_[start] == '0' && digits > 1)) return false;
    if (at_ != line_.size() && (line_[at_] == '.' || line_[at_] == 'e' || line_[at_] == 'E')) return false;
    std::uint64_t v = 0;
    for (std::size_t d = start; d != at_; ++d) v = v * 10 + static_cast<std::uint64_t>(line_[d] - '0');
    if (v > (std::uint64_t{1} << 53)) return false;
    out = v;
    return true;
  }

  std::string_view line_;
  std::size_t at_ = 0;
};

Error json_error(const std::string& message) { return Error::wrap(ErrorKind::Json, Cause{message, {}, 0}); }

// ---- Writing.

// A text member value, refused with the writer's own message when it is not UTF-8.
Result<void> append_text(std::string& out, std::string_view text) {
  if (!json::is_valid_utf8(text)) {
    auto refused = json::to_compact(json::Value(std::string(text)));
    if (!refused) return fail(std::move(refused.error()));
  }
  json::append_string(out, text);
  return {};
}

Result<void> append_header_line(std::string& out, const ManifestHeader& h) {
  out += "{\"version\":";
  ZELTO_TRY_VOID(append_text(out, h.version));
  out += ",\"message\":";
  if (h.message) {
    ZELTO_TRY_VOID(append_text(out, *h.message));
  } else {
    out += "null";
  }
  if (h.user_meta) {
    out += ",\"user_meta\":";
    ZELTO_TRY_VOID(json::append_compact(out, *h.user_meta));
  }
  if (h.workflow) {
    out += ",\"workflow\":";
    h.workflow->append_compact(out);
  }
  out += '}';
  return {};
}

// The row line of a Zelto3ManifestRow; written straight from the row's fields, so that a
// JsonlRow is not copied into a Zelto3ManifestRow first.
Result<void> append_row_line(std::string& out, const LogicalPath& logical_key,
                             std::span<const std::string> physical_keys, const checksum::ContentHash& hash,
                             std::uint64_t size, const std::optional<json::CompactValue>& meta) {
  if (!logical_key.is_valid_utf8()) return fail(json_error("path contains invalid UTF-8 characters"));
  out += "{\"logical_key\":";
  json::append_string(out, logical_key.text());
  out += ",\"physical_keys\":[";
  for (std::size_t i = 0; i < physical_keys.size(); ++i) {
    if (i != 0) out += ',';
    ZELTO_TRY_VOID(append_text(out, physical_keys[i]));
  }
  out += "],\"hash\":";
  checksum::append_content_hash_json(out, hash);
  out += ",\"size\":";
  out += std::to_string(size);
  out += ",\"meta\":";
  if (meta) {
    ZELTO_TRY_VOID(meta->append_compact(out));
  } else {
    out += "null";
  }
  out += '}';
  return {};
}

// The library error for a line that cannot be written: kind Json, the line's text and the reason.
Error serialize_error(std::string_view what, const Error& reason) {
  const Cause* cause = reason.source();
  return json_error(std::string(what) + ": " + (cause ? cause->message : reason.message()));
}

}  // namespace

// ---- Conversions.

Result<ManifestHeader> ManifestHeader::from_header(const Header& header) {
  ManifestHeader out;
  out.version = std::string(kManifestVersion);
  out.message = header.message();
  out.user_meta = header.meta;
  out.workflow = ZELTO_TRY(header.workflow());
  return out;
}

Header header_from_manifest_header(const ManifestHeader& header) {
  Header out;
  out.info = json::Value::object();
  out.info["message"] = header.message ? json::Value(*header.message) : json::Value(nullptr);
  out.info["version"] = header.version;
  out.info["workflow"] = header.workflow ? header.workflow->to_value() : json::Value(nullptr);
  out.meta = header.user_meta;
  return out;
}

namespace {

constexpr std::string_view kUserMetaName = "\"user_meta\"";

// The split of row_from_jsonl_row on metadata held as compact text: "user_meta" last or absent,
// the lines our writer makes; `meta` may be taken over. None (and `meta` untouched) for anything
// else. The system metadata's new text is written in `texts` when given.
std::optional<std::pair<json::CompactValue, std::optional<json::CompactValue>>> split_compact(json::CompactValue& meta,
                                                                                              json::CompactTexts* texts) {
  if (!meta.text()) return std::nullopt;
  const auto user_meta = meta.find_member("user_meta");
  if (!user_meta) return std::pair{std::move(meta), std::optional<json::CompactValue>()};
  if (!user_meta->last) return std::nullopt;
  // The members before it, closed again.
  auto info = texts ? texts->keep_joined(user_meta->before, "}")
                    : json::CompactValue::from_compact_part(std::string(user_meta->before) + "}");
  return std::pair{std::move(info), std::optional<json::CompactValue>(meta.part(user_meta->value))};
}

// A row line's metadata split into the row's info and user metadata, as row_from_jsonl_row says.
void set_metadata(Row& out, std::optional<json::CompactValue> meta, json::CompactTexts* texts) {
  if (!meta) {
    out.info = nullptr;
  } else if (!meta->is_object()) {
    out.info = std::move(*meta);
  } else if (auto split = split_compact(*meta, texts)) {
    out.info = std::move(split->first);
    out.meta = std::move(split->second);
  } else {
    json::Value value = std::move(*meta).take();
    auto found = value.find("user_meta");
    if (found == value.end()) {
      out.info = std::move(value);
    } else if (std::next(found) == value.end()) {
      out.meta = json::CompactValue(std::move(*found));
      value.erase("user_meta");
      out.info = std::move(value);
    } else {
      // Removal by swap: the last member takes the removed member's position, the others stay.
      out.meta = json::CompactValue(std::move(*found));
      const std::string last_key = std::prev(value.end()).key();
      json::Value info = json::Value::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == last_key) continue;
        if (it.key() == "user_meta") {
          info[last_key] = std::move(value[last_key]);
        } else {
          info[it.key()] = std::move(it.value());
        }
      }
      out.info = std::move(info);
    }
  }
}

}  // namespace

Result<Row> row_from_jsonl_row(JsonlRow row) {
  Row out;
  out.hash = ZELTO_TRY(checksum::content_hash_to_multihash(row.hash));
  out.name = std::move(row.logical_key);
  out.place = std::move(row.physical_key);
  out.size = row.size;
  set_metadata(out, std::move(row.meta), nullptr);
  return out;
}

Zelto3ManifestRow Zelto3ManifestRow::from_jsonl_row(JsonlRow row) {
  Zelto3ManifestRow out;
  out.logical_key = std::move(row.logical_key);
  out.physical_keys.push_back(std::move(row.physical_key));
  out.hash = std::move(row.hash);
  out.size = row.size;
  out.meta = std::move(row.meta);
  return out;
}

namespace {

// JsonlRow::from_row, copying from a row held elsewhere or taking over a row given away: a table's
// rows are read as they stand, without a copy of each row first. A joined metadata text is
// written in `texts` when given, many rows' texts to a block.
template <class R>
Result<JsonlRow> jsonl_row(R&& row, json::CompactTexts* texts = nullptr) {
  constexpr bool kCopy = std::is_lvalue_reference_v<R>;
  JsonlRow out;
  out.hash = ZELTO_TRY(checksum::multihash_to_content_hash(row.hash));
  out.logical_key = std::forward<R>(row).name;
  out.physical_key = std::forward<R>(row).place;
  out.size = row.size;
  // Texts in compact form join as texts: the system metadata's members, then "user_meta" last.
  if (!row.info.is_object() || row.info.text()) {
    if (!row.meta) {
      out.meta = row.info.is_object() ? std::forward<R>(row).info : json::CompactValue(json::Value::object());
      return out;
    }
    if (row.meta->text() && !row.info.has_member("user_meta")) {
      std::vector<json::CompactMember> members;
      if (row.info.is_object()) members = std::move(*row.info.members());
      members.push_back({kUserMetaName, *row.meta->text()});
      out.meta = texts ? texts->object_of(members) : json::CompactValue::object_of(members);
      return out;
    }
  }
  auto value_of = [](auto&& v) -> json::Value {
    if constexpr (kCopy) {
      return v.value();
    } else {
      return std::move(v).take();
    }
  };
  json::Value meta = row.info.is_object() ? value_of(std::forward<R>(row).info) : json::Value::object();
  // Replaces an existing member in its place, else appends it last.
  if (row.meta) meta["user_meta"] = value_of(*std::forward<R>(row).meta);
  out.meta = std::move(meta);
  return out;
}

}  // namespace

Result<JsonlRow> JsonlRow::from_row(const Row& row) { return jsonl_row(row); }

Result<JsonlRow> JsonlRow::from_row(Row&& row) { return jsonl_row(std::move(row)); }

Result<JsonlRow> JsonlRow::from_zelto3_row(Zelto3ManifestRow row) {
  if (row.physical_keys.empty()) return fail(Error::text(ErrorKind::ManifestHeader, "Physical key is missing"));
  JsonlRow out;
  out.logical_key = std::move(row.logical_key);
  out.physical_key = std::move(row.physical_keys.front());
  out.hash = std::move(row.hash);
  out.size = row.size;
  out.meta = std::move(row.meta);
  return out;
}

Result<JsonlManifest> JsonlManifest::from_table(const Table& table) {
  JsonlManifest out;
  out.rows.reserve(table.size());
  advise_huge_pages(out.rows);
  // The rows in path order, as the table's row stream gives them, read in place.
  json::CompactTexts texts;
  for (const Row& row : table.rows().row_vector()) out.rows.push_back(ZELTO_TRY(jsonl_row(row, &texts)));
  out.header = ZELTO_TRY(ManifestHeader::from_header(table.header_ref()));
  return out;
}

// ---- Writer.

Result<std::string> write_jsonl_manifest(const JsonlManifest& manifest) {
  std::string out;
  // Room enough that the text never grows by copying; pages reserved and never written cost nothing.
  out.reserve(128 + manifest.rows.size() * 512);
  advise_huge_pages(out);
  if (auto h = append_header_line(out, manifest.header); !h) {
    return fail(serialize_error("Could not serialize manifest header", h.error()));
  }
  out += '\n';
  for (const JsonlRow& row : manifest.rows) {
    const std::size_t start = out.size();
    // A row line holds the one place (Zelto3ManifestRow::from_jsonl_row).
    auto line = append_row_line(out, row.logical_key, std::span<const std::string>(&row.physical_key, 1), row.hash,
                                row.size, row.meta);
    if (!line) {
      out.resize(start);
      return fail(serialize_error("Could not serialize manifest row", line.error()));
    }
    out += '\n';
  }
  return out;
}

// ---- Reader.

namespace {

// The line feeds in `bytes`, a line at a time (memchr outruns a byte count over lines this long).
std::size_t line_count(std::string_view bytes) {
  std::size_t count = 0;
  for (const char* p = bytes.data(), *end = p + bytes.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
    ++count;
  }
  return count;
}

// The header line: the first line, one JSON value and a header record of version "v0".
Result<ManifestHeader> read_header_line(Lines& lines) {
  const auto first = lines.next();
  if (!first) return fail(Error::text(ErrorKind::ManifestHeader, "Empty manifest"));
  if (!json::is_valid_utf8(*first)) {
    return fail(Error::text(ErrorKind::ManifestHeader,
                            "Failed to read the manifest header: " + std::string(kInvalidUtf8)));
  }
  // One JSON value first, then the record: a member "user_meta" holding null is kept as a
  // present null, which the record alone reads as absent.
  const json::Value value = ZELTO_TRY(json::parse(*first));
  ManifestHeader header = ZELTO_TRY(header_record().from_slice(*first));
  if (value.is_object()) {
    auto it = value.find("user_meta");
    if (it != value.end() && it->is_null()) header.user_meta = json::Value(nullptr);
  }
  if (header.version != kManifestVersion) {
    return fail(Error::text(ErrorKind::ManifestHeader, "Unsupported manifest version: " + header.version));
  }
  return header;
}

// Each row line in turn, as the quick road's parts or, for any other layout, as the row record
// reads it (the first physical key taken as the place).
template <class Quick, class Record>
Result<void> read_row_lines(Lines& lines, Quick&& quick, Record&& record) {
  while (auto line = lines.next()) {
    if (!json::is_valid_utf8(*line)) return fail(Error::wrap(ErrorKind::Io, Cause{std::string(kInvalidUtf8), {}, 0}));
    if (auto parts = QuickRowLine(*line).read()) {
      quick(*parts);
      continue;
    }
    auto row = ZELTO_TRY(row_record().from_slice(*line));
    record(ZELTO_TRY(JsonlRow::from_zelto3_row(std::move(row))));
  }
  return {};
}

}  // namespace

Result<JsonlManifest> read_jsonl_manifest(std::string_view bytes) {
  Lines lines(bytes);
  JsonlManifest out;
  out.header = ZELTO_TRY(read_header_line(lines));
  ZELTO_TRY_VOID(read_row_lines(
      lines,
      [&](const RowLineParts& parts) {
        JsonlRow row;
        row.logical_key = LogicalPath(parts.logical_key);
        row.physical_key.assign(parts.physical_key);
        row.hash = checksum::ContentHash{parts.hash_type, std::string(parts.hash_value)};
        row.size = parts.size;
        if (parts.meta) row.meta = json::CompactValue::from_compact_part(*parts.meta);
        out.rows.push_back(std::move(row));
      },
      [&](JsonlRow row) { out.rows.push_back(std::move(row)); }));
  return out;
}

Result<JsonlRows> read_jsonl_rows(std::string_view bytes) {
  Lines lines(bytes);
  JsonlRows out;
  out.header = header_from_manifest_header(ZELTO_TRY(read_header_line(lines)));
  // One row a line: the rows never move as they gather, and a large manifest never holds a
  // grown and an outgrown array of rows at once.
  out.rows.reserve(line_count(bytes));
  advise_huge_pages(out.rows);
  json::CompactTexts texts;
  // A hash that does not convert fails the read only once every line has read, as when the rows
  // are read first and converted after.
  std::optional<Error> unconverted;
  auto take_hash = [&](Row& row, Result<checksum::Multihash> hash) {
    if (hash) {
      row.hash = std::move(*hash);
    } else if (!unconverted) {
      unconverted = std::move(hash.error());
    }
  };
  ZELTO_TRY_VOID(read_row_lines(
      lines,
      [&](const RowLineParts& parts) {
        Row& row = out.rows.emplace_back();
        take_hash(row, checksum::content_hash_to_multihash(parts.hash_type, parts.hash_value));
        row.name = LogicalPath(parts.logical_key);
        row.place.assign(parts.physical_key);
        row.size = parts.size;
        set_metadata(row, parts.meta ? std::optional(texts.keep(*parts.meta)) : std::nullopt, &texts);
      },
      [&](JsonlRow line) {
        Row& row = out.rows.emplace_back();
        take_hash(row, checksum::content_hash_to_multihash(line.hash));
        row.name = std::move(line.logical_key);
        row.place = std::move(line.physical_key);
        row.size = line.size;
        set_metadata(row, std::move(line.meta), &texts);
      }));
  if (unconverted) return fail(std::move(*unconverted));
  return out;
}

// ---- Equality and debug forms.

bool operator==(const ManifestHeader& a, const ManifestHeader& b) {
  return a.version == b.version && a.message == b.message && optional_json_equal(a.user_meta, b.user_meta) &&
         a.workflow == b.workflow;
}

std::string ManifestHeader::debug() const {
  return "ManifestHeader { version: " + debug_quote(version) +
         ", message: " + (message ? "Some(" + debug_quote(*message) + ")" : std::string("None")) +
         ", user_meta: " + optional_json_debug(user_meta) +
         ", workflow: " + (workflow ? "Some(" + workflow->debug() + ")" : std::string("None")) + " }";
}

bool operator==(const Zelto3ManifestRow& a, const Zelto3ManifestRow& b) {
  return a.logical_key == b.logical_key && a.physical_keys == b.physical_keys && a.hash == b.hash &&
         a.size == b.size && optional_json_equal(a.meta, b.meta);
}

std::string Zelto3ManifestRow::debug() const {
  std::string keys = "[";
  for (std::size_t i = 0; i < physical_keys.size(); ++i) keys += (i ? ", " : "") + debug_quote(physical_keys[i]);
  return "Zelto3ManifestRow { logical_key: " + logical_key.debug() + ", physical_keys: " + keys +
         "], hash: " + hash.debug() + ", size: " + std::to_string(size) + ", meta: " + optional_json_debug(meta) + " }";
}

bool operator==(const JsonlRow& a, const JsonlRow& b) {
  return a.logical_key == b.logical_key && a.physical_key == b.physical_key && a.hash == b.hash &&
         a.size == b.size && optional_json_equal(a.meta, b.meta);
}

std::string JsonlRow::debug() const {
  return "JsonlRow { logical_key: " + logical_key.debug() + ", physical_key: " + debug_quote(physical_key) +
         ", hash: " + hash.debug() + ", size: " + std::to_string(size) + ", meta: " + optional_json_debug(meta) + " }";
}

}  // namespace zelto::manifest_io
