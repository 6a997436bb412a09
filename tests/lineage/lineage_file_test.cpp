/*
 * Tests the domain lineage file, the JSON document at .zelto/data.json that maps each package
 * namespace to its lineage record and keeps the home folder. Records are first checked in memory,
 * then written and read through DomainLineageIo, its per-package PackageLineageIo, set_home and
 * the package write, update and replace calls. Writes go through a LocalStorage, so FaultyStorage
 * can fail one step and show that the file keeps its old text beside data.json.lock. Other cases
 * pin each reading error with its position and logged event, the member order an outside reader
 * sees, the file lock across threads and processes, and the refusal of stale writes.
 */
#include "lineage/lineage.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "faulty_storage.hpp"
#include "json/rfc3339.hpp"
#include "lineage/json_form.hpp"
#include "log_capture.hpp"
#include "paths/paths.hpp"
#include "temp_dir.hpp"

namespace zelto::lineage {
namespace {

namespace fs = std::filesystem;
using storage::Op;
using testing::FaultyStorage;
using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Two 64-digit hex digests used as plain hash strings and, through sha256() below, as multihash
// payloads; the tests only need them to differ.
const std::string kE3 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kD2 = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Reads a fixture from the folder named by the ZELTO_TEST_DATA_DIR macro, which is fixed when the
// tests are built.
std::string fixture(const std::string& name) { return read_text(fs::path(ZELTO_TEST_DATA_DIR) / name); }

// A text that fails strict reading fails the test and yields the default UtcTime, so the test body
// can go on.
UtcTime at(std::string_view text) {
  auto t = json::parse_rfc3339_strict(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : UtcTime{};
}

// Puts the fixed text 1620 before the digest and reads the whole as multihash hex; a rejected text
// fails the test.
checksum::Multihash sha256(const std::string& hex) {
  auto h = checksum::Multihash::from_hex("1620" + hex);
  EXPECT_TRUE(h);
  return *h;
}

// The namespace text must parse, since its result is used without a check; the bucket is always
// bkt and the catalog is absent unless given.
uri::ManifestUri remote(std::string ns_text, std::string hash, std::optional<Host> catalog = std::nullopt) {
  return uri::ManifestUri{std::move(catalog), "bkt", *Namespace::parse(ns_text), std::move(hash)};
}

// Each test gets its own temporary folder whose lineage file lies at .zelto/data.json inside it.
// put and text write and read that file's raw bytes directly, bypassing the lineage code, so tests
// can plant malformed files and compare exact output.
class LineageFile : public ::testing::Test {
 protected:
  TempDir dir;
  storage::DiskStorage disk;
  DomainLineageIo io{paths::lineage_file(dir.path())};
  PackageLineageIo package_io(std::string ns) const { return io.package(*Namespace::parse(ns)); }
  void put(std::string_view text) { write_text(io.path, text); }
  std::string text() const { return read_text(io.path); }
};

// --- Records -----------------------------------------------------------------------------------

TEST(PackageLineageRecord, CreateCurrentHashAndSetHashes) {
  // create takes base_hash from the remote's hash and latest_hash from its second argument; with
  // no commit current_hash gives r1, and once a commit exists it gives the commit's hash.
  PackageLineage p = PackageLineage::create(remote("a/b", "r1"), "l1");
  EXPECT_FALSE(p.commit);
  EXPECT_EQ(p.base_hash, "r1");
  EXPECT_EQ(p.latest_hash, "l1");
  EXPECT_TRUE(p.paths.empty());
  EXPECT_EQ(p.current_hash(), "r1");
  p.commit = CommitState{at("2024-01-01T00:00:00Z"), "c1", {}};
  EXPECT_EQ(p.current_hash(), "c1");

  const PackageLineage before = p;
  // set_hashes_from copies only the given remote's hash, into both base_hash and latest_hash; the
  // record's remote and commit stay as they were.
  p.set_hashes_from(remote("x/y", "n1"));
  EXPECT_EQ(p.latest_hash, "n1");
  EXPECT_EQ(p.base_hash, "n1");
  EXPECT_EQ(p.remote, before.remote);
  EXPECT_EQ(p.commit, before.commit);
}

struct UpstreamCase {
  const char* name;
  std::optional<std::string> commit;
  std::string remote_hash, base, latest;
  UpstreamState expected;
};

// The table fits one rule: the local hash is the commit's hash, or without a commit the remote's.
// It is Ahead when the local hash differs from base_hash, Behind when latest_hash does, and
// Diverged when both do; a commit equal to latest still diverges if base differs. Comparison is
// exact, so ABC and abc differ.
TEST(PackageLineageRecord, UpstreamState) {
  const std::vector<UpstreamCase> cases{
      {"all equal", std::nullopt, "h", "h", "h", UpstreamState::UpToDate},
      {"latest differs", std::nullopt, "h", "h", "l", UpstreamState::Behind},
      {"commit ahead", "c", "h", "h", "h", UpstreamState::Ahead},
      {"commit and latest differ", "c", "h", "h", "l", UpstreamState::Diverged},
      {"commit equals latest, base differs", "l", "h", "h", "l", UpstreamState::Diverged},
      {"commit equals base", "h", "x", "h", "h", UpstreamState::UpToDate},
      {"commit equals base, latest differs", "h", "x", "h", "l", UpstreamState::Behind},
      {"remote differs from base", std::nullopt, "r", "h", "h", UpstreamState::Ahead},
      {"letter case counts", std::nullopt, "ABC", "abc", "abc", UpstreamState::Ahead},
  };
  for (const auto& c : cases) {
    PackageLineage p = PackageLineage::create(remote("a/b", c.remote_hash), c.latest);
    p.base_hash = c.base;
    if (c.commit) p.commit = CommitState{UtcTime{}, *c.commit, {}};
    EXPECT_EQ(p.upstream_state(), c.expected) << c.name;
  }
  EXPECT_EQ(upstream_state_name(UpstreamState::UpToDate), "UpToDate");
  EXPECT_EQ(upstream_state_name(UpstreamState::Diverged), "Diverged");
  // Pins the enumerators' numeric values as well as their names.
  EXPECT_EQ(static_cast<int>(UpstreamState::Ahead), 2);
}

// The debug text nests each record under its type name, writes optional members as Some(...) or
// None, quotes strings and prints timestamps in the RFC 3339 form with the fraction in three-digit
// groups.
TEST(PackageLineageRecord, DebugForm) {
  PackageLineage p = PackageLineage::create(remote("a/b", "r"), "l");
  p.commit = CommitState{at("2024-01-01T00:00:00.5Z"), "c", {"p1"}};
  p.paths.emplace("d/f.csv", PathState{at("2024-01-02T03:04:05Z"), sha256(kE3)});
  EXPECT_EQ(p.debug(),
            "PackageLineage { commit: Some(CommitState { timestamp: 2024-01-01T00:00:00.500Z, hash: \"c\", "
            "prev_hashes: [\"p1\"] }), remote: ManifestUri { catalog: None, bucket: \"bkt\", namespace: "
            "Namespace { prefix: \"a\", name: \"b\" }, hash: \"r\" }, base_hash: \"r\", latest_hash: \"l\", "
            "paths: {\"d/f.csv\": PathState { timestamp: 2024-01-02T03:04:05Z, hash: " +
                sha256(kE3).debug() + " }} }");
}

// --- Writing -----------------------------------------------------------------------------------

TEST_F(LineageFile, SetHomeWithoutAFileWritesFourLines) {
  // With no file, set_home creates one holding an empty packages object and then the home, in the
  // pretty layout without a final newline.
  ASSERT_TRUE(set_home(disk, io, "/home/u/Zelto"));
  EXPECT_EQ(text(), "{\n  \"packages\": {},\n  \"home\": \"/home/u/Zelto\"\n}");
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->packages.empty());
  EXPECT_EQ(read->home, "/home/u/Zelto");
}

TEST_F(LineageFile, SetHomeMakesARelativeFolderAbsolute) {
  // A relative folder is resolved against the process's current folder at the time of the call and
  // stored absolute.
  ASSERT_TRUE(set_home(disk, io, "Zelto Packages"));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->home.is_absolute());
  EXPECT_EQ(read->home, std::filesystem::current_path() / "Zelto Packages");
}

TEST_F(LineageFile, WhatWeWriteReadsBackTheSame) {
  // The record covers the hard cases at once: a non-ASCII home and path key, a backslash in a key,
  // an IPv6 and a domain catalog, an empty latest_hash, a nine-digit fraction, a time near the top
  // of the range and a second multihash code.
  Host::Ipv6 v6;
  v6.pieces = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
  DomainLineage lineage;
  lineage.home = dir / "Zelto Packages é";
  PackageLineage one = PackageLineage::create(remote("acme/sales", kE3, Host(v6)), kD2);
  one.commit = CommitState{at("2024-02-29T23:59:59.999999999Z"), kD2, {kE3, "older"}};
  one.paths.emplace("data/ünïcode file.csv", PathState{at("1970-01-01T00:00:00Z"), sha256(kD2)});
  auto chunked = checksum::Multihash::from_hex("90ea0220" + kE3);
  ASSERT_TRUE(chunked);
  one.paths.emplace("data\\b.parquet", PathState{at("2262-01-01T00:00:00.001Z"), *chunked});
  PackageLineage two = PackageLineage::create(remote("acme/sales/eu", "h", Host::domain("c.example")), "");
  lineage.packages.emplace(one.remote.namespace_, one);
  lineage.packages.emplace(two.remote.namespace_, two);
  ASSERT_TRUE(write_domain_lineage(disk, io, lineage));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, lineage);
  // Written again, the text is the same.
  const std::string first = text();
  ASSERT_TRUE(write_domain_lineage(disk, io, *read));
  EXPECT_EQ(text(), first);
  // The IPv6 pieces 2001, db8, six zero pieces and 1 are written compressed and in brackets.
  EXPECT_NE(first.find("\"catalog\": \"[2001:db8::1]\""), std::string::npos);

