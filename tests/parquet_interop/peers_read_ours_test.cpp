// DuckDB and parquet-wasm read every manifest our writer produces and return exactly our values,
// row-group sizes and codec; apache-arrow decodes our "ARROW:schema" entry.
#include <gtest/gtest.h>

#include "checksum/multihash.hpp"
#include "manifest_io/build.hpp"
#include "json/reader.hpp"
#include "node_peer.hpp"
#include "temp_dir.hpp"

namespace zelto::manifest_io {
namespace {

using namespace testing;
using zelto::manifest::Header;
using zelto::manifest::Row;
using zelto::manifest::RowStream;
using zelto::manifest::Table;

// Parses JSON literals fixed in this test; value() takes the parsed result directly.
json::Value js(std::string_view text) { return json::parse(text).value(); }

// The digest is a pure function of seed: byte i is seed * 7 + i * 13 cut to 8 bits, so seed 1
// starts 7, 20, 33.
checksum::Multihash hash_of(std::uint64_t code, int seed) {
  std::vector<std::uint8_t> digest(32);
  for (int i = 0; i < 32; ++i) digest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed * 7 + i * 13);
  return checksum::Multihash::wrap(code, digest).value();
}

// Odd seeds use kSha256Code and even ones kSha256ChunkedCode. info keeps "z" before "a" and holds
// a float, a null and a tab, which checks key order and escaping. Only seeds divisible by 3 get
// meta.
Row make_row(std::string name, std::uint64_t size, int seed) {
  Row r;
  r.name = zelto::manifest::LogicalPath(name);
  r.place = "s3://bucket/pkg/" + name + "?versionId=" + std::to_string(seed);
  r.size = size;
  r.hash = hash_of(seed % 2 ? checksum::kSha256Code : checksum::kSha256ChunkedCode, seed);
  r.info = js(R"({"z":"last","a":[1,2.5,null],"t":"tab\there"})");
  if (seed % 3 == 0) r.meta = js(R"({"seed":)" + std::to_string(seed) + "}");
  return r;
}

// Zero-padded names make lexical order equal numeric order. Each fifth row is moved above
// INT64_MAX without wrapping: the largest base, 2999 * 1000003 = 2999008997, stays below the
// 5000015000 taken off UINT64_MAX.
std::vector<Row> numbered(std::size_t n) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "data/part-%05zu.csv", i);
    rows.push_back(make_row(name, i * 1000003 + (i % 5 == 0 ? UINT64_MAX - std::uint64_t{5000015000} : 0), static_cast<int>(i)));
  }
  return rows;
}

// message is spliced into JSON text unescaped, so it must contain no quote or backslash.
Header make_header(std::string message) {
  Header h;
  h.info = js(R"({"message":")" + message + R"(","version":"v0","workflow":null})");
  h.meta = js(R"({"owner":"me","n":1.0})");
  return h;
}

// row_groups lists the row-group sizes both peers must report for the built file.
struct Case {
  std::string name;
  Header header;
  std::vector<Row> rows;
  std::vector<std::int64_t> row_groups;
};

// The header takes one row, so the counts are one more than rows.size(): 1023 + 1 fits one
// 1024-row group, 1024 + 1 spills one row, and 3000 + 1 leaves 953.
std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"empty", make_header("no rows"), {}, {1}});
  out.push_back({"1023", make_header("1023"), numbered(1023), {1024}});
  out.push_back({"1024", make_header("1024"), numbered(1024), {1024, 1}});
  out.push_back({"3000", make_header("3000"), numbered(3000), {1024, 1024, 953}});
  std::vector<Row> unicode;
  int seed = 1;
  // The names mix accents, CJK, emoji, right-to-left text, a decomposed combining accent, Greek, a
  // backslash and both cases of sharp s.
  for (std::string name : {"données/été.csv", "日本語/ファイル.txt", "emoji/😀🚀.bin", "עברית/קובץ", "e\xcc\x81/combining",
                           "Ελληνικά/αρχείο", "a\\b", "ß/ẞ"}) {
    unicode.push_back(make_row(name, static_cast<std::uint64_t>(seed), seed));
    ++seed;
  }
  // Seed 1 is not divisible by 3, so this row had no meta until here.
  unicode[0].meta = js(R"({"título":"ünïcödé","✓":true})");
  out.push_back({"unicode", make_header("ünïcödé ✓"), unicode, {9}});
  // Metadata larger than a data page (1 MiB): one value alone fills several pages' worth.
  Header big = make_header("large metadata");
  big.meta = json::Value{{"blob", std::string(300000, 'x')}};
  std::vector<Row> large = numbered(40);
  json::Value array = json::Value::array();
  for (int i = 0; i < 60000; ++i) array.push_back("item-" + std::to_string(i));
  large[3].info = json::Value{{"list", array}};
  // 1500000 bytes in one cell exceeds a 1 MiB data page on its own, as does the 60000-item list
  // above.
  large[7].meta = json::Value{{"text", std::string(1500000, 'y')}};
  out.push_back({"large", big, large, {41}});
  return out;
}

