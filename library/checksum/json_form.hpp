#pragma once
// JSON forms of the content hashes.
//
// ContentHash: {"type": "SHA256" | "sha2-256-chunked", "value": "<text>"}, written in that order.
// Read from an object ("type" and "value" in either order, other members skipped with their
// values, each of the two exactly once) or from an array [type, value].
//
// Multihash (the lineage file's form): a JSON string of the byte form in hexadecimal, written in
// lower case, read in either case.
#include <string>

#include "checksum/content_hash.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace zelto::checksum {

// How the reader names a ContentHash in its "invalid type" and "invalid length" texts.
inline constexpr std::string_view kContentHashExpecting = "adjacently tagged enum ContentHash";

json::Value content_hash_to_json(const ContentHash& hash);
// Appends the compact text, as the writer of json/write.hpp would write content_hash_to_json.
void append_content_hash_json(std::string& out, const ContentHash& hash);
// The same for multihash_to_content_hash of `hash`, written without a ContentHash made first
// (nothing appended on failure, which is that conversion's).
Result<void> append_multihash_content_json(std::string& out, const Multihash& hash);

// Failures: "missing field `type`", "missing field `value`", "duplicate field `type`",
// "duplicate field `value`", "unknown variant `x`, expected `SHA256` or `sha2-256-chunked`",
// "invalid type: ..., expected a string" for a value that is not a string,
// "invalid length n, expected adjacently tagged enum ContentHash" for a short array.
json::ValueReader<ContentHash> content_hash_reader();
// One whole JSON text; failures are kind Json.
Result<ContentHash> content_hash_from_json(std::string_view text);
Result<ContentHash> content_hash_from_value(const json::Value& value);

json::Value multihash_to_json(const Multihash& hash);
// A JSON string ("invalid type: ..., expected a string" otherwise) decoded with
// Multihash::from_hex; a refusal is the decoder's message, placed right after the string.
json::ValueReader<Multihash> multihash_hex_reader();

}  // namespace zelto::checksum