  // A package's folder is the home joined with its namespace's prefix and name.
  auto [folder, package] = *read_package_lineage(disk, package_io("acme/sales"));
  EXPECT_EQ(folder, dir / "Zelto Packages é/acme/sales");
  EXPECT_EQ(package, one);
}

// Reading the fixture and writing it back must give the expected file byte for byte, which pins
// the member order, spacing and the written form of every time and hash.
TEST_F(LineageFile, AFixtureWithEveryMemberIsWrittenBackInTheFileForm) {
  put(fixture("full.json"));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(write_domain_lineage(disk, io, *read));
  EXPECT_EQ(text(), fixture("full.expected.json"));

  const PackageLineage& ab = read->packages.at(Namespace{"a", "b"});
  ASSERT_TRUE(ab.commit);
  EXPECT_EQ(ab.commit->timestamp, at("2024-03-06T08:00:00.250Z"));
  EXPECT_EQ(ab.commit->prev_hashes, (std::vector<std::string>{"p2", "p1"}));
  EXPECT_EQ(ab.remote.catalog, Host::domain("catalog.example.com"));
  // +02:00 read as the UTC instant two hours earlier; capital hex read as the same multihash.
  EXPECT_EQ(ab.paths.at("a/b").timestamp, at("2024-03-05T10:20:30.5Z"));
  EXPECT_EQ(ab.paths.at("a/b").hash.code(), checksum::kSha256ChunkedCode);
  // Compares only the nanoseconds within the second, so all nine fraction digits must survive
  // reading.
  EXPECT_EQ(ab.paths.at("z").timestamp.time_since_epoch().count() % 1'000'000'000, 123'456'700);
  EXPECT_EQ(read->home, "/home/user/Zelto Packages");
}

// Members left out of an entry read as absent or empty, and writing emits every member.
TEST_F(LineageFile, OptionalMembersReadAsAbsentAndAreWrittenInFull) {
  put(fixture("optional_absent.json"));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read) << read.error().message();
  const PackageLineage& q = read->packages.at(Namespace{"p", "q"});
  EXPECT_FALSE(q.commit);
  EXPECT_FALSE(q.remote.catalog);
  EXPECT_TRUE(q.paths.empty());
  EXPECT_EQ(q.latest_hash, "");
  EXPECT_FALSE(read->packages.at(Namespace{"p", "r"}).commit);
  EXPECT_TRUE(read->packages.at(Namespace{"p", "s"}).commit->prev_hashes.empty());
  ASSERT_TRUE(write_domain_lineage(disk, io, *read));
  EXPECT_EQ(text(), fixture("optional_absent.expected.json"));
}

// An entry or record may also be a JSON array of its member values in order; the length errors in
// parse_cases give the counts: five for PackageLineage, four for ManifestUri, three for
// CommitState and two for PathState.
TEST_F(LineageFile, RecordsGivenAsArraysOfTheirValues) {
  put(fixture("arrays.json"));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->home, "/h");
  const auto& y = read->packages.at(Namespace{"x", "y"});
  EXPECT_FALSE(y.commit);
  EXPECT_TRUE(y.paths.empty());
  const auto& z = read->packages.at(Namespace{"x", "z"});
  EXPECT_EQ(z.commit->prev_hashes, std::vector<std::string>{"p"});
  EXPECT_EQ(z.paths.at("f").hash, sha256(kE3));
  const auto& w = read->packages.at(Namespace{"x", "w"});
  EXPECT_TRUE(w.commit->prev_hashes.empty());
  EXPECT_EQ(w.remote.catalog, Host::domain("cat.example"));
  EXPECT_EQ(w.latest_hash, "l");
}

