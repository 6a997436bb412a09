/*
 * Tests the manifest writer and build_manifest. The checks cover the Parquet layout produced
 * (schema, codec, ARROW:schema entry, row-group sizes, column values), the naming of the finished
 * file by its top hash, and cleanup after failures. Files are built in TempDirs through
 * DiskStorage, or through a FaultyStorage that fails a chosen call. They are then opened with the
 * plain parquet::FileReader or read back as a manifest Table. The build helper splits rows into
 * batches of chosen sizes, so tests can check that batching never changes the file.
 */
#include <gtest/gtest.h>

#include "manifest_file.hpp"
#include "faulty_storage.hpp"
#include "manifest_io/build.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "manifest_io/parquet_writer.hpp"
#include "parquet/reader.hpp"
#include "log_capture.hpp"
#include "manifest/top_hash.hpp"
#include "support.hpp"

namespace zelto::manifest_io {
namespace {

using namespace testing;
using zelto::manifest::Row;
using zelto::manifest::RowBatch;
using zelto::manifest::RowStream;

// Builds a manifest with the rows split into batches of the given sizes.
BuiltManifest build(storage::LocalStorage& storage, const zelto::testing::TempDir& root, const std::vector<Row>& all,
                    std::vector<std::size_t> batch_sizes = {}) {
  // No sizes means one batch of all rows. Sizes that run past the end give short or empty batches,
  // because i is also bounded by all.size().
  if (batch_sizes.empty()) batch_sizes.push_back(all.size());
  std::vector<RowBatch> batches;
  std::size_t pos = 0;
  for (auto n : batch_sizes) {
    RowBatch b;
    for (std::size_t i = pos; i < pos + n && i < all.size(); ++i) b.push_back(all[i]);
    pos += n;
    batches.push_back(std::move(b));
  }
  // The destination is fixed, so two builds in one root write into the same folder.
  auto built = build_manifest(storage, root.path(), root / ".zelto/packages/bucket", header(), RowStream::from_batches(std::move(batches)));
  EXPECT_TRUE(built.has_value()) << built.error().message();
  // On failure an empty BuiltManifest is returned, so the test goes on after recording the
  // failure.
  return built.value_or(BuiltManifest{});
}

std::unique_ptr<parquet::FileReader> open(const std::filesystem::path& path) {
  storage::DiskStorage storage;
  // Opens through the plain Parquet reader, bypassing the manifest reader's column checks.
  auto source = parquet::FileSource::open(storage, path);
  EXPECT_TRUE(source.has_value());
  auto file = parquet::FileReader::open(std::move(*source));
  EXPECT_TRUE(file.has_value()) << file.error().message();
  return std::move(*file);
}

std::vector<std::int64_t> row_group_sizes(parquet::FileReader& file) {
  std::vector<std::int64_t> out;
  for (const auto& g : file.metadata().row_groups) out.push_back(g.num_rows);
  return out;
}

TEST(ManifestWriter, SchemaCodecRootAndArrowEntry) {
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  auto built = build(storage, root, rows(3));
  auto file = open(built.path);
  EXPECT_EQ(file->schema().root_name(), "arrow_schema");
  const auto& cols = file->schema().columns();
  ASSERT_EQ(cols.size(), 6u);
  std::vector<std::string> names;
  for (const auto& c : cols) {
    names.push_back(c.name());
    EXPECT_EQ(c.repetition, parquet::Repetition::Required) << c.name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"name", "place", "size", "multihash", "meta.json", "info.json"}));
  std::vector<parquet::ColumnarType> types;
  for (const auto& f : file->schema().fields()) types.push_back(f.type);
  using T = parquet::ColumnarType;
  EXPECT_EQ(types, (std::vector<T>{T::Utf8, T::Utf8, T::UInt64, T::Binary, T::Utf8, T::Utf8}));
  for (const auto& g : file->metadata().row_groups) {
    for (const auto& c : g.columns) EXPECT_EQ(c.meta_data->codec, parquet::Codec::Snappy);
  }
  // The single key-value entry holds the Arrow schema, whose six fields must match the Parquet
  // names and all be non-nullable.
  ASSERT_EQ(file->metadata().key_value_metadata.size(), 1u);
  EXPECT_EQ(file->metadata().key_value_metadata[0].key, "ARROW:schema");
  ASSERT_TRUE(file->arrow_schema().has_value());
  const auto& fields = file->arrow_schema()->fields;
  ASSERT_EQ(fields.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(fields[i].name, names[i]);
    EXPECT_FALSE(fields[i].nullable);
  }
  EXPECT_EQ(fields[2].type, parquet::arrow::DataType::integer(64, false));
  EXPECT_EQ(fields[3].type.id, parquet::arrow::DataType::Id::Binary);
  // created_by is the codec's own constant.
  EXPECT_EQ(file->metadata().created_by.value_or(""), parquet::kCreatedBy);
}

