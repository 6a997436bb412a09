#include "manifest/top_hash.hpp"

#include <algorithm>
#include <vector>

#include "checksum/codec.hpp"
#include "checksum/content_hash.hpp"
#include "checksum/json_form.hpp"
#include "json/write.hpp"

namespace zelto::manifest {
namespace {

// Object members sorted by key bytes, at every level through objects and arrays.
json::Value sorted_copy(const json::Value& v) {
  if (v.is_object()) {
    std::vector<const std::string*> keys;
    keys.reserve(v.size());
    for (const auto& [k, _] : v.items()) keys.push_back(&k);
    // std::string orders by unsigned bytes, which is UTF-8 key order.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    json::Value out = json::Value::object();
    for (const std::string* k : keys) out[*k] = sorted_copy(v.at(*k));
    return out;
  }
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(sorted_copy(e));
    return out;
  }
  return v;
}

// A member key, refused by the JSON writer's own rule when it is not UTF-8.
Result<void> append_key(std::string& out, const std::string& key) {
  if (!json::is_valid_utf8(key)) {
    auto refused = json::to_compact(json::Value(key));
    if (!refused) return fail(std::move(refused.error()));
  }
  json::append_string(out, key);
  out += ':';
  return {};
}

}  // namespace

Result<void> append_header_text(std::string& out, const Header& header) {
  std::string text;
  text.reserve(128);
  text += "{\"message\":";
  const auto message = header.message();
  if (message) {
    ZELTO_TRY_VOID(json::append_compact(text, json::Value(*message)));
  } else {
    text += "null";
  }
  if (header.meta) {
    text += ",\"user_meta\":";
    // Only an object is sorted (with everything inside it); any other value is written as it is.
    if (header.meta->is_object()) {
      ZELTO_TRY_VOID(json::append_compact(text, sorted_copy(*header.meta)));
    } else {
      ZELTO_TRY_VOID(json::append_compact(text, *header.meta));
    }
  }
  const json::Value* version = nullptr;
  if (header.info.is_object()) {
    auto it = header.info.find("version");
    if (it != header.info.end()) version = &*it;
  }
  if (version == nullptr || !version->is_string()) {
    return fail(Error::text(ErrorKind::ManifestHeader, "Version not found"));
  }
  text += ",\"version\":";
  ZELTO_TRY_VOID(json::append_compact(text, *version));
  // The record read back and rewritten, not the stored JSON copied.
  const auto workflow = ZELTO_TRY(header.workflow());
  if (workflow) {
    text += ",\"workflow\":";
    ZELTO_TRY_VOID(json::append_compact(text, workflow->to_value()));
  }
  text += '}';
  out += text;
  return {};
}

namespace {

// The row text up to the members of "meta": {"hash":..,"logical_key":..,"meta":{ . Its checks come
// first, before any metadata is written: the hash's text form, then the path's UTF-8. On failure
// the caller drops what was appended.
Result<void> begin_row_text(std::string& out, const Row& row) {
  out += "{\"hash\":";
  ZELTO_TRY_VOID(checksum::append_multihash_content_json(out, row.hash));
  if (!row.name.is_valid_utf8()) {
    return fail(Error::wrap(ErrorKind::Json, Cause{"path contains invalid UTF-8 characters", {}, 0}));
  }
  out += ",\"logical_key\":";
  json::append_string(out, row.name.text());
  out += ",\"meta\":{";
  return {};
}

void end_row_text(std::string& out, const Row& row) {
  out += "},\"size\":";
  out += std::to_string(row.size);
  out += '}';
}

// Whether the user metadata takes the place of a "user_meta" member of the system metadata.
bool user_meta_replaces_member(const Row& row) {
  return row.meta && row.info.has_member("user_meta");
}

// The row text with the system metadata walked member by member, for a system metadata whose
// "user_meta" member gives way to the user metadata.
Result<void> append_walked_row_text(std::string& out, const Row& row) {
  const std::size_t start = out.size();
  auto undo = [&](Error e) {
    out.resize(start);
    return fail(std::move(e));
  };
  if (auto begun = begin_row_text(out, row); !begun) return undo(std::move(begun.error()));
  bool first = true;
  bool replaced = false;
  const json::Value& info = row.info.value();
  if (info.is_object()) {
    for (const auto& [key, value] : info.items()) {
      if (!first) out += ',';
      first = false;
      if (auto k = append_key(out, key); !k) return undo(std::move(k.error()));
      // An existing "user_meta" member takes the user metadata in its place.
      const bool swap_in = row.meta && key == "user_meta";
      replaced = replaced || swap_in;
      if (auto v = swap_in ? row.meta->append_compact(out) : json::append_compact(out, value); !v) {
        return undo(std::move(v.error()));
      }
    }
  }
  if (row.meta && !replaced) {
    if (!first) out += ',';
    out += "\"user_meta\":";
    if (auto v = row.meta->append_compact(out); !v) return undo(std::move(v.error()));
  }
  end_row_text(out, row);
  return {};
}

}  // namespace

