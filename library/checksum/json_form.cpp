/*
 * Reads and writes the JSON form of ContentHash, and the hex-string form of Multihash. Writers
 * either build a json::Value or append compact text directly. append_multihash_content_json goes
 * straight from a Multihash's digest to the text that converting it to a ContentHash and appending
 * would give. The reader accepts an array [type, value], or an object with "type" and "value" in
 * either order. In the object case, next_member filters keys down to those two, and
 * no_more_members refuses a second mention once both are read.
 */
#include "checksum/json_form.hpp"

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "json/write.hpp"

namespace zelto::checksum {
namespace {

using json::ReadResult;
using json::Reader;

constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kValueKey = "value";

enum class Member { Type, Value };

// The order here is load-bearing: read_type maps index 0 to Sha256 and any other index to
// Sha256Chunked. The static makes the list once, and it lives for the program.
const std::vector<std::string>& type_names() {
  static const std::vector<std::string> names{"SHA256", "sha2-256-chunked"};
  return names;
}

ReadResult<ContentHashType> read_type(Reader& r) {
  static const auto variant = json::variant(type_names());
  // The variant reader yields the position in type_names() of the name it matched, or its own
  // refusal text.
  auto index = variant(r);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? ContentHashType::Sha256 : ContentHashType::Sha256Chunked;
}

ReadResult<std::string> read_text(Reader& r) {
  static const auto text = json::string();
  return text(r);
}

// The next member that names one of the two fields; other members are skipped with their values.
ReadResult<std::optional<Member>> next_member(Reader::Map& m) {
  // Loops until a key of interest or the object's end. For {"x":1,"type":...}, "x" and its value 1
  // are skipped and Member::Type is returned.
  while (true) {
    auto key = m.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // An empty key means the object has ended; the caller decides whether a field is missing.
    if (!*key) return std::optional<Member>();
    if (**key == kTypeKey) return std::optional<Member>(Member::Type);
    if (**key == kValueKey) return std::optional<Member>(Member::Value);
    // The skipped value must be consumed so that the next next_key starts at a key.
    auto skipped = m.skip_value();
    if (!skipped) return std::unexpected(std::move(skipped.error()));
  }
}

// After both fields: any further mention of either is a duplicate.
ReadResult<void> no_more_members(Reader::Map& m) {
  // For {"type":…,"value":…,"value":…} this yields "duplicate field `value`". Unknown members
  // after both fields are still skipped silently.
  auto more = next_member(m);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return {};
  return json::read_fail(json::duplicate_field(**more == Member::Type ? kTypeKey : kValueKey));
}

ReadResult<ContentHash> read_content_hash(Reader& r) {
  // The Sha256 type is a placeholder; both branches overwrite it before returning success.
  ContentHash out{ContentHashType::Sha256, {}};
  const std::string expecting(kContentHashExpecting);
  // The first callback handles the array form and the second the object form.
  auto st = r.record(
      expecting,
      [&](Reader::Seq& seq) -> ReadResult<void> {
        auto more = seq.next();
        if (!more) return std::unexpected(std::move(more.error()));
        // An empty array gives "invalid length 0", and a one-element array gives "invalid length
        // 1" below.
        if (!*more) return json::read_fail(json::invalid_length(0, expecting));
        auto type = read_type(r);
        if (!type) return std::unexpected(std::move(type.error()));
        out.type = *type;
        more = seq.next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return json::read_fail(json::invalid_length(1, expecting));
        auto value = read_text(r);
        if (!value) return std::unexpected(std::move(value.error()));
        out.value = std::move(*value);
        return {};
      },
      [&](Reader::Map& m) -> ReadResult<void> {
        auto first = next_member(m);
        if (!first) return std::unexpected(std::move(first.error()));
        // An object with neither field reports the type as missing first.
        if (!*first) return json::read_fail(json::missing_field(kTypeKey));
        if (**first == Member::Type) {
          // value_start must run before the value is read from r itself.
          if (auto c = m.value_start(); !c) return c;
          auto type = read_type(r);
          if (!type) return std::unexpected(std::move(type.error()));
          out.type = *type;
          auto second = next_member(m);
          if (!second) return std::unexpected(std::move(second.error()));
          if (!*second) return json::read_fail(json::missing_field(kValueKey));
          if (**second == Member::Type) return json::read_fail(json::duplicate_field(kTypeKey));
          if (auto c = m.value_start(); !c) return c;
          auto value = read_text(r);
          if (!value) return std::unexpected(std::move(value.error()));
          out.value = std::move(*value);
          return no_more_members(m);
        }
        // The value came first: keep it as it stands until the type is known.
        if (auto c = m.value_start(); !c) return c;
        // The value is kept as a whole JSON value and only checked as a string after the type is
        // read. So a bad type is reported before a bad value.
        auto held = r.value();
        if (!held) return std::unexpected(std::move(held.error()));
        auto second = next_member(m);
        if (!second) return std::unexpected(std::move(second.error()));
        if (!*second) return json::read_fail(json::missing_field(kTypeKey));
        if (**second == Member::Value) return json::read_fail(json::duplicate_field(kValueKey));
        if (auto c = m.value_start(); !c) return c;
        auto type = read_type(r);
        if (!type) return std::unexpected(std::move(type.error()));
        out.type = *type;
        auto value = json::read_value(*held, json::ValueReader<std::string>(read_text));
        // Only the message of the held value's failure is kept and refailed here.
        if (!value) return json::read_fail(std::move(value.error().message));
        out.value = std::move(*value);
        return no_more_members(m);
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace

json::Value content_hash_to_json(const ContentHash& hash) {
  json::Value v = json::Value::object();
  v["type"] = std::string(hash.type_name());
  v["value"] = hash.value;
  return v;
}

void append_content_hash_json(std::string& out, const ContentHash& hash) {
  out += "{\"type\":";
  json::append_string(out, hash.type_name());
  out += ",\"value\":";
  json::append_string(out, hash.value);
  out += '}';
}

// Any other code calls multihash_to_content_hash only for its failure, so the texts agree; for
// example, code 0x12 gives "Unexpected code: 0x0012". Nothing is appended because the check comes
// before any write.
Result<void> append_multihash_content_json(std::string& out, const Multihash& hash) {
  const auto code = hash.code();
  if (code != kSha256Code && code != kSha256ChunkedCode) {
    auto refused = multihash_to_content_hash(hash);
    return fail(std::move(refused.error()));
  }
  // Hex digits and Base64 symbols need no escaping in a JSON string.
  out += "{\"type\":\"";
  out += content_hash_type_name(code == kSha256Code ? ContentHashType::Sha256 : ContentHashType::Sha256Chunked);
  out += "\",\"value\":\"";
  // A 32-byte digest becomes 64 lowercase hex digits under SHA256, or 44 padded Base64 characters
  // (4 × ((32 + 2) / 3)) under chunked.
  if (code == kSha256Code) {
    for (std::uint8_t b : hash.digest()) append_hex_byte_lower(out, b);
  } else {
    append_base64(out, hash.digest());
  }
  out += "\"}";
  return {};
}

// The function converts to a ValueReader as it stands.
json::ValueReader<ContentHash> content_hash_reader() { return read_content_hash; }

Result<ContentHash> content_hash_from_json(std::string_view text) {
  return json::from_slice<ContentHash>(text, content_hash_reader());
}

Result<ContentHash> content_hash_from_value(const json::Value& value) {
  return json::from_value<ContentHash>(value, content_hash_reader());
}

// For code 0x16 and a 32-byte digest, the string is "1620" followed by 64 hex digits.
json::Value multihash_to_json(const Multihash& hash) { return json::Value(hash.to_hex()); }

json::ValueReader<Multihash> multihash_hex_reader() {
  return json::string_as<Multihash>("a string", [](std::string_view text) -> std::expected<Multihash, std::string> {
    auto mh = Multihash::from_hex(text);
    // Only the decoder's message is passed on.
    if (!mh) return std::unexpected(std::move(mh.error().message));
    return std::move(*mh);
  });
}

}  // namespace zelto::checksum
