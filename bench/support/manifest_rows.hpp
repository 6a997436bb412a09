#pragma once
// The manifests that the benchmarks share: 100,000 rows (or another count) shaped like a real package.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checksum/multihash.hpp"
#include "json/compact.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"

namespace zelto::bench {

inline constexpr std::size_t kRows = 100'000;

// Rows shaped like a real package: nested folders, S3 places with versions, chunked hashes,
// small system metadata and user metadata on every other row. One table per row count, made once.
inline const manifest::Table& manifest_table(std::size_t count = kRows) {
  static std::map<std::size_t, std::unique_ptr<manifest::Table>> made;
  auto& slot = made[count];
  if (slot) return *slot;
  manifest::Header h;
  h.info = *json::parse(R"({"message":"benchmark","version":"v0","workflow":null})");
  h.meta = *json::parse(R"({"owner":"team","tags":["a","b"],"n":1.5})");
  std::vector<manifest::Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    manifest::Row r;
    r.name = "data/part-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".csv";
    r.place = "s3://bench-bucket/" + r.name.text() + "?versionId=Xq2w" + std::to_string(i * 7919);
    r.size = 1024 + i * 13;
    std::vector<std::uint8_t> digest(32);
    for (std::size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<std::uint8_t>(i * 31 + b);
    r.hash = *checksum::Multihash::wrap(checksum::kSha256ChunkedCode, digest);
    json::Value info = json::Value::object();
    info["mtime"] = 1700000000 + i;
    info["source"] = "local";
    r.info = std::move(info);
    if (i % 2 == 0) {
      json::Value meta = json::Value::object();
      meta["row"] = i;
      meta["label"] = "sample \xc3\xa9";
      r.meta = std::move(meta);
    }
    rows.push_back(std::move(r));
  }
  slot = std::make_unique<manifest::Table>(std::move(h), std::move(rows));
  return *slot;
}

// The same rows as a flow holds them once they are read from a manifest (install, browse, push,
// and the rows a commit keeps): each row's metadata held as the compact text it was stored as.
inline const manifest::Table& read_manifest_table(std::size_t count = kRows) {
  static std::map<std::size_t, std::unique_ptr<manifest::Table>> made;
  auto& slot = made[count];
  if (slot) return *slot;
  const manifest::Table& values = manifest_table(count);
  std::vector<manifest::Row> rows;
  rows.reserve(count);
  for (const auto& [path, row] : values.rows()) {
    manifest::Row r = row;
    r.info = *json::CompactValue::read(*row.info.to_compact());
    if (row.meta) r.meta = *json::CompactValue::read(*row.meta->to_compact());
    rows.push_back(std::move(r));
  }
  slot = std::make_unique<manifest::Table>(values.header(), std::move(rows));
  return *slot;
}

// Copies of the table's rows in path order, as a flow holds them before it builds a manifest.
inline std::vector<manifest::Row> manifest_rows(const manifest::Table& table) {
  std::vector<manifest::Row> rows;
  rows.reserve(table.size());
  for (const auto& [path, row] : table.rows()) rows.push_back(row);
  return rows;
}

}  // namespace zelto::bench