RowJson row_json(const Row& row, std::string& info_buffer, std::string& meta_buffer) {
  const auto text_of = [](const json::CompactValue& v, std::string& buffer) -> Result<std::string_view> {
    if (auto held = v.text()) return *held;
    buffer.clear();
    if (auto written = v.append_compact(buffer); !written) return std::unexpected(std::move(written.error()));
    return std::string_view(buffer);
  };
  RowJson texts{text_of(row.info, info_buffer), std::string_view("null")};
  if (row.meta) texts.meta = text_of(*row.meta, meta_buffer);
  return texts;
}

Result<void> append_row_text(std::string& out, const Row& row) {
  if (user_meta_replaces_member(row)) return append_walked_row_text(out, row);
  std::string info, meta;
  return append_row_text(out, row, row_json(row, info, meta));
}

Result<void> append_row_text(std::string& out, const Row& row, const RowJson& texts) {
  // The system metadata's members in the compact text of the whole object are its text without
  // the braces; they fail, when they do, with the same first fault as written one by one.
  if (user_meta_replaces_member(row)) return append_walked_row_text(out, row);
  const std::size_t start = out.size();
  auto undo = [&](Error e) {
    out.resize(start);
    return fail(std::move(e));
  };
  if (auto begun = begin_row_text(out, row); !begun) return undo(std::move(begun.error()));
  bool first = true;
  if (row.info.is_object()) {
    if (!texts.info) return undo(texts.info.error());
    const std::string_view members = texts.info->substr(1, texts.info->size() - 2);
    out += members;
    first = members.empty();
  }
  if (row.meta) {
    if (!texts.meta) return undo(texts.meta.error());
    if (!first) out += ',';
    out += "\"user_meta\":";
    out += *texts.meta;
  }
  end_row_text(out, row);
  return {};
}

Result<TopHasher> TopHasher::create() {
  auto sha = ZELTO_TRY(checksum::Sha256::create());
  TopHasher h(std::move(sha));
  h.buffer_.reserve(kFeedSize + 1024);
  return h;
}

Result<void> TopHasher::feed() {
  auto fed = sha_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()));
  buffer_.clear();
  return fed;
}

// Texts gather in the buffer (a failed one leaves nothing there) and go to SHA-256 a block of
// them at a time: the same bytes in the same order, at a fraction of the calls.
Result<void> TopHasher::add_header(const Header& header) {
  ZELTO_TRY_VOID(append_header_text(buffer_, header));
  return buffer_.size() >= kFeedSize ? feed() : Result<void>();
}

Result<void> TopHasher::add_row(const Row& row) {
  ZELTO_TRY_VOID(append_row_text(buffer_, row));
  return buffer_.size() >= kFeedSize ? feed() : Result<void>();
}

Result<void> TopHasher::add_row(const Row& row, const RowJson& texts) {
  ZELTO_TRY_VOID(append_row_text(buffer_, row, texts));
  return buffer_.size() >= kFeedSize ? feed() : Result<void>();
}

Result<std::string> TopHasher::finish() && {
  ZELTO_TRY_VOID(feed());
  const auto digest = ZELTO_TRY(sha_.finish());
  return checksum::hex_encode(digest);
}

Result<std::string> top_hash(const Table& table) {
  auto hasher = ZELTO_TRY(TopHasher::create());
  ZELTO_TRY_VOID(hasher.add_header(table.header_ref()));
  for (const auto& [key, row] : table.rows()) ZELTO_TRY_VOID(hasher.add_row(row));
  return std::move(hasher).finish();
}

}  // namespace zelto::manifest