// When two keys name the same entry the later value wins, yet the path key keeps the text of its
// first occurrence.
TEST_F(LineageFile, KeysNamingTheSameEntryKeepTheLaterOne) {
  put(fixture("same_keys.json"));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->packages.size(), 1u);
  const PackageLineage& p = read->packages.begin()->second;
  EXPECT_EQ(p.remote.bucket, "second");
  ASSERT_EQ(p.paths.size(), 1u);
  EXPECT_EQ(p.paths.begin()->first.text(), "x/y");  // the key as first written
  EXPECT_EQ(p.paths.begin()->second.timestamp, at("2024-01-03T00:00:00Z"));
}

// Namespaces are ordered by prefix then name, and path keys component by component. So a/b and
// a/b/c come before a-b although '-' sorts below '/' as a byte, since the first component a is
// shorter than a-b; within one component bytes decide, putting a-b before a.b.
TEST_F(LineageFile, WritesPackagesAndPathsInTheirOrder) {
  DomainLineage lineage;
  lineage.home = "/h";
  PackageLineage p = PackageLineage::create(remote("a/b", "h"), "h");
  for (const char* key : {"b", "a-b", "a/b", "a/b/c", "a.b"}) {
    p.paths.emplace(key, PathState{at("2024-01-01T00:00:00Z"), sha256(kE3)});
  }
  lineage.packages.emplace(Namespace{"a-c", "d"}, p);
  lineage.packages.emplace(Namespace{"a", "b"}, p);
  lineage.packages.emplace(Namespace{"a", "b/c"}, p);
  // to_text lays out the lineage without any storage.
  const std::string written = *to_text(lineage);
  auto pos = [&](const std::string& needle) { return written.find(needle); };
  EXPECT_LT(pos("\"a/b\": {\n      \"commit\""), pos("\"a/b/c\": {\n      \"commit\""));
  EXPECT_LT(pos("\"a/b/c\": {\n      \"commit\""), pos("\"a-c/d\": {"));
  // The paths object of the first entry, cut where the next entry begins, so the finds below see
  // only that entry's path keys.
  const std::string paths = written.substr(pos("\"paths\""), pos("\"a/b/c\": {\n      \"commit\"") - pos("\"paths\""));
  EXPECT_LT(paths.find("\"a/b\""), paths.find("\"a/b/c\""));
  EXPECT_LT(paths.find("\"a/b/c\""), paths.find("\"a-b\""));
  EXPECT_LT(paths.find("\"a-b\""), paths.find("\"a.b\""));
  EXPECT_LT(paths.find("\"a.b\""), paths.find("\"b\""));
}

// Each fraction length keeps its own width, down to a single nanosecond, and keys and home are
// escaped as the JSON writer does; a home with drive letter and backslashes is written as given.
TEST(LineageText, TimestampFractionsAndStrings) {
  DomainLineage lineage;
  lineage.home = "C:\\Users\\u \"q\"\t/é";
  PackageLineage p = PackageLineage::create(remote("a/b", "h"), "h");
  const std::vector<std::pair<std::string, std::string>> times{
      {"s", "2024-01-01T00:00:00Z"},
      {"ms", "2024-01-01T00:00:00.500Z"},
      {"us", "2024-01-01T00:00:00.123456Z"},
      {"ns", "2024-01-01T00:00:00.123456700Z"},
      {"ctl", "2024-01-01T00:00:00.000000001Z"}};
  for (const auto& [key, time] : times) p.paths.emplace(key, PathState{at(time), sha256(kE3)});
  p.paths.emplace(std::string("\x01\x7f") + "/x\b\f\n\r", PathState{at("2024-01-01T00:00:00Z"), sha256(kE3)});
  lineage.packages.emplace(Namespace{"a", "b"}, p);
  const std::string written = *to_text(lineage);
  for (const auto& [key, time] : times) {
    EXPECT_NE(written.find("\"timestamp\": \"" + time + "\""), std::string::npos) << time;
  }
  EXPECT_NE(written.find("\"\\u0001\x7f/x\\b\\f\\n\\r\": {"), std::string::npos);
  EXPECT_NE(written.find("\"home\": \"C:\\\\Users\\\\u \\\"q\\\"\\t/é\""), std::string::npos);
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(written.back(), '}');
}