struct GroupCase {
  std::size_t rows;
  std::vector<std::size_t> batches;
  std::vector<std::int64_t> groups;
};

TEST(ManifestWriter, RowGroupsHoldAtMost1024RowsWhateverTheBatches) {
  // Each row count gets one header row added. 0 rows give one group of 1, 1023 give a full 1024,
  // and 1024 give 1024 + 1. 3000 give 3001 = 1024 + 1024 + 953. Batch sizes, even ones that cross
  // group borders, never change the groups.
  const std::vector<GroupCase> cases{
      {0, {}, {1}},
      {1023, {}, {1024}},
      {1023, {1, 1, 1021}, {1024}},
      {1024, {}, {1024, 1}},
      {1024, {512, 512}, {1024, 1}},
      {3000, {}, {1024, 1024, 953}},
      {3000, {1, 2047, 952}, {1024, 1024, 953}},
      {3000, {1000, 1000, 1000}, {1024, 1024, 953}},
  };
  storage::DiskStorage storage;
  for (const auto& c : cases) {
    zelto::testing::TempDir root;
    auto built = build(storage, root, rows(c.rows), c.batches);
    auto file = open(built.path);
    EXPECT_EQ(row_group_sizes(*file), c.groups) << c.rows << " rows";
  }
}

TEST(ManifestWriter, ColumnValuesOfHeaderAndRows) {
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  std::vector<Row> all;
  Row plain = row("a.txt", 5, 1);  // no user metadata
  all.push_back(plain);
  Row chunked = row("b.txt", 6, 2);
  // A chunked-SHA-256 code with a 32-byte digest; the longer code makes its stored multihash 36
  // bytes, against 34 for the plain code.
  std::vector<std::uint8_t> digest(32, 0xab);
  chunked.hash = checksum::Multihash::wrap(checksum::kSha256ChunkedCode, digest).value();
  // An explicit JSON null meta is later checked to be stored as the same "null" text as no meta.
  chunked.meta = js("null");
  all.push_back(chunked);
  Row with_meta = row("c.txt", 7, 3);
  with_meta.meta = js(R"({"b":1,"a":2.0})");
  all.push_back(with_meta);
  auto h = header();
  h.meta = js(R"({"k":"v"})");
  auto built = build_manifest(storage, root.path(), root / "dest", h, RowStream::from_rows(all)).value();
  auto file = open(built.path);
  auto cols = parquet::read_all(*file).value();
  // Four rows: the header and three entries.
  ASSERT_EQ(cols[0].size(), 4u);
  // The header row.
  EXPECT_EQ(cols[0].bytes_value(0), ".");
  EXPECT_EQ(cols[1].bytes_value(0), ".");
  EXPECT_EQ(cols[2].uint_value(0), 0u);
  // The header row has "." for name and place, size 0, and a two-byte all-zero hash.
  EXPECT_EQ(cols[3].bytes_value(0), std::string("\0\0", 2));
  EXPECT_EQ(cols[4].bytes_value(0), R"({"k":"v"})");
  EXPECT_EQ(cols[5].bytes_value(0), R"({"message":"m","version":"v0","workflow":null})");
  // Rows in path order, metadata compact and in stored order.
  EXPECT_EQ(cols[0].bytes_value(1), "a.txt");
  EXPECT_EQ(cols[1].bytes_value(1), plain.place);
  EXPECT_EQ(cols[2].uint_value(1), 5u);
  // 34 bytes are a 2-byte prefix (the code byte, then the length 0x20 = 32) followed by the
  // 32-byte digest.
  EXPECT_EQ(cols[3].bytes_value(1).size(), 34u);
  EXPECT_EQ(cols[3].bytes_value(1).substr(0, 2), "\x16\x20");
  EXPECT_EQ(cols[4].bytes_value(1), "null") << "no user metadata";
  EXPECT_EQ(cols[5].bytes_value(1), R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(cols[3].bytes_value(2).size(), 36u);
  // 36 bytes: the longer code takes three bytes before the same 0x20 length byte.
  EXPECT_EQ(cols[3].bytes_value(2).substr(0, 4), "\x90\xea\x02\x20");
  EXPECT_EQ(cols[4].bytes_value(2), "null") << "user metadata that is JSON null";
  // Key order and the 2.0 float form are kept as given, not sorted or shortened.
  EXPECT_EQ(cols[4].bytes_value(3), R"({"b":1,"a":2.0})");
}

TEST(BuildManifest, NamesTheFileByItsTopHashAndCleansUp) {
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  zelto::testing::LogCapture logs;
  auto all = rows(10);
  auto built = build(storage, root, all);
  zelto::manifest::Table table(header(), all);
  // The expected name is the top hash of a Table made from the same header and rows.
  auto expected = zelto::manifest::top_hash(table).value();
  EXPECT_EQ(built.top_hash, expected);
  EXPECT_EQ(built.path, root / ".zelto/packages/bucket" / expected);
  EXPECT_TRUE(std::filesystem::exists(built.path));
  // Nothing but the destination tree is left in the data root.
  EXPECT_EQ(root.tree(), (std::vector<std::string>{".zelto", ".zelto/packages", ".zelto/packages/bucket",
                                                   ".zelto/packages/bucket/" + expected}));
  // Exactly one log line names the temporary file: the data root's ".tmp" plus six more
  // characters, then /manifest.pq.
  auto messages = logs.messages("zelto_core::io::manifest");
  ASSERT_EQ(messages.size(), 1u);
  const std::string prefix = "Temp path for creating manifest \"" + root.path().string() + "/.tmp";
  EXPECT_EQ(messages[0].rfind(prefix, 0), 0u) << messages[0];
  EXPECT_TRUE(messages[0].ends_with("/manifest.pq\"")) << messages[0];
  EXPECT_EQ(messages[0].size(), prefix.size() + 6 + std::string("/manifest.pq\"").size());
  // The file reads back as the table it was built from.
  auto back = zelto::testing::read_manifest_file(built.path);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, table);
}

