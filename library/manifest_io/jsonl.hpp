#pragma once
// The JSON Lines manifest: the line format that other clients of the same buckets write.
//
// One compact JSON value per line, every line (the last included) ended by a line feed:
//   line 1:  {"version":"v0","message":<text or null>[,"user_meta":<value>][,"workflow":<record>]}
//   then:    {"logical_key":<path>,"physical_keys":[<place>],"hash":{"type":..,"value":..},
//             "size":<n>,"meta":<system metadata with "user_meta" inside, or null>}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/content_hash.hpp"
#include "core/result.hpp"
#include "json/compact.hpp"
#include "json/value.hpp"
#include "manifest/path.hpp"
#include "manifest/row.hpp"
#include "manifest/table.hpp"
#include "manifest/workflow.hpp"

namespace zelto::manifest_io {

using zelto::manifest::Header;
using zelto::manifest::LogicalPath;
using zelto::manifest::Row;
using zelto::manifest::Table;
using zelto::manifest::Workflow;

// The version every manifest is written with, and the only one read.
inline constexpr std::string_view kManifestVersion = "v0";

// The header line.
struct ManifestHeader {
  std::string version{kManifestVersion};
  std::optional<std::string> message;
  // Absent (member not written) differs from a present null (written as null).
  std::optional<json::Value> user_meta;
  std::optional<Workflow> workflow;

  // version "v0" whatever info says; message when info's "message" is a JSON string; a copy of
  // the user metadata; the workflow as Header::workflow reads it (its failure is kind Json).
  static Result<ManifestHeader> from_header(const Header& header);

  friend bool operator==(const ManifestHeader& a, const ManifestHeader& b);
  std::string debug() const;
};

struct JsonlRow;

// A row line as written and read.
struct Zelto3ManifestRow {
  LogicalPath logical_key;
  std::vector<std::string> physical_keys;  // written with exactly one; only the first is read
  checksum::ContentHash hash;
  std::uint64_t size = 0;
  std::optional<json::CompactValue> meta;  // system metadata with the user metadata as "user_meta"

  // One physical key, the place; the other fields copied.
  static Zelto3ManifestRow from_jsonl_row(JsonlRow row);

  friend bool operator==(const Zelto3ManifestRow& a, const Zelto3ManifestRow& b);
  std::string debug() const;
};

// A row with its one place: the form in which rows travel between a Table and the lines.
struct JsonlRow {
  LogicalPath logical_key;
  std::string physical_key;
  checksum::ContentHash hash;
  std::uint64_t size = 0;
  std::optional<json::CompactValue> meta;

  // meta is always an object: info's members (an empty object when info is not one), then
  // "user_meta" set to the user metadata when the row has any (in place when info already holds
  // that member). A hash with no text form fails with InvalidMultihash.
  static Result<JsonlRow> from_row(const Row& row);
  // The same, taking the row's texts and values over.
  static Result<JsonlRow> from_row(Row&& row);
  // The first physical key becomes the place; an empty list fails with ManifestHeader
  // "Physical key is missing".
  static Result<JsonlRow> from_zelto3_row(Zelto3ManifestRow row);

  friend bool operator==(const JsonlRow& a, const JsonlRow& b);
  std::string debug() const;
};

struct JsonlManifest {
  ManifestHeader header;
  // From a table: in path order. From text: in line order, duplicates kept.
  std::vector<JsonlRow> rows;

  // Every row of the table's row stream with JsonlRow::from_row, then the header. The first
  // failed item of the stream, or of a conversion, fails the whole.
  static Result<JsonlManifest> from_table(const Table& table);
};

// The header of a JSON Lines header line: the info object {"message": text or null, "version": version,
// "workflow": record or null} and a copy of user_meta. Cannot fail.
Header header_from_manifest_header(const ManifestHeader& header);
// The row of a JSON Lines line: place, size and logical path copied; the hash through
// content_hash_to_multihash (its failure fails the row); meta split: absent -> info null; not an
// object -> info is it; an object -> "user_meta" taken out (the last member moving into its
// place) as the user metadata.
Result<Row> row_from_jsonl_row(JsonlRow row);

// The complete text. A line cannot be written when it holds text that is not UTF-8 (a logical
// path from the local disk): kind Json, "Could not serialize manifest row: <reason>" (or
// "Could not serialize manifest header: <reason>"), and nothing is returned.
Result<std::string> write_jsonl_manifest(const JsonlManifest& manifest);

// Parses a whole manifest object. Lines end at a line feed (a carriage return before it is
// dropped; text after the last line feed is a last line). Failures, at the first bad line:
//   no line at all                  ManifestHeader "Empty manifest"
//   header line not UTF-8           ManifestHeader "Failed to read the manifest header: <reason>"
//   header line not one JSON value,
//   or not a header record          Json (the reader's message and position)
//   version other than "v0"         ManifestHeader "Unsupported manifest version: <version>"
//   a row line not UTF-8            Io
//   a row line not a row record     Json (empty and blank lines included)
//   a row without physical keys     ManifestHeader "Physical key is missing"
Result<JsonlManifest> read_jsonl_manifest(std::string_view bytes);

// A manifest read straight into the rows of a table, without a list of JsonlRow in between.
struct JsonlRows {
  Header header;          // header_from_manifest_header of the header line
  std::vector<Row> rows;  // row_from_jsonl_row of each row line, in line order, duplicates kept
};
// read_jsonl_manifest, then header_from_manifest_header and row_from_jsonl_row: the same failures,
// any line that does not read first, then the first hash that does not convert.
Result<JsonlRows> read_jsonl_rows(std::string_view bytes);

}  // namespace zelto::manifest_io