// A path key is checked on its own and fails with its own wording, naming a path instead of a
// string.
TEST(LineageText, APathKeyThatIsNotUtf8FailsTheWrite) {
  DomainLineage lineage;
  lineage.home = "/h";
  PackageLineage p = PackageLineage::create(remote("a/b", "h"), "h");
  p.paths.emplace(std::string("bad\xff"), PathState{UtcTime{}, sha256(kE3)});
  lineage.packages.emplace(Namespace{"a", "b"}, p);
  auto r = to_text(lineage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  EXPECT_EQ(r.error().message(), "JSON error: path contains invalid UTF-8 characters");
}

// The layout fails before any storage step, so the domain write makes no storage call at all; the
// package write fails the same way and the old text stays.
TEST_F(LineageFile, AFailedLayoutTouchesNothing) {
  put("{\"packages\": {}, \"home\": \"/old\"}");
  DomainLineage lineage;
  lineage.home = "/h";
  PackageLineage p = PackageLineage::create(remote("a/b", "h"), "h");
  p.paths.emplace(std::string("bad\xc3"), PathState{UtcTime{}, sha256(kE3)});
  lineage.packages.emplace(Namespace{"a", "b"}, p);
  FaultyStorage storage;
  auto r = write_domain_lineage(storage, io, lineage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  EXPECT_TRUE(storage.calls().empty());
  auto written = write_package_lineage(storage, package_io("a/b"), p);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Json);
  EXPECT_EQ(text(), "{\"packages\": {}, \"home\": \"/old\"}");
}

// Unlike a path key, a home that is not UTF-8 does not fail the layout: the byte \xe9 is replaced
// by U+FFFD, written as its three UTF-8 bytes.
TEST(LineageText, AHomeThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  DomainLineage lineage;
  lineage.home = std::string("/home/caf\xe9");
  EXPECT_EQ(*to_text(lineage), "{\n  \"packages\": {},\n  \"home\": \"/home/caf\xef\xbf\xbd\"\n}");
}

// --- Reading failures ----------------------------------------------------------------------------

const std::string kRemote = R"("remote": {"bucket": "b", "namespace": "a/b", "hash": "h"})";
// Puts the given entry under key a/b, followed by a valid home; the expected columns in
// parse_cases depend on this exact text, so any change here moves them.
std::string package_file(const std::string& entry) {
  return R"({"packages": {"a/b": )" + entry + R"(}, "home": "/h"})";
}
// Nests a path state under key f of an otherwise valid a/b entry.
std::string path_file(const std::string& path_state) {
  return package_file("{" + kRemote + R"(, "base_hash": "h", "latest_hash": "h", "paths": {"f": )" +
                      path_state + "}}");
}

struct ParseCase {
  std::string input;
  std::string reader_text;  // the JSON reader's text with its position
};

// Every text of the reading rules, with the position at which reading stopped.
const std::vector<ParseCase>& parse_cases() {
  // Columns count characters on the line, 0 meaning none read yet: the empty input fails at column
  // 0, and bytes before the opening brace fail at column 1. Errors from inner readers, such as the
  // hex, multihash, host and namespace ones, keep their own wording and get the position added.
  static const std::vector<ParseCase> cases{
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"home\": \"/h\"}", "expected value at line 1 column 1"},
      {"{\"home\": \"/h\"} x", "trailing characters at line 1 column 16"},
      {"{\"home\": \"/h\"}\n{}", "trailing characters at line 2 column 1"},
      {"5", "invalid type: integer `5`, expected struct DomainLineage at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct DomainLineage at line 1 column 3"},
      {"{\"home\": \"/a\", \"home\": \"/b\"}", "duplicate field `home` at line 1 column 21"},
      {"{\"home\": 1}", "invalid type: integer `1`, expected path string at line 1 column 10"},
      {"{\"packages\": 5}", "invalid type: integer `5`, expected a map at line 1 column 14"},
      {"{\"packages\": {\"ab\": {}}, \"home\": \"/h\"}",
       "Failed parse namespace Invalid namespace: Failed to parse namespace at line 1 column 18"},
      {package_file("\"x\""), "invalid type: string \"x\", expected struct PackageLineage at line 1 column 24"},
      {package_file("{}"), "missing field `remote` at line 1 column 23"},
      {package_file("{" + kRemote + "}"), "missing field `base_hash` at line 1 column 81"},
      {package_file("{" + kRemote + ", \"base_hash\": \"h\"}"), "missing field `latest_hash` at line 1 column 99"},
      {package_file("{" + kRemote + ", \"base_hash\": 1, \"latest_hash\": \"h\"}"),
       "invalid type: integer `1`, expected a string at line 1 column 96"},
      {package_file("[null, {\"bucket\": \"b\", \"namespace\": \"a/b\", \"hash\": \"h\"}, \"h\"]"),
       "invalid length 3, expected struct PackageLineage with 5 elements at line 1 column 82"},
      {package_file("{\"commit\": 5, " + kRemote + ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid type: integer `5`, expected struct CommitState at line 1 column 33"},
      {package_file("{\"commit\": [\"2024-01-01T00:00:00Z\"], " + kRemote +
                    ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid length 1, expected struct CommitState with 3 elements at line 1 column 56"},
      {package_file("{\"commit\": {\"hash\": \"c\"}, " + kRemote + ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "missing field `timestamp` at line 1 column 45"},
      {package_file("{\"commit\": {\"timestamp\": 5, \"hash\": \"c\"}, " + kRemote +
                    ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 47"},
      {package_file("{\"commit\": {\"timestamp\": \"nope\", \"hash\": \"c\"}, " + kRemote +
                    ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "input contains invalid characters at line 1 column 52"},
      {package_file("{\"commit\": {\"timestamp\": \"2024-01-01\", \"hash\": \"c\"}, " + kRemote +
                    ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "premature end of input at line 1 column 58"},
      {package_file("{\"commit\": {\"timestamp\": \"2024-01-01T00:00:00Z\", \"hash\": \"c\", \"prev_hashes\": [1]}, " +
                    kRemote + ", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid type: integer `1`, expected a string at line 1 column 100"},
      {package_file("{\"remote\": \"x\", \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid type: string \"x\", expected struct ManifestUri at line 1 column 35"},
      {package_file("{\"remote\": [null, \"b\", \"a/b\"], \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid length 3, expected struct ManifestUri with 4 elements at line 1 column 50"},
      {package_file("{\"remote\": {\"bucket\": \"b\", \"hash\": \"h\"}, \"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "missing field `namespace` at line 1 column 60"},
      {package_file("{\"remote\": {\"catalog\": \"\", \"bucket\": \"b\", \"namespace\": \"a/b\", \"hash\": \"h\"}, "
                    "\"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "Invalid host: empty host at line 1 column 46"},
      {package_file("{\"remote\": {\"bucket\": \"b\", \"namespace\": \"ab\", \"hash\": \"h\"}, "
                    "\"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "Failed parse namespace Invalid namespace: Failed to parse namespace at line 1 column 65"},
      {package_file("{\"remote\": {\"bucket\": \"b\", \"namespace\": 5, \"hash\": \"h\"}, "
                    "\"base_hash\": \"h\", \"latest_hash\": \"h\"}"),
       "invalid type: integer `5`, expected a string prefix and a string name divided with / at line 1 column 62"},
      {path_file("true"), "invalid type: boolean `true`, expected struct PathState at line 1 column 139"},
      {path_file("[\"2024-01-01T00:00:00Z\"]"),
       "invalid length 1, expected struct PathState with 2 elements at line 1 column 159"},
      {path_file("{\"timestamp\": \"2024-01-01T00:00:00Z\"}"), "missing field `hash` at line 1 column 172"},
      {path_file("{\"timestamp\": \"2024-01-01T00:00:00Z\", \"hash\": \"162\"}"),
       "Odd number of digits at line 1 column 186"},
      {path_file("{\"timestamp\": \"2024-01-01T00:00:00Z\", \"hash\": \"1620aa\"}"),
       "failed to fill whole buffer at line 1 column 189"},
      {path_file("{\"timestamp\": \"2024-01-01T00:00:00Z\", \"hash\": \"1601aabb\"}"),
       "Invalid multihash size 1. at line 1 column 191"},
      {path_file("{\"timestamp\": \"2024-01-01T00:00:00Z\", \"hash\": \"zz\"}"),
       "Invalid character 'z' at position 0 at line 1 column 185"},
      {path_file("{\"timestamp\": \"2024-01-01T00:00:00Z\", \"hash\": 5}"),
       "invalid type: integer `5`, expected a string at line 1 column 182"},
  };
  return cases;
}

// A file that cannot be parsed fails as LineageParse with the reader's text and no cause, after
// exactly one Error event under zelto_core::lineage listing the file's bytes in decimal: the input
// 5 is logged as [53].
TEST_F(LineageFile, EveryReadingFailureIsLineageParseAfterAnEvent) {
  for (const auto& c : parse_cases()) {
    SCOPED_TRACE(c.input);
    put(c.input);
    LogCapture log;
    auto r = read_domain_lineage(disk, io);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::LineageParse);
    EXPECT_EQ(r.error().message(), "Failed to parse lineage file: " + c.reader_text);
    EXPECT_EQ(r.error().source(), nullptr);  // LineageParse reports no cause
    const auto messages = log.messages("zelto_core::lineage");
    ASSERT_EQ(messages.size(), 1u);
    std::string bytes = "[";
    // Builds the expected byte list; the cast keeps bytes above 127 positive.
    for (std::size_t i = 0; i < c.input.size(); ++i) {
      bytes += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(c.input[i]));
    }
    EXPECT_EQ(messages[0], "Failed to parse `Vec<u8>` for `DomainLineage` in `" + bytes + "]`");
    EXPECT_TRUE(log.contains(log::Level::Error, "zelto_core::lineage", messages[0]));
  }
}

// An empty file lists no bytes at all.
TEST_F(LineageFile, TheEventOfAnEmptyFileEndsWithAnEmptyList) {
  put("");
  LogCapture log;
  ASSERT_FALSE(read_domain_lineage(disk, io));
  const auto messages = log.messages("zelto_core::lineage");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].ends_with("in `[]`"));
}

// set_home reads the file before changing it, so each malformed input fails it too, but as Json
// with the reader's error kept as its cause, with nothing logged and the file left untouched.
TEST_F(LineageFile, SetHomeOnAMalformedFileIsJsonAndLeavesItAsItIs) {
  for (const auto& c : parse_cases()) {
    SCOPED_TRACE(c.input);
    put(c.input);
    LogCapture log;
    auto r = set_home(disk, io, "/new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_EQ(r.error().message(), "JSON error: " + c.reader_text);
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_TRUE(log.messages("zelto_core::lineage").empty());
    EXPECT_EQ(text(), c.input);
  }
}

// A file that parses but has no usable home, including an empty object or array, is
// LineageMissingHome for every reader and logs nothing; set_home then repairs the file and keeps
// any package already in it.
TEST_F(LineageFile, AnEmptyOrRelativeHomeIsLineageMissingHomeUntilSetHome) {
  const std::string package = R"({"remote": {"bucket": "b", "namespace": "a/b", "hash": "h"}, "base_hash": "h", "latest_hash": "h"})";
  // A relative home would resolve against whatever folder the program runs in: it is no home.
  for (const std::string& input : {std::string("{}"), std::string("[]"), std::string(R"({"home": ""})"),
                                  R"({"packages": {"a/b": )" + package + "}}", std::string(R"({"home": "rel/home"})"),
                                  R"({"packages": {"a/b": )" + package + R"(}, "home": "./h"})"}) {
    SCOPED_TRACE(input);
    put(input);
    LogCapture log;
    auto r = read_domain_lineage(disk, io);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::LineageMissingHome);
    EXPECT_EQ(r.error().message(), "Domain lineage missing Home directory");
    EXPECT_TRUE(log.messages("zelto_core::lineage").empty());
    EXPECT_EQ(read_home(disk, io).error().kind(), ErrorKind::LineageMissingHome);
    EXPECT_EQ(read_package_lineage(disk, package_io("a/b")).error().kind(), ErrorKind::LineageMissingHome);

    ASSERT_TRUE(set_home(disk, io, "/home/new"));
    auto after = read_domain_lineage(disk, io);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->home, "/home/new");
    // Only the inputs holding the a/b entry keep one package after the repair.
    EXPECT_EQ(after->packages.size(), input.find("a/b") != std::string::npos ? 1u : 0u);
  }
}

// Without a file each read is LineageMissing, and a package write fails the same way instead of
// creating the file.
TEST_F(LineageFile, WithoutAFileEveryReadIsLineageMissing) {
  const std::string text = "Domain lineage missing, including missing Home directory";
  auto domain = read_domain_lineage(disk, io);
  ASSERT_FALSE(domain);
  EXPECT_EQ(domain.error().kind(), ErrorKind::LineageMissing);
  EXPECT_EQ(domain.error().message(), text);
  EXPECT_EQ(read_home(disk, io).error().kind(), ErrorKind::LineageMissing);
  EXPECT_EQ(read_package_lineage(disk, package_io("a/b")).error().kind(), ErrorKind::LineageMissing);
  auto written = write_package_lineage(disk, package_io("a/b"), PackageLineage::create(remote("a/b", "h"), "h"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::LineageMissing);
  EXPECT_FALSE(fs::exists(io.path));
}

// A folder where the file should be is reported as Io with the operating system's EISDIR, both on
// read and on set_home.
TEST_F(LineageFile, AFolderInPlaceOfTheFileIsIo) {
  fs::create_directories(io.path);
  for (auto r : {read_domain_lineage(disk, io).error(), set_home(disk, io, "/h").error()}) {
    EXPECT_EQ(r.kind(), ErrorKind::Io);
    EXPECT_EQ(r.os_error(), EISDIR);
  }
}

// An empty path has no parent folder to write into, and the message then ends with that empty
// path.
TEST(LineageWrite, APathWithoutParentIsMissingParentPath) {
  storage::DiskStorage disk;
  DomainLineage lineage;
  lineage.home = "/h";
  auto r = write_domain_lineage(disk, DomainLineageIo{""}, lineage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::MissingParentPath);
  EXPECT_EQ(r.error().message(), "Missing parent path error: ");
}

// --- Package entries and the home folder --------------------------------------------------------

TEST_F(LineageFile, PackageEntriesAreAddedReplacedAndReadAsCopies) {
  // write_package_lineage hands back the entry it wrote; reading returns a copy, so changing it
  // alters nothing until it is written again.
  ASSERT_TRUE(set_home(disk, io, dir / "home"));
  PackageLineage first = PackageLineage::create(remote("a/b", "h1"), "l1");
  auto added = write_package_lineage(disk, package_io("a/b"), first);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, first);

  auto [folder, read] = *read_package_lineage(disk, package_io("a/b"));
  EXPECT_EQ(folder, dir / "home/a/b");
  EXPECT_EQ(read, first);
  read.latest_hash = "changed";  // a copy: the file does not change
  EXPECT_EQ(read_package_lineage(disk, package_io("a/b"))->second.latest_hash, "l1");

  ASSERT_TRUE(write_package_lineage(disk, package_io("a/b"), read));
  // Writing a namespace that is not yet in the file adds it beside the existing entry.
  ASSERT_TRUE(write_package_lineage(disk, package_io("c/d"), first));
  auto all = read_domain_lineage(disk, io);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->packages.size(), 2u);
  EXPECT_EQ(all->packages.at(Namespace{"a", "b"}).latest_hash, "changed");

  // The not-installed error names the namespace as prefix/name, and lookup is exact, so A/b misses
  // a/b.
  auto missing = read_package_lineage(disk, package_io("x/y"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::PackageNotInstalled);
  EXPECT_EQ(missing.error().message(), "The given package is not installed: x/y");
  // Letter case counts.
  EXPECT_FALSE(read_package_lineage(disk, package_io("A/b")));
}

// A name of .. would put the package folder outside the home, so reading that entry is refused as
// a Namespace error rather than a parse error.
TEST_F(LineageFile, AnEntryWhoseNamespaceLeadsOutsideTheHomeIsRefused) {
  put(R"({"packages": {"a/..": {"remote": {"bucket": "b", "namespace": "a/..", "hash": "h"}, "base_hash": "h", "latest_hash": "h"}}, "home": "/h"})");
  auto r = read_package_lineage(disk, package_io("a/.."));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Namespace);
}

// Changing the home rewrites only the home member; every entry reads back unchanged.
TEST_F(LineageFile, SetHomeAgainKeepsEveryPackage) {
  put(fixture("full.json"));
  auto before = read_domain_lineage(disk, io);
  ASSERT_TRUE(before);
  ASSERT_TRUE(set_home(disk, io, "/elsewhere"));
  auto after = read_domain_lineage(disk, io);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->home, "/elsewhere");
  EXPECT_EQ(after->packages, before->packages);
}

// set_home checks the new home before any storage step and fails as Utf8, showing the path with
// the bad byte replaced.
TEST_F(LineageFile, SetHomeRefusesAPathThatIsNotUtf8) {
  put("{\"home\": \"/old\"}");
  FaultyStorage storage;
  auto r = set_home(storage, io, std::string("/home/caf\xe9"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Utf8);
  EXPECT_EQ(r.error().message(),
            "UTF-8 error: the home folder path is not valid UTF-8: /home/caf\xef\xbf\xbd");
  EXPECT_TRUE(storage.calls().empty());
  EXPECT_EQ(text(), "{\"home\": \"/old\"}");
}

// --- Fault injection: the file stays whole --------------------------------------------------------

TEST_F(LineageFile, TheFileStaysWholeWhenAStepOfTheWriteFails) {
  // Each operation that rewrites data.json is run once per write step, with that step failing on
  // the lineage file. Whichever step fails, the error is Io with EIO, exactly one fault was
  // injected, the file keeps its old text and nothing is left beside data.json and its lock.
  put(fixture("full.json"));
  const std::string old_text = text();
  const auto old_lineage = read_domain_lineage(disk, io);
  ASSERT_TRUE(old_lineage);
  using Operation = std::function<Result<void>(storage::LocalStorage&)>;
  // Five routes to a rewrite: adding an entry, changing the home, replacing the whole lineage, and
  // the domain and package update calls.
  const std::vector<std::pair<std::string, Operation>> operations{
      {"write_package_lineage",
       [&](storage::LocalStorage& s) -> Result<void> {
         auto r = write_package_lineage(s, package_io("n/ew"), PackageLineage::create(remote("n/ew", "h"), "h"));
         // Drops the returned entry so every operation has the same Result<void> type.
         if (!r) return fail(r.error());
         return {};
       }},
      {"set_home",
       [&](storage::LocalStorage& s) -> Result<void> {
         auto r = set_home(s, io, "/new/home");
         if (!r) return fail(r.error());
         return {};
       }},
      {"write_domain_lineage",
       [&](storage::LocalStorage& s) { return write_domain_lineage(s, io, DomainLineage{{}, "/x"}); }},
      {"DomainLineageIo::update",
       [&](storage::LocalStorage& s) {
         // Removes an entry the fixture holds, so a write that went through would show in the
         // text.
         return io.update(s, [](DomainLineage& l) -> Result<void> {
           l.packages.erase(Namespace{"a", "b"});
           return {};
         });
       }},
      {"PackageLineageIo::update",
       [&](storage::LocalStorage& s) -> Result<void> {
         auto r = package_io("a/b").update(s, [](PackageLineage& p) -> Result<void> {
           p.latest_hash = "new";
           return {};
         });
         if (!r) return fail(r.error());
         return {};
       }},
  };
  for (const auto& [name, operation] : operations) {
    // Each step of the write is failed in turn.
    for (Op step : {Op::CreateFile, Op::Write, Op::Sync, Op::Close, Op::Rename}) {
      SCOPED_TRACE(name + " with a failing " + std::string(storage::op_name(step)));
      FaultyStorage storage;
      // One failure of this step is asked for, tied to the lineage file's path; failures() below
      // confirms that exactly one occurred.
      storage.tear_failed_writes().fail_nth(step, 1, FaultyStorage::file(io.path));
      auto r = operation(storage);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Io);
      EXPECT_EQ(r.error().os_error(), EIO);
      EXPECT_EQ(storage.failures(), 1);
      EXPECT_EQ(text(), old_text);
      // The tree lists only the folder, the file and the lock file, so no partial file outlives
      // the failure.
      EXPECT_EQ(dir.tree(), (std::vector<std::string>{".zelto", ".zelto/data.json", ".zelto/data.json.lock"}));
      auto after = read_domain_lineage(disk, io);
      ASSERT_TRUE(after);
      // Reading with the plain disk storage must give the old lineage, not just the old text.
      EXPECT_EQ(*after, *old_lineage);
    }
  }
}

// With the first read failing no file is created, so the package write reads the current file
// before it creates anything.
TEST_F(LineageFile, AFailedReadWritesNothing) {
  put(fixture("full.json"));
  FaultyStorage storage;
  storage.fail_nth(Op::Read, 1);
  auto r = write_package_lineage(storage, package_io("a/b"), PackageLineage::create(remote("a/b", "h"), "h"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(storage.count(Op::CreateFile), 0);
  EXPECT_EQ(text(), fixture("full.json"));
}

// The change callback's own error is returned as it is, and the cleared map is never written.
TEST_F(LineageFile, AFailedChangeWritesNothing) {
  put(fixture("full.json"));
  FaultyStorage storage;
  auto r = io.update(storage, [](DomainLineage& l) -> Result<void> {
    l.packages.clear();
    return fail(Error::package_already_installed(Namespace{"a", "b"}));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::PackageAlreadyInstalled);
  EXPECT_EQ(storage.count(Op::CreateFile), 0);
  // Updating an entry that is absent is PackageNotInstalled, and the file still holds the fixture.
  auto missing = package_io("x/y").update(storage, [](PackageLineage&) -> Result<void> { return {}; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::PackageNotInstalled);
  EXPECT_EQ(text(), fixture("full.json"));
}

// --- The independent peer --------------------------------------------------------------------------

TEST_F(LineageFile, PythonReadsTheWrittenFileWithItsMembersInOrder) {
  // The rewritten fixture goes to a separate Python reader that prints every member's JSON path
  // and type in document order. The listing pins commit before remote, catalog first in remote,
  // home after packages, and null written for an absent commit or catalog.
  put(fixture("full.json"));
  auto read = read_domain_lineage(disk, io);
  ASSERT_TRUE(read);
  ASSERT_TRUE(write_domain_lineage(disk, io, *read));
  // Standard error is joined to the output so a failing peer's message shows in the assertion.
  const std::string command = "python3 " ZELTO_SOURCE_DIR "/tests/support/json_layout_peer.py --layout '" +
                              io.path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose returns the command's wait status, which is 0 only for a normal exit with code 0.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const std::string pkg = R"(["packages", "a/b", )";
  const std::string expected =
      R"(["packages"] object)" "\n"
      R"(["packages", "a/b"] object)" "\n" +
      pkg + R"("commit"] object)" "\n" +
      pkg + R"("commit", "timestamp"] string)" "\n" +
      pkg + R"("commit", "hash"] string)" "\n" +
      pkg + R"("commit", "prev_hashes"] array)" "\n" +
      pkg + R"("commit", "prev_hashes", 0] string)" "\n" +
      pkg + R"("commit", "prev_hashes", 1] string)" "\n" +
      pkg + R"("remote"] object)" "\n" +
      pkg + R"("remote", "catalog"] string)" "\n" +
      pkg + R"("remote", "bucket"] string)" "\n" +
      pkg + R"("remote", "namespace"] string)" "\n" +
      pkg + R"("remote", "hash"] string)" "\n" +
      pkg + R"("base_hash"] string)" "\n" +
      pkg + R"("latest_hash"] string)" "\n" +
      pkg + R"("paths"] object)" "\n" +
      pkg + R"("paths", "a/b"] object)" "\n" +
      pkg + R"("paths", "a/b", "timestamp"] string)" "\n" +
      pkg + R"("paths", "a/b", "hash"] string)" "\n" +
      pkg + R"("paths", "a/b/c"] object)" "\n" +
      pkg + R"("paths", "a/b/c", "timestamp"] string)" "\n" +
      pkg + R"("paths", "a/b/c", "hash"] string)" "\n" +
      pkg + R"("paths", "a-b"] object)" "\n" +
      pkg + R"("paths", "a-b", "timestamp"] string)" "\n" +
      pkg + R"("paths", "a-b", "hash"] string)" "\n" +
      pkg + R"("paths", "z"] object)" "\n" +
      pkg + R"("paths", "z", "timestamp"] string)" "\n" +
      pkg + R"("paths", "z", "hash"] string)" "\n"
      R"(["packages", "a-c/d"] object)" "\n"
      R"(["packages", "a-c/d", "commit"] null)" "\n"
      R"(["packages", "a-c/d", "remote"] object)" "\n"
      R"(["packages", "a-c/d", "remote", "catalog"] null)" "\n"
      R"(["packages", "a-c/d", "remote", "bucket"] string)" "\n"
      R"(["packages", "a-c/d", "remote", "namespace"] string)" "\n"
      R"(["packages", "a-c/d", "remote", "hash"] string)" "\n"
      R"(["packages", "a-c/d", "base_hash"] string)" "\n"
      R"(["packages", "a-c/d", "latest_hash"] string)" "\n"
      R"(["packages", "a-c/d", "paths"] object)" "\n"
      R"(["home"] string)" "\n";
  EXPECT_EQ(out, expected);
}

// --- Concurrency ---------------------------------------------------------------------------------

TEST_F(LineageFile, TwoThreadsUpdatingDifferentPackagesKeepBothEntries) {
  // Each round reads, changes and writes the whole file, so without the file lock one thread's
  // write could drop the other's entry; at the end both entries must hold their thousandth value.
  ASSERT_TRUE(set_home(disk, io, "/h"));
  constexpr int kRounds = 1000;
  auto worker = [&](std::string ns, bool through_update) {
    storage::DiskStorage storage;
    for (int i = 1; i <= kRounds; ++i) {
      PackageLineage p = PackageLineage::create(remote(ns, "h"), ns + "-" + std::to_string(i));
      // The first round must add the entry, since update fails on one that does not exist yet.
      if (through_update && i > 1) {
        auto r = package_io(ns).update(storage, [&](PackageLineage& current) -> Result<void> {
          current.latest_hash = p.latest_hash;
          return {};
        });
        // An ASSERT here ends only this worker's lambda, not the test.
        ASSERT_TRUE(r) << r.error().message();
      } else {
        auto r = write_package_lineage(storage, package_io(ns), p);
        ASSERT_TRUE(r) << r.error().message();
      }
    }
  };
  // One thread writes whole entries and the other updates in place, so both write paths compete
  // for the lock.
  std::thread a(worker, "one/pkg", false);
  std::thread b(worker, "two/pkg", true);
  a.join();
  b.join();
  auto final_state = read_domain_lineage(disk, io);
  ASSERT_TRUE(final_state);
  ASSERT_EQ(final_state->packages.size(), 2u);
  EXPECT_EQ(final_state->packages.at(Namespace{"one", "pkg"}).latest_hash, "one/pkg-1000");
  EXPECT_EQ(final_state->packages.at(Namespace{"two", "pkg"}).latest_hash, "two/pkg-1000");
  // Thousands of writes leave no stray file beside data.json and its lock.
  EXPECT_EQ(dir.tree(), (std::vector<std::string>{".zelto", ".zelto/data.json", ".zelto/data.json.lock"}));
}

// The lock is keyed by the file it guards, not by the text of its path, so a path with .. and .
// and a path relative to the current folder both wait on the same lock.
TEST(LineageLock, OneLockPerFileWhateverTheSpelling) {
  TempDir dir;
  storage::DiskStorage disk;
  // Each spelling must wait for the holder of dir/x/data.json; another file's lock is free.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directories(dir / "x");
  // Moving into x lets the bare name data.json reach the same file; the old folder is restored at
  // the end.
  std::filesystem::current_path(dir / "x");
  for (const std::filesystem::path& spelling : {dir / "x/../x/./data.json", std::filesystem::path("data.json")}) {
    SCOPED_TRACE(spelling.string());
    std::atomic<bool> other_taken{false};
    std::atomic<bool> same_taken{false};
    auto held = lock_file(disk, dir / "x/data.json");
    ASSERT_TRUE(held) << held.error().message();
    std::thread other([&] {
      // Its result is not checked: the thread finishing shows only that the call did not wait on
      // the held lock.
      auto lock = lock_file(disk, dir / "y/data.json");
      other_taken = true;
    });
    other.join();
    EXPECT_TRUE(other_taken);
    std::thread same([&] {
      auto lock = lock_file(disk, spelling);
      same_taken = true;
    });
    // A fixed pause gives the waiting thread time to take the lock if it were free.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(same_taken);  // waits for the holder
    // Releasing the lock must let the waiting thread through, so the join returns.
    held->unlock();
    same.join();
    EXPECT_TRUE(same_taken);
  }
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace zelto::lineage

namespace zelto::lineage {
namespace {

// A flow that read the package's entry at its start writes the entry it built only while the file
// still holds that revision: another command's commit, push, pull or download meanwhile refuses the
// write and leaves the file as it is; a status run's refresh of `latest_hash` does not.
TEST_F(LineageFile, AnEntryIsReplacedOnlyWhileItIsStillTheRevisionTheFlowBeganFrom) {
  // The entry the flow started from; each case puts a changed copy in the file, then tries to
  // write mine, which differs from began only by its commit.
  const PackageLineage began = [] {
    PackageLineage p = PackageLineage::create(remote("a/b", "r1"), "r1");
    // Hashes built from 64 repeated digits keep each case's path hash distinct.
    p.paths.emplace(manifest::LogicalPath("x.txt"), PathState{at("2024-01-01T00:00:00Z"), sha256(std::string(64, '1'))});
    return p;
  }();
  struct Case {
    std::string name;
    std::function<void(PackageLineage&)> meanwhile;
    // Whether the write goes through: changes to latest_hash and path time stamps still count as
    // the same revision, while the other cases do not.
    bool written;
  } cases[] = {
      {"nothing changed", [](PackageLineage&) {}, true},
      {"a status run refreshed latest and a time stamp",
       [](PackageLineage& p) {
         // The refresh touches only latest_hash and one path time stamp, both ignored by the
         // revision check.
         p.latest_hash = "r2";
         p.paths.begin()->second.timestamp = at("2025-01-01T00:00:00Z");
       },
       true},
      {"a commit", [](PackageLineage& p) { p.commit = CommitState{at("2025-01-01T00:00:00Z"), "c1", {}}; }, false},
      {"a pull", [](PackageLineage& p) { p.set_hashes_from(remote("a/b", "r2")); p.remote = remote("a/b", "r2"); }, false},
      {"a download",
       [](PackageLineage& p) {
         // A new path counts as a changed revision.
         p.paths.emplace(manifest::LogicalPath("y.txt"), PathState{at("2025-01-01T00:00:00Z"), sha256(std::string(64, '2'))});
       },
       false},
      {"an edited file committed and pushed",
       [](PackageLineage& p) { p.paths.begin()->second.hash = sha256(std::string(64, '3')); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageLineage current = began;
    c.meanwhile(current);
    // The domain record is built from its packages map and its home, in that order.
    ASSERT_TRUE(write_domain_lineage(disk, io, DomainLineage{{{*Namespace::parse("a/b"), current}}, "/home"}));
    const std::string before = text();
    PackageLineage mine = began;
    mine.commit = CommitState{at("2026-01-01T00:00:00Z"), "mine", {}};
    // The last argument names the flow, and it appears in the refusal's message.
    auto r = write_package_lineage_from(disk, package_io("a/b"), began, mine, "commit");
    if (c.written) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read_package_lineage(disk, package_io("a/b"))->second, mine);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Package);
      EXPECT_EQ(r.error().message(), "General error regarding package: the package changed while the commit was running");
      EXPECT_EQ(text(), before);
    }
  }
  // An entry missing from the file cannot be the revision the flow began from, and is reported as
  // not installed.
  auto gone = write_package_lineage_from(disk, package_io("n/one"), began, began, "commit");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::PackageNotInstalled);
}

// A write of data.json whose new file is in place but whose folder cannot be flushed: the plain
// write reports the failure, and the replacement tells the caller that the entry was written.
TEST_F(LineageFile, AFailedFlushAfterTheRenameIsToldApart) {
  const PackageLineage began = PackageLineage::create(remote("a/b", "r1"), "r1");
  ASSERT_TRUE(write_domain_lineage(disk, io, DomainLineage{{{*Namespace::parse("a/b"), began}}, "/home"}));
  PackageLineage next = began;
  next.latest_hash = "r2";
  FaultyStorage faulty;
  faulty.fail_nth(Op::SyncDir, 1);
  // The result is a success whose not_durable member keeps the EIO, and the plain disk already
  // reads the new entry.
  auto replaced = replace_package_lineage(faulty, package_io("a/b"), began, next, "pull");
  ASSERT_TRUE(replaced) << replaced.error().message();
  ASSERT_TRUE(replaced->not_durable);
  EXPECT_EQ(replaced->not_durable->os_error(), EIO);
  EXPECT_EQ(read_package_lineage(disk, package_io("a/b"))->second, next);

  // The same storage object is armed again for the plain write, which turns the same fault into an
  // error.
  faulty.fail_nth(Op::SyncDir, 1);
  next.latest_hash = "r3";
  auto plain = write_package_lineage(faulty, package_io("a/b"), next);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().os_error(), EIO);
}

// The lock of data.json holds against another process on the same data root (a second program
// window): a write waits while the other process holds it.
TEST_F(LineageFile, AnotherProcessHoldingTheLockHoldsUpAWrite) {
  ASSERT_TRUE(write_domain_lineage(disk, io, DomainLineage{{}, "/home"}));
  const fs::path taken = dir / "taken";
  // The child holds the lock and makes the marker file only once it has it, so the parent knows
  // the lock is taken before starting the writer.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    storage::DiskStorage own;
    auto held = lock_file(own, io.path);
    // _exit ends the child without running destructors or the test framework's exit handling; 2
    // marks a failed lock.
    if (!held) ::_exit(2);
    write_text(taken, "held");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::_exit(0);
  }
  while (!fs::exists(taken)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_TRUE(write_package_lineage(disk, package_io("a/b"), PackageLineage::create(remote("a/b", "r1"), "r1")));
    written = true;
  });
  // The writer must still be waiting after 150 ms, while the child holds the lock for 400 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(written) << "the write did not wait for the other process";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child exit other than 0 means it never held the lock, and the waiting check above would
  // prove nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  writer.join();
  EXPECT_TRUE(written);
}

// A lock file that this user cannot write (left by a run as another user) still locks: flock needs
// no write access, so a page's write of data.json goes on. Run as root, whom no mode stops, the
// writer is a child that has dropped to an unprivileged user owning the data root, while the lock
// file stays root's.
TEST_F(LineageFile, ALockFileThatTheUserCannotWriteStillLocksForAWrite) {
  ASSERT_TRUE(write_domain_lineage(disk, io, DomainLineage{{}, "/home"}));
  // The lock file is data.json with .lock appended, made read-only for everyone before the write.
  fs::path lock = io.path;
  lock += ".lock";
  write_text(lock, "");
  fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  constexpr uid_t kNobody = 65534;
  // Root passes every mode check, so in that case the data folder and file go to kNobody and the
  // write runs as that user, while the lock file stays root's.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    // The temporary folder is opened for reading and traversal so the unprivileged user can reach
    // .zelto.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(io.path.parent_path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(io.path.c_str(), kNobody, kNobody), 0);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups are dropped first and the user id last, because after setuid the process could no
    // longer change its group; 201 marks a failed drop.
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(201);
    storage::DiskStorage own;
    auto written = write_package_lineage(own, package_io("a/b"), PackageLineage::create(remote("a/b", "r1"), "r1"));
    // The exit code tells the parent the error number (every errno is below 200).
    ::_exit(written ? 0 : written.error().os_error() > 0 ? written.error().os_error() : 200);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed with errno " << WEXITSTATUS(status);
  // The parent reads back the entry the child wrote.
  auto read = read_package_lineage(disk, package_io("a/b"));
  EXPECT_TRUE(read) << (read ? "" : read.error().message());
  // The lock file is left as it was found.
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Under root the child ran as kNobody, so an unchanged owner shows the child did not recreate
  // the lock file.
  struct stat seen {};
  ASSERT_EQ(::stat(lock.c_str(), &seen), 0);
  EXPECT_EQ(seen.st_uid, ::geteuid());
}

}  // namespace
}  // namespace zelto::lineage
