#pragma once
// One manifest entry (Row) and the revision's metadata (Header).
#include <cstdint>
#include <optional>
#include <string>

#include "checksum/multihash.hpp"
#include "core/result.hpp"
#include "json/compact.hpp"
#include "json/value.hpp"
#include "manifest/path.hpp"
#include "manifest/workflow.hpp"

namespace zelto::manifest {

// The revision's metadata.
struct Header {
  // System metadata. The flows store {"message": text or null, "version": "v0",
  // "workflow": the workflow record or null}.
  json::Value info;
  // User metadata ("user_meta" in the JSON Lines form and the top hash). Absent differs from a
  // present JSON null.
  std::optional<json::Value> meta;

  // info's member "message" when info is an object holding it as a JSON string; else none.
  std::optional<std::string> message() const;
  // A copy of meta.
  std::optional<json::Value> user_meta() const { return meta; }
  // info's member "workflow": missing or null gives none; any other value is read as a Workflow,
  // and one that does not read fails with kind Json.
  Result<std::optional<Workflow>> workflow() const;


  // Header { info: <json>, meta: Some(<json>) }
  std::string debug() const;

  // JSON values compare as values (member order does not count; 1 and 1.0 differ).
  friend bool operator==(const Header& a, const Header& b);
};

// One file of the package.
struct Row {
  LogicalPath name;      // the file's logical path, the row's key in its table
  std::string place;     // an S3 URI with versionId, or a file:// URL; kept as text, never checked
  std::uint64_t size = 0;
  checksum::Multihash hash;
  // System metadata, any JSON value, and user metadata (absent differs from a present null).
  // Read from a manifest they stay the compact text they were stored as until someone looks
  // inside (value()); most rows only pass from one manifest to the next.
  json::CompactValue info;
  std::optional<json::CompactValue> meta;

  // The header row of the Parquet form: name ".", place ".", size 0, the empty multihash and the
  // header's info and meta.
  static Row from_header(Header header);

  // The name as UTF-8 text, separators as stored; ill-formed bytes become U+FFFD.
  std::string name_text() const { return name.display(); }
  // info in compact JSON (member order as stored); a writer failure is kind Json.
  Result<std::string> info_json() const;
  // meta in compact JSON, or "null" when absent.
  Result<std::string> meta_json() const;

  // Row { name: "a", place: "p", size: 1, hash: Multihash { .. }, info: <json>, meta: None }
  std::string debug() const;

  // Equal when name (path identity), size, hash, info and meta are; place does not count, so a
  // local row is recognised as unchanged against the remote row that has its S3 place.
  friend bool operator==(const Row& a, const Row& b);
};

// Rust-like debug form of a JSON value: Object {"a": Number(1)}, Array [String("x")], Null.
std::string json_debug(const json::Value& value);

}  // namespace zelto::manifest