TEST(BuildManifest, ReplacesAnExistingFileOfTheSameName) {
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  auto first = build(storage, root, rows(2));
  // Overwrites the built file with text that is not a manifest. The same rows build to the same
  // name, so the second build must replace it.
  zelto::testing::write_text(first.path, "stale");
  auto second = build(storage, root, rows(2));
  EXPECT_EQ(second.path, first.path);
  EXPECT_TRUE(zelto::testing::read_manifest_file(second.path).has_value());
}

struct FailureCase {
  const char* what;
  std::function<void(zelto::testing::FaultyStorage&)> arrange;
  std::function<RowStream()> stream;
  zelto::manifest::Header header;
  ErrorKind kind;
  std::string message;  // empty: not checked
};

TEST(BuildManifest, AnyFailureLeavesNothingBehind) {
  using Op = zelto::testing::FaultyStorage::Op;
  auto good = [] { return RowStream::from_rows(rows(5)); };
  auto no_version = header();
  // Removing version makes the header fail as ManifestHeader.
  no_version.info.erase("version");
  // fail_nth(op, n) fails the nth call of that op. An empty message means only the error kind is
  // checked.
  const std::vector<FailureCase> cases{
      {"failure in the row stream", {},
       [] {
         RowBatch b;
         b.push_back(row("a"));
         b.push_back(std::unexpected(Error::text(ErrorKind::Commit, "boom")));
         return RowStream::from_batches({std::move(b)});
       },
       header(), ErrorKind::Table, "Table error: Commit error: boom"},
      {"header without a version", {}, good, no_version, ErrorKind::ManifestHeader, "Manifest header: Version not found"},
      {"temporary folder cannot be made", [](auto& s) { s.fail_nth(Op::CreateTempDir, 1); }, good, header(),
       ErrorKind::Io, ""},
      {"file cannot be created", [](auto& s) { s.fail_nth(Op::CreateFile, 1); }, good, header(), ErrorKind::Io, ""},
      {"write fails", [](auto& s) { s.fail_nth(Op::Write, 2); }, good, header(), ErrorKind::Parquet, ""},
      // In a batch of several row groups the first group's write fails; the row stream's failure
      // further on, and a metadata that cannot be written, still come before it.
      {"write fails, then the row stream", [](auto& s) { s.fail_nth(Op::Write, 2); },
       [] {
         auto all = rows(3000);
         RowBatch b(all.begin(), all.end());
         b.push_back(std::unexpected(Error::text(ErrorKind::Commit, "late")));
         return RowStream::from_batches({std::move(b)});
       },
       header(), ErrorKind::Table, "Table error: Commit error: late"},
      {"write fails, then a metadata text", [](auto& s) { s.fail_nth(Op::Write, 2); },
       [] {
         auto all = rows(3000);
         all.back().info = json::Value(std::string("\xff"));  // no object: hashed without it, refused as a column
         return RowStream::from_rows(std::move(all));
       },
       header(), ErrorKind::Json, ""},
      // The same order holds over batches: a later batch's row-stream failure comes before an earlier
      // batch's metadata text or write failure.
      {"a metadata text, then the row stream in a later batch", {},
       [] {
         auto all = rows(2);
         all.front().info = json::Value(std::string("\xff"));
         RowBatch first(all.begin(), all.end()), second;
         second.push_back(std::unexpected(Error::text(ErrorKind::Commit, "later")));
         return RowStream::from_batches({std::move(first), std::move(second)});
       },
       header(), ErrorKind::Table, "Table error: Commit error: later"},
      {"write fails, then the row stream in a later batch", [](auto& s) { s.fail_nth(Op::Write, 2); },
       [] {
         auto all = rows(3000);
         RowBatch first(all.begin(), all.end()), second;
         second.push_back(std::unexpected(Error::text(ErrorKind::Commit, "later")));
         return RowStream::from_batches({std::move(first), std::move(second)});
       },
       header(), ErrorKind::Table, "Table error: Commit error: later"},
      {"flush fails", [](auto& s) { s.fail_nth(Op::Sync, 1); }, good, header(), ErrorKind::Parquet, ""},
      {"destination cannot be created", [](auto& s) { s.fail_nth(Op::CreateDirAll, 1); }, good, header(), ErrorKind::Io, ""},
      {"rename fails", [](auto& s) { s.fail_nth(Op::Rename, 1); }, good, header(), ErrorKind::Io, ""},
  };
  for (const auto& c : cases) {
    zelto::testing::TempDir root;
    zelto::testing::FaultyStorage storage;
    if (c.arrange) c.arrange(storage);
    // c.stream() builds a fresh stream for each case, since a stream is consumed by the build.
    auto built = build_manifest(storage, root.path(), root / "dest", c.header, c.stream());
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_EQ(built.error().kind(), c.kind) << c.what << ": " << built.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(built.error().message(), c.message) << c.what;
    }
    // tree() lists every path under the root, so any temporary folder or file that survived would
    // show up here.
    std::vector<std::string> left = root.tree();
    std::erase(left, "dest");  // an empty destination folder may stay; never a file in it
    EXPECT_TRUE(left.empty()) << c.what << ": " << (left.empty() ? "" : left[0]);
  }
}

