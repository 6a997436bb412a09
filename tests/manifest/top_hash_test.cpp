// The top hash against the golden table of tests/support/top_hash_golden.py, which computes the
// same texts and hashes with Python's json and hashlib alone; and the hasher's failures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checksum/content_hash.hpp"
#include "checksum/json_form.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"
#include "manifest/top_hash.hpp"

namespace zelto::manifest {
namespace {

// The golden cases, and the script that must print that same file byte for byte.
const std::string kGoldenFile = std::string(ZELTO_TEST_DATA_DIR) + "/top_hash_golden.json";
const std::string kScript = std::string(ZELTO_SOURCE_DIR) + "/tests/support/top_hash_golden.py";

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, which then fails the parse in golden().
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json::Value parsed_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The case's texts read with the library's own JSON reader, as a stored manifest would be.
Table table_of(const json::Value& c) {
  Header h;
  // Header and row metadata arrive as JSON texts parsed here; a missing header_meta or meta key
  // leaves meta absent rather than null.
  h.info = parsed_json(c.at("header_info").get<std::string>());
  if (c.contains("header_meta")) h.meta = parsed_json(c.at("header_meta").get<std::string>());
  std::vector<Row> rows;
  for (const auto& r : c.at("rows")) {
    Row row;
    row.name = r.at("name").get<std::string>();
    row.place = r.at("place").get<std::string>();
    row.size = r.at("size").get<std::uint64_t>();
    // The golden hash is in content-hash JSON and is turned into the multihash a row holds.
    auto content_hash = checksum::content_hash_from_value(r.at("hash"));
    EXPECT_TRUE(content_hash);
    row.hash = *checksum::content_hash_to_multihash(*content_hash);
    row.info = parsed_json(r.at("info").get<std::string>());
    if (r.contains("meta")) row.meta = parsed_json(r.at("meta").get<std::string>());
    rows.push_back(std::move(row));
  }
  return Table(std::move(h), std::move(rows));
}

json::Value golden() {
  auto v = json::parse(read_file(kGoldenFile));
  EXPECT_TRUE(v) << kGoldenFile;
  // On a parse failure an empty array comes back, which the size check in GoldenTable then fails.
  return v ? *v : json::Value::array();
}

TEST(TopHash, GoldenTable) {
  const json::Value cases = golden();
  // At least twenty cases, so a truncated or empty golden file cannot pass with nothing checked.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    const std::string name = c.at("name").get<std::string>();
    SCOPED_TRACE(name);
    const Table table = table_of(c);

    // Header and row texts are compared before the hash, so a mismatch points at the text that
    // differs rather than only at the final digest.
    std::string header_text;
    ASSERT_TRUE(append_header_text(header_text, table.header_ref()));
    EXPECT_EQ(header_text, c.at("header_text").get<std::string>());

    auto hasher = TopHasher::create();
    ASSERT_TRUE(hasher);
    ASSERT_TRUE(hasher->add_header(table.header_ref()));
    const auto& want_rows = c.at("row_texts");
    ASSERT_EQ(table.size(), want_rows.size());
    std::size_t i = 0;
    // Rows go in the single batch's path order, the order the golden row_texts are listed in.
    auto batch = *table.records().next();
    for (const auto& item : batch) {
      std::string row_text;
      ASSERT_TRUE(append_row_text(row_text, *item));
      EXPECT_EQ(row_text, want_rows[i++].get<std::string>());
      ASSERT_TRUE(hasher->add_row(*item));
    }
    // finish is called on an rvalue, so the hasher is not used after it; the result is compared as
    // text.
    auto hash = std::move(*hasher).finish();
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, c.at("top_hash").get<std::string>());
    // top_hash of the whole table must agree with feeding the hasher by hand.
    EXPECT_EQ(*top_hash(table), *hash);
  }
}

