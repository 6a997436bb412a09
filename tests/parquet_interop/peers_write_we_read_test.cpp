// The manifest reader reads what DuckDB and parquet-wasm wrote (data/, made by
// tests/interop/parquet/make_fixtures.mjs): every codec each offers, data page v2, dictionary and
// plain encodings, OPTIONAL columns, reordered and extra columns; NULL cells outside the header
// row's unread columns, a signed "size" column and a LargeUtf8 "name" are refused with their texts.
#include <gtest/gtest.h>

#include <set>

#include "manifest_file.hpp"
#include "parquet/reader.hpp"
#include "json/equal.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"
#include "node_peer.hpp"
#include "temp_dir.hpp"

namespace zelto::manifest_io {
namespace {

using namespace testing;
using zelto::manifest::Table;

const std::filesystem::path kData = ZELTO_TEST_DATA_DIR;

json::Value load_fixtures(const std::filesystem::path& dir) {
  return json::Value::parse(zelto::testing::read_text(dir / "fixtures.json"));
}

// A stored metadata text as the reader must give it back: JSON null means none.
std::optional<json::Value> meta_of(const std::string& text) {
  auto v = json::parse(text).value();
  if (v.is_null()) return std::nullopt;
  return v;
}

void expect_table(const Table& got, const json::Value& expected, const std::string& file) {
  SCOPED_TRACE(file);
  const auto& header = expected["header"];
  auto meta = meta_of(header[0].get<std::string>());
  ASSERT_TRUE(got.header().meta.has_value());
  EXPECT_TRUE(json::equal(*got.header().meta, *meta));
  EXPECT_TRUE(json::equal(got.header().info, json::parse(header[1].get<std::string>()).value()));
  const auto& entries = expected["entries"];
  ASSERT_EQ(got.size(), entries.size());
  for (const auto& e : entries) {
    auto name = e[0].get<std::string>();
    auto row = got.get_record(zelto::manifest::LogicalPath(name));
    ASSERT_TRUE(row.has_value()) << name;
    EXPECT_EQ(row->name.text(), name);
    EXPECT_EQ(row->place, e[1].get<std::string>()) << name;
    EXPECT_EQ(std::to_string(row->size), e[2].get<std::string>()) << name;
    EXPECT_EQ(row->hash.to_hex(), e[3].get<std::string>()) << name;
    auto m = meta_of(e[4].get<std::string>());
    ASSERT_EQ(row->meta.has_value(), m.has_value()) << name;
    if (m) {
      EXPECT_TRUE(json::equal(*row->meta, *m)) << name;
    }
    EXPECT_TRUE(json::equal(row->info, json::parse(e[5].get<std::string>()).value())) << name;
  }
}

TEST(PeerFixtures, TheReaderReadsEveryFixture) {
  auto doc = load_fixtures(kData);
  ASSERT_GE(doc["fixtures"].size(), 20u);
  for (const auto& f : doc["fixtures"]) {
    auto file = f["file"].get<std::string>();
    auto got = zelto::testing::read_manifest_file(kData / file);
    if (f.contains("error")) {
      ASSERT_FALSE(got.has_value()) << file;
      EXPECT_EQ(got.error().message(), f["error"].get<std::string>()) << file;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << file << ": " << got.error().message();
    expect_table(*got, doc["tables"][f["table"].get<std::string>()], file);
  }
}

// The fixtures together cover what the reader promises: the codecs, the encodings, both data
// page versions, dictionary pages, OPTIONAL columns and several row groups.
TEST(PeerFixtures, CoverEveryCodecEncodingAndPageKind) {
  auto doc = load_fixtures(kData);
  std::set<std::string> codecs, encodings;
  std::set<parquet::PageType> pages;
  bool optional = false, several_groups = false;
  for (const auto& f : doc["fixtures"]) {
    for (const auto& c : f["reported"]["codecs"]) codecs.insert(c.get<std::string>());
    for (const auto& e : f["reported"]["encodings"]) encodings.insert(e.get<std::string>());
    storage::DiskStorage storage;
    auto source = parquet::FileSource::open(storage, kData / f["file"].get<std::string>());
    ASSERT_TRUE(source.has_value());
    auto file = parquet::FileReader::open(std::move(*source));
    ASSERT_TRUE(file.has_value()) << file.error().message();
    several_groups = several_groups || (*file)->num_row_groups() > 1;
    for (const auto& c : (*file)->schema().columns()) optional = optional || c.repetition == parquet::Repetition::Optional;
    for (std::size_t g = 0; g < (*file)->num_row_groups(); ++g) {
      for (std::size_t c = 0; c < (*file)->schema().columns().size(); ++c) {
        auto headers = (*file)->page_headers(g, c);
        ASSERT_TRUE(headers.has_value()) << headers.error().message();
        for (const auto& h : *headers) pages.insert(h.type);
      }
    }
  }
  EXPECT_EQ(codecs, (std::set<std::string>{"BROTLI", "GZIP", "LZ4", "LZ4_RAW", "SNAPPY", "UNCOMPRESSED", "ZSTD"}));
  for (const char* e : {"PLAIN", "PLAIN_DICTIONARY", "RLE_DICTIONARY", "DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY",
                        "DELTA_BYTE_ARRAY"}) {
    EXPECT_TRUE(encodings.count(e)) << e;
  }
  EXPECT_EQ(pages, (std::set<parquet::PageType>{parquet::PageType::DataPage, parquet::PageType::DictionaryPage,
                                                parquet::PageType::DataPageV2}));
  EXPECT_TRUE(optional);
  EXPECT_TRUE(several_groups);
}

// The committed fixtures are exactly what the script makes with the pinned packages.
TEST(PeerFixtures, RegeneratedFixturesEqualTheCommittedOnes) {
  if (!node_peers_available()) GTEST_SKIP() << "Node and the packages of tests/interop are not installed";
  zelto::testing::TempDir scratch;
  auto out = scratch / "fixtures";
  auto run = run_node("make_fixtures.mjs", {out.string()}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  auto committed = load_fixtures(kData);
  EXPECT_EQ(zelto::testing::read_text(out / "fixtures.json"), zelto::testing::read_text(kData / "fixtures.json"));
  for (const auto& f : committed["fixtures"]) {
    auto file = f["file"].get<std::string>();
    EXPECT_EQ(zelto::testing::read_text(out / file), zelto::testing::read_text(kData / file)) << file;
  }
}

}  // namespace
}  // namespace zelto::manifest_io