// A flow's rows, handed over a part at a time, make the same file as the same rows in one batch.
TEST(BuildManifest, RowsOfManyBatchesMakeTheFileOfOneBatch) {
  storage::DiskStorage storage;
  // 0 rows give a header-only file, and 40,000 rows span many 1024-row groups.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{40'000}}) {
    zelto::testing::TempDir one_root, many_root;
    const auto all = rows(n);
    // one passes all rows as a single batch, and many goes through RowStream::from_rows. Both must
    // give the same top hash and identical bytes.
    auto one = build(storage, one_root, all);
    auto many = build_manifest(storage, many_root.path(), many_root / "dest", header(), RowStream::from_rows(all));
    ASSERT_TRUE(many) << many.error().message();
    EXPECT_EQ(many->top_hash, one.top_hash) << n << " rows";
    EXPECT_EQ(zelto::testing::read_text(many->path), zelto::testing::read_text(one.path)) << n << " rows";
  }
}

TEST(BuildManifest, TemporaryFolderFailureIsIo) {
  zelto::testing::TempDir root;
  storage::DiskStorage storage;
  // The data root for the temporary folder does not exist, so creating the folder fails with
  // ENOENT.
  auto built = build_manifest(storage, root / "missing", root / "dest", header(), RowStream::from_rows(rows(1)));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind(), ErrorKind::Io);
  EXPECT_EQ(built.error().os_error(), ENOENT);
}

}  // namespace
}  // namespace zelto::manifest_io