// The checked-in table is what the independent script computes today.
TEST(TopHash, GoldenTableMatchesTheScript) {
  // Skipped when python3 cannot be run; otherwise the script's output must equal the checked-in
  // golden file exactly.
  if (std::system("python3 -c 'import sys' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
  const std::string command = "python3 '" + kScript + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  // A non-zero exit fails the test with whatever the script printed.
  ASSERT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out, read_file(kGoldenFile)) << "regenerate with: python3 tests/support/top_hash_golden.py --write";
}

Header header(std::string_view info) {
  Header h;
  h.info = parsed_json(info);
  return h;
}

Row sha_row(std::string name) {
  Row r;
  r.name = std::move(name);
  r.place = "p";
  r.size = 1;
  r.hash = *checksum::Multihash::wrap(checksum::kSha256Code, std::vector<std::uint8_t>(32, 3));
  r.info = json::Value::object();
  return r;
}

std::string hash_of(const Header& h, const std::vector<Row>& rows) {
  // Feeds the header, then the rows in the order given, and returns the finished hash.
  auto t = TopHasher::create();
  EXPECT_TRUE(t->add_header(h));
  for (const auto& r : rows) EXPECT_TRUE(t->add_row(r));
  return *std::move(*t).finish();
}

TEST(TopHash, HeaderWithoutTextVersionIsRefusedAndNothingIsFed) {
  // Info must be an object with a string version; each refusal is ManifestHeader "Version not
  // found", and a good header fed to the same hasher afterwards must give the hash of a fresh one,
  // showing the failed call fed nothing.
  const Header good = header(R"({"message":"m","version":"v0"})");
  const char* bad_infos[] = {R"({"message":"m"})", R"({"message":"m","version":0})", R"({"version":null})",
                             R"(["v0"])", "null"};
  for (const char* info : bad_infos) {
    auto t = TopHasher::create();
    auto e = t->add_header(header(info));
    ASSERT_FALSE(e) << info;
    EXPECT_EQ(e.error().kind(), ErrorKind::ManifestHeader);
    EXPECT_EQ(e.error().message(), "Manifest header: Version not found");
    // What follows hashes as if the failed call had never happened.
    ASSERT_TRUE(t->add_header(good));
    EXPECT_EQ(*std::move(*t).finish(), hash_of(good, {})) << info;
  }
}

TEST(TopHash, UnreadableWorkflowIsJson) {
  auto t = TopHasher::create();
  // A workflow member without config fails add_header with the same Json message that reading a
  // Workflow gives.
  auto e = t->add_header(header(R"({"version":"v0","workflow":{"id":"w"}})"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), ErrorKind::Json);
  EXPECT_EQ(e.error().message(), "JSON error: missing field `config`");
}

TEST(TopHash, RowFailuresFeedNothing) {
  const Header h = header(R"({"message":"m","version":"v0"})");
  Row bad_code = sha_row("a");
  // A hash code the hasher does not take, the empty multihash that Row::from_header gives, and a
  // name with an invalid byte each fail add_row; the row "ok" added next must give the hash of the
  // header and "ok" alone.
  bad_code.hash = *checksum::Multihash::wrap(0x12, std::vector<std::uint8_t>(32, 3));
  Row header_hash = sha_row("b");
  header_hash.hash = checksum::Multihash();
  Row bad_path = sha_row(std::string("c\xff"));
  struct Case {
    Row row;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {bad_code, ErrorKind::InvalidMultihash, "Invalid multihash: Unexpected code: 0x0012"},
      {header_hash, ErrorKind::InvalidMultihash, "Invalid multihash: Unexpected code: 0x0000"},
      {bad_path, ErrorKind::Json, "JSON error: path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    auto t = TopHasher::create();
    ASSERT_TRUE(t->add_header(h));
    auto e = t->add_row(c.row);
    ASSERT_FALSE(e) << c.message;
    EXPECT_EQ(e.error().kind(), c.kind);
    EXPECT_EQ(e.error().message(), c.message);
    ASSERT_TRUE(t->add_row(sha_row("ok")));
    EXPECT_EQ(*std::move(*t).finish(), hash_of(h, {sha_row("ok")}));
  }
}

TEST(TopHash, OtherInfoMembersDoNotCount) {
  // Only message and version enter the header text: an extra member and member order change
  // nothing, while another version value changes the hash.
  EXPECT_EQ(hash_of(header(R"({"message":"m","version":"v0","extra":1})"), {}),
            hash_of(header(R"({"version":"v0","message":"m"})"), {}));
  EXPECT_NE(hash_of(header(R"({"message":"m","version":"v0"})"), {}),
            hash_of(header(R"({"message":"m","version":"v1"})"), {}));
}

TEST(TopHash, HashOfTheEmptyHeaderText) {
  // SHA-256 of {"message":null,"version":"v0"} as computed by any SHA-256 tool.
  EXPECT_EQ(hash_of(header(R"({"version":"v0"})"), {}),
            "2a5a67156ca9238c14d12042db51c5b52260fdd5511b61ea89b58929d6e1769b");
}

}  // namespace
}  // namespace zelto::manifest
