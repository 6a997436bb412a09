/*
 * Test helpers shared by the manifest reader and writer tests: deterministic rows and headers,
 * plus Parquet files written column by column or with a rewritten footer. row and rows derive
 * every field from a name and an index, so tests can rebuild the expected values. write_columns,
 * strings and ints make files in shapes the manifest writer itself would not produce.
 */
#pragma once
// Rows, headers and hand-made Parquet files for the manifest tests.
#include <filesystem>
#include <string>
#include <vector>

#include "checksum/multihash.hpp"
#include "parquet/metadata.hpp"
#include "parquet/writer.hpp"
#include "json/reader.hpp"
#include "manifest/row.hpp"
#include "temp_dir.hpp"

namespace zelto::manifest_io::testing {

// Unwraps the parse, so only texts known to be valid JSON belong here.
inline json::Value js(std::string_view text) { return json::parse(text).value(); }

inline checksum::Multihash sha256_of(int seed) {
  std::vector<std::uint8_t> digest(32);
  // Digest byte i is seed*31 + i kept to its low 8 bits; for example, seed 2 starts 62, 63, 64.
  // Equal seeds give equal hashes.
  for (int i = 0; i < 32; ++i) digest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed * 31 + i);
  return checksum::Multihash::wrap(checksum::kSha256Code, digest).value();
}

inline zelto::manifest::Header header(std::string message = "m") {
  zelto::manifest::Header h;
  // message is spliced into the JSON text without escaping, so it must contain no quote or
  // backslash.
  h.info = js(R"({"message":")" + message + R"(","version":"v0","workflow":null})");
  return h;
}

inline zelto::manifest::Row row(std::string name, std::uint64_t size = 1, int seed = 1) {
  zelto::manifest::Row r;
  r.name = zelto::manifest::LogicalPath(name);
  // place carries the seed as its version, so rows with different seeds differ in place as well as
  // in hash.
  r.place = "s3://bucket/" + name + "?versionId=v" + std::to_string(seed);
  r.size = size;
  r.hash = sha256_of(seed);
  r.info = js(R"({"z":1,"a":[true,null]})");
  return r;
}

inline std::vector<zelto::manifest::Row> rows(std::size_t n) {
  std::vector<zelto::manifest::Row> out;
  for (std::size_t i = 0; i < n; ++i) {
    char name[64];
    // Six-digit zero padding keeps name order equal to index order below a million rows; for
    // example, file-000999 sorts before file-001000. The index also sets the size and the seed.
    std::snprintf(name, sizeof name, "dir/file-%06zu.txt", i);
    out.push_back(row(name, i, static_cast<int>(i)));
  }
  return out;
}

// A Parquet file of given columns, written by the codec (for shapes other writers produce).
inline std::string write_columns(std::vector<parquet::ColumnSpec> specs, const std::vector<parquet::Column>& columns,
                                 parquet::WriterOptions options = {}) {
  parquet::MemorySink sink;
  auto writer = parquet::FileWriter::open(sink, std::move(specs), std::move(options));
  // Errors are recorded as test failures, not returned to the caller.
  EXPECT_TRUE(writer.has_value());
  EXPECT_TRUE((*writer)->write(columns).has_value());
  EXPECT_TRUE((*writer)->close().has_value());
  return sink.data();
}

inline parquet::Column strings(const std::vector<std::string>& values) {
  // Each value becomes one byte-array value. Whether it reads as UTF-8 or binary depends on the
  // spec the column is written under.
  parquet::Column c(parquet::PhysicalType::ByteArray);
  for (const auto& v : values) c.append(v);
  return c;
}

inline parquet::Column ints(const std::vector<std::uint64_t>& values) {
  parquet::Column c(parquet::PhysicalType::Int64);
  for (auto v : values) c.append_uint(v);
  return c;
}

// Rewrites a file's footer.
template <class F>
std::string with_footer(const std::string& file, F&& change) {
  std::uint32_t len;
  // A Parquet file ends with a 4-byte footer length and the 4-byte "PAR1" magic, so the footer
  // starts 8 + len bytes before the end.
  std::memcpy(&len, file.data() + file.size() - 8, 4);
  std::size_t start = file.size() - 8 - len;
  auto meta = parquet::decode_file_metadata(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(file.data() + start), len)).value();
  change(meta);
  std::string footer;
  parquet::encode_file_metadata(meta, footer);
  // Everything before the footer is kept byte for byte; only the footer, its new length and the
  // magic are rebuilt.
  std::string out = file.substr(0, start) + footer;
  auto n = static_cast<std::uint32_t>(footer.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  out += "PAR1";
  return out;
}

}  // namespace zelto::manifest_io::testing