// The six texts a reader returns for a row: name, place, size, multihash hex, meta.json, info.json.
std::vector<std::string> texts(const Row& r) {
  // The order of the six texts must match the column order the peers report in rows.
  return {r.name_text(), r.place, std::to_string(r.size), r.hash.to_hex(), r.meta_json().value(), r.info_json().value()};
}

std::vector<std::vector<std::string>> expected_rows(const Case& c) {
  std::vector<std::vector<std::string>> out;
  // The header row comes first in the file, followed by the rows in Table order.
  out.push_back(texts(Row::from_header(c.header)));
  Table table(c.header, c.rows);  // path order, as the file holds them
  for (const auto& [key, row] : table.rows()) out.push_back(texts(row));
  return out;
}

std::vector<std::vector<std::string>> as_rows(const json::Value& v) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : v) {
    std::vector<std::string> cells;
    // Every cell is read as a string, so a peer must report sizes and hashes as text.
    for (const auto& cell : row) cells.push_back(cell.get<std::string>());
    out.push_back(std::move(cells));
  }
  return out;
}

std::vector<std::int64_t> as_ints(const json::Value& v) {
  std::vector<std::int64_t> out;
  for (const auto& x : v) out.push_back(x.get<std::int64_t>());
  return out;
}

TEST(PeersReadOurManifests, DuckDbParquetWasmAndApacheArrow) {
  if (!node_peers_available()) GTEST_SKIP() << "Node and the packages of tests/interop are not installed";
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  auto all = cases();
  std::vector<std::string> files;
  for (auto& c : all) {
    // As the flows do: the rows in the table's path order.
    auto built = build_manifest(storage, root.path(), root / c.name, c.header, Table(c.header, c.rows).records());
    ASSERT_TRUE(built.has_value()) << c.name << ": " << built.error().message();
    files.push_back(built->path.string());
  }
  // All files are passed to one Node run, and its output is one JSON object keyed by file path.
  auto run = run_node("read_ours.mjs", files, root.path());
  ASSERT_EQ(run.status, 0) << run.err;
  auto doc = json::Value::parse(run.out);

  const std::vector<std::vector<std::string>> duck_types{{"name", "VARCHAR"}, {"place", "VARCHAR"},    {"size", "UBIGINT"},
                                                         {"multihash", "BLOB"}, {"meta.json", "VARCHAR"}, {"info.json", "VARCHAR"}};
  const json::Value wasm_fields = js(R"([["name","Utf8",false],["place","Utf8",false],["size","Uint64",false],
      ["multihash","Binary",false],["meta.json","Utf8",false],["info.json","Utf8",false]])");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& c = all[i];
    const auto& got = doc.at(files[i]);
    auto rows = expected_rows(c);
    SCOPED_TRACE(c.name);
    // Values, exactly, in file order.
    EXPECT_EQ(as_rows(got["duckdb"]["rows"]), rows);
    EXPECT_EQ(as_rows(got["wasm"]["rows"]), rows);
    // Row groups of 1,024 rows and Snappy everywhere.
    EXPECT_EQ(as_ints(got["duckdb"]["row_groups"]), c.row_groups);
    EXPECT_EQ(as_ints(got["wasm"]["row_groups"]), c.row_groups);
    EXPECT_EQ(got["duckdb"]["codecs"], js(R"(["SNAPPY"])"));
    EXPECT_EQ(got["wasm"]["codecs"], js(R"(["SNAPPY"])"));
    // The types each peer sees.
    EXPECT_EQ(as_rows(got["duckdb"]["types"]), duck_types);
    EXPECT_EQ(got["wasm"]["fields"], wasm_fields);
    const auto& schema = got["duckdb"]["schema"];
    // Seven entries: the root "arrow_schema" and then the six columns, each with its repetition at
    // index 2.
    ASSERT_EQ(schema.size(), 7u);
    EXPECT_EQ(schema[0][0], "arrow_schema");
    for (std::size_t k = 1; k < 7; ++k) EXPECT_EQ(schema[k][2], "REQUIRED") << k;
    // apache-arrow decodes the ARROW:schema entry to the six fields.
    const auto& fields = got["arrow_schema"];
    ASSERT_EQ(fields.size(), 6u);
    const std::vector<std::string> names{"name", "place", "size", "multihash", "meta.json", "info.json"};
    const std::vector<std::string> types{"Utf8", "Utf8", "Uint64", "Binary", "Utf8", "Utf8"};
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(fields[k]["name"], names[k]);
      EXPECT_EQ(fields[k]["type"], types[k]);
      EXPECT_EQ(fields[k]["nullable"], false);
      EXPECT_EQ(fields[k]["children"], 0);
    }
    // The size column must reach Arrow as unsigned 64-bit, matching the UBIGINT DuckDB sees.
    EXPECT_EQ(fields[2]["bitWidth"], 64);
    EXPECT_EQ(fields[2]["isSigned"], false);
  }
}

}  // namespace
}  // namespace zelto::manifest_io
