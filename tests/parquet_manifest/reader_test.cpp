/*
 * Tests reading manifest Parquet files back into a manifest Table. Most cases build a file in
 * memory from the six manifest columns with Shape and write_columns, then read it through
 * read_bytes. Others build a real manifest on disk with build_manifest and read it through
 * DiskStorage, or through a FaultyStorage that fails or disturbs chosen calls. The file's first
 * row is read as the header and each later row as an entry. Failures are checked by error kind and
 * by exact message text, so any change to message wording breaks these expectations.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "faulty_storage.hpp"
#include "manifest_file.hpp"
#include "manifest_io/build.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "manifest_io/parquet_writer.hpp"
#include "json/write.hpp"
#include "support.hpp"

namespace zelto::manifest_io {
namespace {

using namespace testing;
using parquet::Column;
using parquet::ColumnSpec;
using zelto::manifest::Table;

// Reads from an in-memory source that holds the whole file, so no storage or file system takes
// part.
Result<Table> read_bytes(std::string bytes) {
  return read_parquet_manifest(std::make_unique<parquet::MemorySource>(std::move(bytes)));
}

// A manifest-shaped file of the given column texts, one entry per element after the header.
struct Shape {
  // Index 0 of each vector is the header row and later indices are entries. All six vectors must
  // keep the same length, since each becomes one column of the file.
  std::vector<std::string> names{".", "a"};
  std::vector<std::string> places{".", "p"};
  std::vector<std::uint64_t> sizes{0, 1};
  // The header's hash is two zero bytes. The entry's hash has code 0x16 and a 2-byte digest, which
  // MultihashDecoderMessages checks.
  std::vector<std::string> hashes{std::string("\0\0", 2), "\x16\x02\xaa\xbb"};
  std::vector<std::string> metas{"null", "null"};
  std::vector<std::string> infos{R"({"version":"v0"})", "{}"};

  // Writes the vectors in the manifest schema's column order: name, place, size, multihash,
  // meta.json, info.json.
  std::string file() const {
    return write_columns(manifest_parquet_schema(),
                         {strings(names), strings(places), ints(sizes), strings(hashes), strings(metas), strings(infos)});
  }
};

// With a single row, that row is the header, so the table has no entries but still carries the
// header's meta and info JSON.
TEST(ManifestReader, OnlyTheHeaderRowGivesAnEmptyTable) {
  Shape s;
  s.names = {"."};
  s.places = {"."};
  s.sizes = {0};
  s.hashes = {std::string("\0\0", 2)};
  s.metas = {R"({"u":1})"};
  s.infos = {R"({"message":null,"version":"v0"})"};
  auto t = read_bytes(s.file());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_TRUE(t->empty());
  // The info's explicit null member is kept in the header, not dropped.
  EXPECT_EQ(t->header().info, js(R"({"message":null,"version":"v0"})"));
  EXPECT_EQ(t->header().meta, js(R"({"u":1})"));
}

// The reader does not check the header's name: "not-a-dot" is taken as the header and never
// becomes an entry.
TEST(ManifestReader, HeaderIsTheFirstRowWhateverItsName) {
  Shape s;
  s.names = {"not-a-dot", "x"};
  auto t = read_bytes(s.file());
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->size(), 1u);
  EXPECT_TRUE(t->contains_record("x"));
  EXPECT_FALSE(t->contains_record("not-a-dot"));
}

// 3000 entries plus the header make 3001 file rows, which the writer spreads over row groups of at
// most 1024 rows each.
TEST(ManifestReader, ThreeThousandEntriesOverSeveralRowGroupsAndBatches) {
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  auto all = rows(3000);
  auto built = build_manifest(storage, root.path(), root / "d", header("big"), zelto::manifest::RowStream::from_rows(all));
  ASSERT_TRUE(built.has_value());
  auto t = zelto::testing::read_manifest_file(built->path);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->size(), 3000u);
  EXPECT_EQ(t->header().message(), "big");
  // Rows 1,025 and 2,049 of the file (entries 1,024 and 2,048) open later batches.
  for (std::size_t i : {0u, 1023u, 1024u, 2047u, 2048u, 2999u}) {
    // Indices 1023/1024 and 2047/2048 sit on either side of a border, and 0 and 2999 are the first
    // and last entries.
    auto r = t->get_record(all[i].name);
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(*r, all[i]) << i;
    EXPECT_EQ(r->place, all[i].place) << i;
  }
}

// Each case supplies the entry's meta.json and info.json texts. No expected_meta means the read
// row has no metadata. Cases with no expected info text must fail to read.
struct MetaCase {
  std::string meta;
  std::string info;
  std::optional<std::string> expected_meta;  // JSON text, none for absent
  std::string expected_info;
};

TEST(ManifestReader, MetadataTexts) {
  // A null meta, even with whitespace around it, reads as absent, while info keeps null as its
  // value. Worked examples: duplicate keys keep the last value at the first key's place; escapes
  // are resolved, except control characters, which stay escaped in lower case; 1.50 becomes 1.5,
  // 1E2 becomes 100.0, -0 becomes -0.0, and 1e+21 becomes 1e21.
  const std::vector<MetaCase> cases{
      {"null", "{}", std::nullopt, "{}"},
      {"  null \n", "{}", std::nullopt, "{}"},
      {"{}", "{}", "{}", "{}"},
      {R"({"b":1,"a":2})", R"({"z":0,"a":1})", R"({"b":1,"a":2})", R"({"z":0,"a":1})"},
      {"null", "null", std::nullopt, "null"},
      {"[1,2.0]", " 5 ", "[1,2.0]", "5"},
      // Texts in any other form than our compact writer's are written back in that form, never
      // copied as they were stored.
      {R"({"a": 1})", R"({ "z":0 })", R"({"a":1})", R"({"z":0})"},
      {R"({"a":1,"a":2})", R"({"k":"x","k":"y","j":0})", R"({"a":2})", R"({"k":"y","j":0})"},
      {R"(["\u0041","\/","\u001F","\u0009"])", R"({"t":"\u00e9"})", R"(["A","/","\u001f","\t"])",
       "{\"t\":\"\xc3\xa9\"}"},
      {"[1.50,1E2,1e2,-0,0.0,-0.0]", "[100.0,1e21,1e+21]", "[1.5,100.0,100.0,-0.0,0.0,-0.0]", "[100.0,1e21,1e21]"},
      {"[18446744073709551615,-9223372036854775808,00]", "[01]", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Shape s;
    // Only the entry row (index 1) gets the case's texts. The header keeps valid ones, so any
    // failure comes from the entry.
    s.metas = {"null", c.meta};
    s.infos = {R"({"version":"v0"})", c.info};
    auto t = read_bytes(s.file());
    if (c.expected_info.empty()) {
      // Leading zeros are no JSON at all.
      EXPECT_FALSE(t.has_value()) << c.meta;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.meta << ": " << t.error().message();
    // value() requires entry "a" to exist in every case that reads.
    auto r = t->get_record("a").value();
    EXPECT_EQ(r.meta.has_value(), c.expected_meta.has_value()) << c.meta;
    // What the writers hand on, and what the values themselves write.
    auto cols = rows_to_columns(zelto::manifest::RowBatch{r});
    ASSERT_TRUE(cols.has_value()) << c.meta;
    if (c.expected_meta) {
      EXPECT_EQ(json::to_compact(r.meta->value()).value(), *c.expected_meta);
      // Columns 4 and 5 are meta.json and info.json.
      EXPECT_EQ((*cols)[4].bytes_value(0), *c.expected_meta) << c.meta;
    }
    EXPECT_EQ(json::to_compact(r.info.value()).value(), c.expected_info);
    EXPECT_EQ((*cols)[5].bytes_value(0), c.expected_info) << c.info;
  }
}

// Names are normalised before they are keyed, so "a//b" replaces "a/b", and for each name the last
// row in the file wins. Four entry rows therefore give two entries.
TEST(ManifestReader, LaterDuplicatesWin) {
  Shape s;
  s.names = {".", "a/b", "c", "a//b", "c"};
  s.places = {".", "first", "c1", "second", "c2"};
  s.sizes = {0, 1, 2, 3, 4};
  // Each entry hash has code 0x16 and a one-byte digest. The header's hash is then set back to its
  // two zero bytes.
  s.hashes.assign(5, "\x16\x01\xaa");
  s.hashes[0] = std::string("\0\0", 2);
  s.metas.assign(5, "null");
  s.infos.assign(5, "{}");
  auto t = read_bytes(s.file());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->size(), 2u);
  EXPECT_EQ(t->get_record("a/b")->place, "second");
  EXPECT_EQ(t->get_record("a/b")->size, 3u);
  EXPECT_EQ(t->get_record("c")->place, "c2");
}

struct HashCase {
  std::string bytes;
  std::string error;  // empty: decodes
};

TEST(ManifestReader, MultihashDecoderMessages) {
  // The code and the digest length come first, as unsigned varints. Worked values: 0x96 0x00
  // spends a second byte on a zero continuation, so it is not minimal. 0x80 0x02 is 0 + 2×128 =
  // 256. Ten 0x80 bytes run past the longest allowed varint before its end.
  const std::vector<HashCase> cases{
      {"\x16\x02\xaa\xbb", ""},
      {"\x16\x02\xaa", "failed to fill whole buffer"},
      {"\x16\x01\xaa\xbb", "Invalid multihash size 1."},
      {std::string("\x96\x00\x01\xaa", 4), "encoding is not minimal"},
      {"", "unexpected end of file"},
      {"\x16", "unexpected end of file"},
      {"\x96", "unexpected end of file"},
      {std::string(10, '\x80') + "\x01", "input bytes exceed maximum"},
      {"\x16\x80\x02", "Invalid multihash size 256."},
  };
  for (const auto& c : cases) {
    Shape s;
    s.hashes = {std::string("\0\0", 2), c.bytes};
    auto t = read_bytes(s.file());
    if (c.error.empty()) {
      ASSERT_TRUE(t.has_value()) << t.error().message();
      auto r = t->get_record("a").value();
      EXPECT_EQ(r.hash.code(), 0x16u);
      EXPECT_EQ(r.hash.size(), 2u);
      continue;
    }
    ASSERT_FALSE(t.has_value()) << c.error;
    EXPECT_EQ(t.error().kind(), ErrorKind::Arrow);
    // Hash decoding faults surface as Arrow schema errors, with the decoder's own message at the
    // end.
    EXPECT_EQ(t.error().message(), "Arrow error: Schema error: " + c.error);
  }
}

// Column sets that differ from the writer's: order, extras, absences, other types.
struct ColumnsCase {
  const char* what;
  std::vector<ColumnSpec> specs;
  std::vector<Column> columns;
  std::string error;  // empty: reads with one entry "a"
};

TEST(ManifestReader, ColumnsByNameAndType) {
  // Each lambda makes a fresh column, so a case can place them in any order. Every case that
  // succeeds must read entry "a" with size 9.
  auto name = [] { return strings({".", "a"}); };
  auto place = [] { return strings({".", "p"}); };
  auto size = [] { return ints({0, 9}); };
  // The literal is split so that 'a' is a separate character and not part of the \x01 hex escape.
  auto hash = [] { return strings({std::string("\0\0", 2), "\x16\x01" "a"}); };  // UTF-8 too
  auto meta = [] { return strings({"null", "null"}); };
  auto info = [] { return strings({"{}", "{}"}); };
  using S = ColumnSpec;
  ColumnSpec name_binary = S::binary("name");
  ColumnSpec hash_utf8 = S::utf8("multihash");
  ColumnSpec extra = S::int64("extra");
  // Columns are looked up by name. Reordering, an extra column and optional repetition are
  // accepted. A signed size, a binary name and a string multihash are refused as invalid. Where
  // several columns are wrong, the messages show info.json reported before meta.json, and a
  // missing name before the other type of place.
  const std::vector<ColumnsCase> cases{
      {"reordered",
       {S::utf8("info.json"), S::binary("multihash"), S::utf8("meta.json"), S::uint64("size"), S::utf8("place"), S::utf8("name")},
       {info(), hash(), meta(), size(), place(), name()},
       ""},
      {"extra column",
       {S::utf8("name"), extra, S::utf8("place"), S::uint64("size"), S::binary("multihash"), S::utf8("meta.json"), S::utf8("info.json")},
       {name(), ints({1, 2}), place(), size(), hash(), meta(), info()},
       ""},
      {"nullable columns",
       {S::utf8("name", parquet::Repetition::Optional), S::utf8("place", parquet::Repetition::Optional),
        S::uint64("size", parquet::Repetition::Optional), S::binary("multihash", parquet::Repetition::Optional),
        S::utf8("meta.json", parquet::Repetition::Optional), S::utf8("info.json", parquet::Repetition::Optional)},
       {name(), place(), size(), hash(), meta(), info()},
       ""},
      {"signed size",
       {S::utf8("name"), S::utf8("place"), S::int64("size"), S::binary("multihash"), S::utf8("meta.json"), S::utf8("info.json")},
       {name(), place(), size(), hash(), meta(), info()},
       "invalid 'size'"},
      {"no info.json and no meta.json",
       {S::utf8("name"), S::utf8("place"), S::uint64("size"), S::binary("multihash")},
       {name(), place(), size(), hash()},
       "missing 'info.json'"},
      {"no meta.json", {S::utf8("name"), S::utf8("place"), S::uint64("size"), S::binary("multihash"), S::utf8("info.json")},
       {name(), place(), size(), hash(), info()}, "missing 'meta.json'"},
      {"no name, place of another type",
       {S::binary("place"), S::uint64("size"), S::binary("multihash"), S::utf8("meta.json"), S::utf8("info.json")},
       {place(), size(), hash(), meta(), info()},
       "missing 'name'"},
      {"name as binary", {name_binary, S::utf8("place"), S::uint64("size"), S::binary("multihash"), S::utf8("meta.json"), S::utf8("info.json")},
       {name(), place(), size(), hash(), meta(), info()}, "invalid 'name'"},
      {"multihash as string", {S::utf8("name"), S::utf8("place"), S::uint64("size"), hash_utf8, S::utf8("meta.json"), S::utf8("info.json")},
       {name(), place(), size(), hash(), meta(), info()}, "invalid 'multihash'"},
  };
  for (const auto& c : cases) {
    // Each case writes its own specs, not the manifest schema.
    auto t = read_bytes(write_columns(c.specs, c.columns));
    if (c.error.empty()) {
      ASSERT_TRUE(t.has_value()) << c.what << ": " << t.error().message();
      EXPECT_EQ(t->size(), 1u) << c.what;
      EXPECT_EQ(t->get_record("a")->size, 9u) << c.what;
      continue;
    }
    ASSERT_FALSE(t.has_value()) << c.what;
    EXPECT_EQ(t.error().kind(), ErrorKind::Arrow) << c.what;
    EXPECT_EQ(t.error().message(), "Arrow error: Schema error: " + c.error) << c.what;
  }
}

TEST(ManifestReader, FailuresOfTheFileAndItsTexts) {
  zelto::testing::TempDir root;
  // No file at all: Io, the system's error.
  auto missing = zelto::testing::read_manifest_file(root / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  // Not Parquet.
  zelto::testing::write_text(root / "text", "hello, this is not parquet");
  auto text = zelto::testing::read_manifest_file(root / "text");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), ErrorKind::Parquet);
  // A schema but no rows.
  auto empty = read_bytes(write_columns(manifest_parquet_schema(), {strings({}), strings({}), ints({}), strings({}), strings({}), strings({})}));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Arrow error: Schema error: missing header row");
  // A meta.json text that is not JSON: the JSON reader's message with its position.
  Shape bad_meta;
  // An empty meta.json text fails at the very start of the JSON, which is column 0.
  bad_meta.metas = {"null", ""};
  auto meta = read_bytes(bad_meta.file());
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(meta.error().message(), "Arrow error: Schema error: EOF while parsing a value at line 1 column 0");
  Shape bad_info;
  bad_info.infos = {"{\"version\":\"v0\"}", "{\"a\":1}\n x"};
  auto info = read_bytes(bad_info.file());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), "Arrow error: Schema error: trailing characters at line 2 column 2");
  // Text that is not UTF-8 in a string column, whichever column holds it: a byte that is never
  // UTF-8, a character cut short at a value's end, and a value that is only the rest of the
  // character its neighbour started (together they are UTF-8, apart neither is).
  const std::vector<std::pair<const char*, std::function<void(Shape&)>>> not_utf8{
      {"byte 0xff in a name", [](Shape& s) { s.names = {".", "\xff"}; }},
      {"a cut character ending a place", [](Shape& s) { s.places = {".", "p\xc3"}; }},
      {"the rest of a character starting an info",
       [](Shape& s) { s.infos = {R"({"version":"v0"})", "\xa9{}"}; }},
      {"a character split between two names", [](Shape& s) {
         // The split literal keeps "b" out of the \xa9 hex escape. The third row needs one more
         // value in every other column, hence the added sizes and pushes.
         s.names = {".", "a\xc3", "\xa9" "b"};
         s.places = {".", "p", "q"};
         s.sizes = {0, 1, 2};
         s.hashes.push_back(s.hashes.back());
         s.metas.push_back("null");
         s.infos.push_back("{}");
       }},
  };
  for (const auto& [what, change] : not_utf8) {
    Shape bad_utf8;
    // Each change is applied to a fresh Shape, so only one column is ever malformed.
    change(bad_utf8);
    auto utf8 = read_bytes(bad_utf8.file());
    ASSERT_FALSE(utf8.has_value()) << what;
    EXPECT_EQ(utf8.error().kind(), ErrorKind::Parquet) << what;
    EXPECT_EQ(utf8.error().message(), "Parquet error: encountered non UTF-8 data") << what;
  }
  // Several characters over several rows, each whole in its own value, read.
  Shape utf8;
  // Two-, three- and four-byte UTF-8 characters, each whole within one value, spread over the name
  // and info columns.
  utf8.names = {".", "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5"};
  utf8.infos = {R"({"version":"v0"})", "{\"k\":\"\xf0\x9f\x98\x80\"}"};
  auto good = read_bytes(utf8.file());
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_EQ(good->size(), 1u);
}

// Every read of a manifest file is made through the storage: failing each one in turn (footer,
// metadata, every column chunk) fails the read with the file's error as `Parquet` "External", and
// never gives a table. The run that fails nothing reads the whole manifest back.
TEST(ManifestReader, AReadFailureAtAnyPointOfTheFileFailsTheRead) {
  zelto::testing::TempDir root;
  storage::DiskStorage disk;
  auto all = rows(1500);  // two row groups
  auto built = build_manifest(disk, root.path(), root / "d", header("faults"), zelto::manifest::RowStream::from_rows(all));
  ASSERT_TRUE(built.has_value());
  // Ends as the number of reads one full read makes. 1500 entries plus the header are 1501 rows,
  // split 1024 + 477 into two row groups.
  int reads_of_a_run = 0;
  // Each run fails only the nth read. Once n exceeds the reads a whole read needs, nothing fails
  // and the run succeeds, so n - 1 is that count. The cap of 100 stops the loop if reads never run
  // out.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing read " + std::to_string(n));
    zelto::testing::FaultyStorage faulty;
    faulty.fail_nth(storage::Op::Read, n);
    // This overload reads by path through the given storage, so every open and read passes through
    // the fault injection.
    auto t = read_parquet_manifest(faulty, built->path);
    if (faulty.failures() == 0) {
      ASSERT_TRUE(t.has_value()) << t.error().message();
      EXPECT_EQ(t->size(), all.size());
      EXPECT_EQ(t->header().message(), "faults");
      reads_of_a_run = n - 1;
      break;
    }
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind(), ErrorKind::Parquet);
    EXPECT_EQ(t.error().message(), "Parquet error: External: Input/output error (os error 5)");
    ASSERT_LT(n, 100) << "runaway";
  }
  // The footer's length, the footer, and at least one read per column chunk.
  EXPECT_GE(reads_of_a_run, 2 + 2 * 6);

  // Failing to open it is the system's error itself.
  zelto::testing::FaultyStorage unopenable;
  // The injected failure carries EACCES, which comes back unchanged as an Io error.
  unopenable.fail_nth(storage::Op::OpenFile, 1, {}, Error::io_errno(EACCES));
  auto refused = read_parquet_manifest(unopenable, built->path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
  EXPECT_EQ(refused.error().os_error(), EACCES);
}

// A file cut short after it was opened (another program rewriting it) fails the read instead of
// giving the rows that were still there.
TEST(ManifestReader, AFileCutShortWhileItIsReadFailsTheRead) {
  zelto::testing::TempDir root;
  storage::DiskStorage disk;
  auto built = build_manifest(disk, root.path(), root / "d", header("cut"), zelto::manifest::RowStream::from_rows(rows(10)));
  ASSERT_TRUE(built.has_value());
  zelto::testing::FaultyStorage storage;
  bool cut = false;
  // On the first Read call only, the hook cuts the file to 4 bytes, so later reads find far less
  // data than the opened file held.
  storage.on_call([&](storage::Op op, const std::filesystem::path&) {
    if (op == storage::Op::Read && !cut) {
      cut = true;
      // An ASSERT inside the lambda only returns from the lambda, so the test checks cut again
      // afterwards.
      ASSERT_EQ(::truncate(built->path.c_str(), 4), 0);
    }
  });
  auto t = read_parquet_manifest(storage, built->path);
  ASSERT_TRUE(cut);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind(), ErrorKind::Parquet);
  EXPECT_EQ(t.error().message(), "Parquet error: the file ended early");
}

TEST(ManifestReader, LzoChunksAreRefusedWithParquet) {
  Shape s;
  // Only the footer changes: every column chunk now claims LZO, while its bytes stay as they were
  // written.
  auto lzo = with_footer(s.file(), [](parquet::FileMetaData& m) {
    for (auto& g : m.row_groups) {
      for (auto& c : g.columns) c.meta_data->codec = parquet::Codec::Lzo;
    }
  });
  auto t = read_bytes(lzo);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind(), ErrorKind::Parquet);
  // Only checks that the message mentions LZO, not its full wording.
  EXPECT_NE(t.error().message().find("LZO"), std::string::npos) << t.error().message();
}

TEST(ManifestReader, LargeOrWideHintsMakeColumnsInvalid) {
  // An "ARROW:schema" naming LargeUtf8 turns "name" into 64-bit offsets, which the reader refuses.
  auto schema = manifest_arrow_schema();
  schema.fields[0].type = parquet::arrow::DataType::of(parquet::arrow::DataType::Id::LargeUtf8);
  parquet::WriterOptions options;
  options.key_value_metadata.push_back({"ARROW:schema", parquet::arrow::encode_schema_base64(schema)});
  Shape s;
  // The columns are the ones Shape would write; only the options add the ARROW:schema key-value
  // entry.
  auto bytes = write_columns(manifest_parquet_schema(),
                             {strings(s.names), strings(s.places), ints(s.sizes), strings(s.hashes), strings(s.metas), strings(s.infos)},
                             options);
  auto t = read_bytes(bytes);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "Arrow error: Schema error: invalid 'name'");
}

}  // namespace
}  // namespace zelto::manifest_io
