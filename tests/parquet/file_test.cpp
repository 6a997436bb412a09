/*
 * Tests the Parquet reader and writer end to end. Two hex-encoded reference files are decoded and
 * their schema and values checked. A generated eight-column table is written under several codecs,
 * page versions and encodings, then compared with what is read back. Invalid schemas and values
 * must be refused by the writer. Written files are damaged by truncation, random byte changes, bad
 * footers and an oversized page claim, and each failure must surface as an error of kind Parquet.
 */
#include <gtest/gtest.h>

#include <random>

#include "parquet/reader.hpp"
#include "parquet/writer.hpp"
#include "test_util.hpp"

namespace zelto::parquet {
namespace {

using testing::unhex;

// Two files built by an independent script from the format's documents, read back by another
// reader: REQUIRED/OPTIONAL, PLAIN, dictionary, DATA_PAGE_V2, SNAPPY, DELTA_BINARY_PACKED.
const char* kReferenceFile1 =
    "504152311500152c152c2c150615001506150600000200000003050100000000"
    "00000003000000000000001500152015202c1506150015061506000001000000"
    "7802000000797a01000000781502193c4806736368656d611504001504250218"
    "016100150c250018017325004c1c0000001606191c192c26001c150419250006"
    "1918016115001606164e164e2608000026001c150c1925000619180173150016"
    "061642164226560000169001160600280f6661637473686565742d636865636b"
    "007500000050415231";
const char* kReferenceFile2 =
    "5041523115041516151a4c1504150000000b28010000007802000000797a1506"
    "150e15125c151015041510151015041500000003bd0510010200031115001524"
    "15242c1510150a150615060000800104080e0302000000c03f00000000000015"
    "02193c4806736368656d61150400150c250218016425004c1c00000015042500"
    "18016e251c4cac1340120000001610191c192c26001c150c1935000610191801"
    "641502161016701670263c2608000026001c150419150a1918016e1500161016"
    "4616462678000016b601161000280f6661637473686565742d636865636b0080"
    "00000050415231";

// Takes the bytes by value and moves them into a MemorySource owned by the reader, so callers can
// pass temporaries such as the result of unhex or substr.
Result<std::unique_ptr<FileReader>> open_bytes(std::string bytes, ReaderOptions options = {}) {
  return FileReader::open(std::make_unique<MemorySource>(std::move(bytes)), options);
}

// The first reference file holds three rows: a nullable Int64 column with row 1 null, and a Utf8
// column in which "x" appears twice.
TEST(ReferenceFiles, FlatRequiredAndOptionalPlain) {
  auto file = open_bytes(unhex(kReferenceFile1));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const auto& fields = (*file)->schema().fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ((*file)->schema().root_name(), "schema");
  EXPECT_EQ(fields[0].type, ColumnarType::Int64);
  EXPECT_TRUE(fields[0].nullable);
  EXPECT_EQ(fields[1].type, ColumnarType::Utf8);
  // value_or("") makes a file without created_by fail the comparison instead of throwing.
  EXPECT_EQ((*file)->metadata().created_by.value_or(""), "factsheet-check");
  auto cols = read_all(**file);
  ASSERT_TRUE(cols.has_value()) << cols.error().message();
  const auto& a = (*cols)[0];
  const auto& s = (*cols)[1];
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a.int_value(0), 1);
  EXPECT_TRUE(a.is_null(1));
  EXPECT_EQ(a.int_value(2), 3);
  EXPECT_EQ(s.bytes_value(0), "x");
  EXPECT_EQ(s.bytes_value(1), "yz");
  EXPECT_EQ(s.bytes_value(2), "x");
}

// The number column steps 7, 5, 3, 1 and then 2 to 5, so delta decoding must handle negative as
// well as positive differences.
TEST(ReferenceFiles, DictionaryV2SnappyAndDelta) {
  auto file = open_bytes(unhex(kReferenceFile2));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const auto& fields = (*file)->schema().fields();
  EXPECT_EQ(fields[0].type, ColumnarType::Utf8);
  EXPECT_EQ(fields[1].type, ColumnarType::UInt64);
  auto cols = read_all(**file);
  ASSERT_TRUE(cols.has_value()) << cols.error().message();
  const auto& d = (*cols)[0];
  const auto& n = (*cols)[1];
  std::vector<std::string> expected{"x", "", "yz", "x", "x", "x", "", "yz"};
  ASSERT_EQ(d.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    // The null rows 1 and 6 are also compared with "" from expected, so the reader must give an
    // empty value for a null cell.
    EXPECT_EQ(d.is_null(i), i == 1 || i == 6) << i;
    EXPECT_EQ(d.bytes_value(i), expected[i]) << i;
  }
  std::vector<std::int64_t> numbers{7, 5, 3, 1, 2, 3, 4, 5};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(n.int_value(i), numbers[i]);
}

// ------------------------------------------------------------------ round trips

struct Table {
  // specs[i] describes columns[i]; the helpers index both vectors with the same number.
  std::vector<ColumnSpec> specs;
  std::vector<Column> columns;
};

// Output depends only on rows and seed because mt19937 is deterministic, so reruns rebuild the
// same table. Every rng() call consumes a value, so reordering the calls changes all later cells.
Table sample_table(std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Table t;
  t.specs.push_back(ColumnSpec::utf8("text"));
  t.specs.push_back(ColumnSpec::utf8("maybe", Repetition::Optional));
  t.specs.push_back(ColumnSpec::uint64("size"));
  t.specs.push_back(ColumnSpec::int64("signed", Repetition::Optional));
  ColumnSpec i32;
  i32.name = "i32";
  i32.type = PhysicalType::Int32;
  t.specs.push_back(i32);
  ColumnSpec flag;
  flag.name = "flag";
  flag.type = PhysicalType::Boolean;
  flag.repetition = Repetition::Optional;
  t.specs.push_back(flag);
  ColumnSpec dbl;
  dbl.name = "real";
  dbl.type = PhysicalType::Double;
  t.specs.push_back(dbl);
  t.specs.push_back(ColumnSpec::binary("bytes"));
  for (const auto& s : t.specs) t.columns.emplace_back(s.type);
  for (std::size_t r = 0; r < rows; ++r) {
    // r % 37 repeats the prefix every 37 rows, which gives dictionary encoding repeated values.
    // The random run of 0 to 19 'x' characters varies the lengths.
    t.columns[0].append("row-" + std::to_string(r % 37) + std::string(rng() % 20, 'x'));
    // About one row in three is null in the optional "maybe" column.
    if (rng() % 3 == 0) {
      t.columns[1].append_null();
    } else {
      t.columns[1].append("m" + std::to_string(rng() % 5));
    }
    // Odd rows sit just under UINT64_MAX, beyond INT64_MAX, for example r = 1 gives UINT64_MAX -
    // 1. Even rows grow linearly, for example r = 2 gives 2000006.
    t.columns[2].append_uint(r % 2 ? UINT64_MAX - r : r * 1000003);
    if (rng() % 4 == 0) {
      t.columns[3].append_null();
    } else {
      // rng() yields 0 to 2^32 - 1, so subtracting 2^30 spreads values from -2^30 up to 3 * 2^30 -
      // 1: negative, and also wider than int32.
      t.columns[3].append_int(static_cast<std::int64_t>(rng()) - (1 << 30));
    }
    t.columns[4].append_int(static_cast<std::int32_t>(rng()));
    // Every fifth row is null, starting with row 0.
    if (r % 5 == 0) {
      t.columns[5].append_null();
    } else {
      t.columns[5].append_int(rng() % 2);
    }
    t.columns[6].append_double(static_cast<double>(rng()) / 7.0);
    // The length is 0 to 39 and the bytes include zeros, so binary values must not be handled as
    // NUL-terminated text, and empty values occur.
    std::string b(rng() % 40, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    t.columns[7].append(b);
  }
  return t;
}

// Compares sizes, then the null mask, then values through the accessor that matches the physical
// type. An ASSERT failure returns only from this helper, so the caller goes on with the next
// column.
void expect_equal(const Column& a, const Column& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a.is_null(i), b.is_null(i)) << what << " row " << i;
    if (a.is_null(i)) continue;
    switch (a.type()) {
      case PhysicalType::Boolean:
      case PhysicalType::Int32:
      // Boolean and both integer widths are all read back through int_value.
      case PhysicalType::Int64: ASSERT_EQ(a.int_value(i), b.int_value(i)) << what << " row " << i; break;
      case PhysicalType::Float:
      // Exact equality is used: a round trip must reproduce every double bit for bit.
      case PhysicalType::Double: ASSERT_EQ(a.double_value(i), b.double_value(i)) << what << " row " << i; break;
      default: ASSERT_EQ(a.bytes_value(i), b.bytes_value(i)) << what << " row " << i; break;
    }
  }
}

// One writer configuration. dictionary is applied to every column, and deltas selects the
// per-column encodings chosen in the test body.
struct Variant {
  const char* name;
  Codec codec;
  int page_version;
  bool dictionary;
  bool deltas;  // delta encodings where they apply
};

TEST(RoundTrip, EveryCodecPageVersionAndEncoding) {
  const std::vector<Variant> variants{
      {"plain uncompressed v1", Codec::Uncompressed, 1, false, false},
      {"snappy v1", Codec::Snappy, 1, false, false},
      {"gzip v2", Codec::Gzip, 2, false, false},
      {"brotli dictionary v1", Codec::Brotli, 1, true, false},
      {"lz4 v2 deltas", Codec::Lz4, 2, false, true},
      {"zstd dictionary v2", Codec::Zstd, 2, true, false},
      {"lz4 raw v1 deltas", Codec::Lz4Raw, 1, false, true},
      {"uncompressed v2 deltas", Codec::Uncompressed, 2, false, true},
  };
  // The same 2500 rows are written under every variant, so a mismatch points at the configuration
  // and not the data.
  Table t = sample_table(2500, 11);
  for (const auto& v : variants) {
    // Works on a copy, so one variant's encodings do not carry over into the next.
    auto specs = t.specs;
    for (auto& s : specs) {
      // Set before the continue, so the dictionary choice holds whether or not deltas are used.
      s.dictionary = v.dictionary;
      if (!v.deltas) continue;
      if (s.type == PhysicalType::Int64 || s.type == PhysicalType::Int32) s.encoding = Encoding::DeltaBinaryPacked;
      // These name checks come after the integer check; "text", "maybe" and "bytes" get byte-array
      // delta encodings instead.
      if (s.name == "text") s.encoding = Encoding::DeltaByteArray;
      if (s.name == "maybe" || s.name == "bytes") s.encoding = Encoding::DeltaLengthByteArray;
      if (s.type == PhysicalType::Boolean) s.encoding = Encoding::Rle;
      if (s.type == PhysicalType::Double) s.encoding = Encoding::ByteStreamSplit;
    }
    WriterOptions options;
    options.codec = v.codec;
    options.data_page_version = v.page_version;
    options.max_row_group_rows = 1000;
    options.data_page_rows = 300;  // several pages per chunk
    MemorySink sink;
    auto writer = FileWriter::open(sink, specs, options);
    ASSERT_TRUE(writer.has_value()) << v.name;
    // Uneven batches: the row groups still hold 1000, 1000 and 500 rows.
    std::size_t pos = 0;
    // The batches sum to 2500. 1 + 999 fills the first group exactly, and the 1001-row batch
    // crosses the next group boundary by one row.
    for (std::size_t batch : {1u, 999u, 1001u, 499u}) {
      std::vector<Column> part;
      for (std::size_t c = 0; c < t.columns.size(); ++c) {
        // The column type comes from the unmodified t.specs; the variant changed only encoding and
        // dictionary, so the types still match specs.
        Column col(t.specs[c].type);
        for (std::size_t r = pos; r < pos + batch; ++r) col.append_from(t.columns[c], r);
        part.push_back(std::move(col));
      }
      ASSERT_TRUE((*writer)->write(part).has_value()) << v.name;
      pos += batch;
    }
    ASSERT_TRUE((*writer)->close().has_value()) << v.name;
    auto file = open_bytes(sink.data());
    ASSERT_TRUE(file.has_value()) << v.name << ": " << file.error().message();
    ASSERT_EQ((*file)->num_row_groups(), 3u) << v.name;
    EXPECT_EQ((*file)->metadata().row_groups[0].num_rows, 1000);
    EXPECT_EQ((*file)->metadata().row_groups[2].num_rows, 500);
    // Checks the codec recorded in the middle group's first column chunk; meta_data is
    // dereferenced, so the writer must fill it.
    EXPECT_EQ((*file)->metadata().row_groups[1].columns[0].meta_data->codec, v.codec);
    auto cols = read_all(**file);
    ASSERT_TRUE(cols.has_value()) << v.name << ": " << cols.error().message();
    for (std::size_t c = 0; c < t.columns.size(); ++c) expect_equal(t.columns[c], (*cols)[c], std::string(v.name) + " " + t.specs[c].name);
  }
}

// All 3000 rows go in one write call. Pages are split by data_page_size rather than a row count,
// and row groups cap at 1024 rows, leaving 3000 - 2048 = 952 for the last group.
TEST(RoundTrip, BatchesSpanRowGroupsAndPagesSplitBySize) {
  Table t = sample_table(3000, 5);
  WriterOptions options;
  options.max_row_group_rows = 1024;
  options.data_page_size = 2000;
  MemorySink sink;
  auto writer = FileWriter::open(sink, t.specs, options);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE((*writer)->write(t.columns).has_value());
  ASSERT_TRUE((*writer)->close().has_value());
  auto file = open_bytes(sink.data());
  ASSERT_TRUE(file.has_value());
  std::vector<std::size_t> sizes;
  for (const auto& g : (*file)->metadata().row_groups) sizes.push_back(static_cast<std::size_t>(g.num_rows));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 952}));
  // Reads only columns 0 ("text") and 2 ("size") in batches of 1000. In each batch they appear at
  // positions 0 and 1.
  BatchReader batches(**file, {0, 2}, 1000);
  std::vector<std::size_t> batch_sizes;
  std::size_t row = 0;
  while (true) {
    auto b = batches.next();
    ASSERT_TRUE(b.has_value()) << b.error().message();
    // next() reports failure through the Result, and the end of the data through an empty inner
    // value.
    if (!*b) break;
    batch_sizes.push_back((**b)[0].size());
    for (std::size_t i = 0; i < (**b)[0].size(); ++i, ++row) {
      ASSERT_EQ((**b)[0].bytes_value(i), t.columns[0].bytes_value(row));
      // uint_value is used so the odd rows above INT64_MAX are compared unsigned.
      ASSERT_EQ((**b)[1].uint_value(i), t.columns[2].uint_value(row));
    }
  }
  // Equal 1000-row batches prove that a batch crosses row-group boundaries: the second batch spans
  // rows 1000 to 1999, across the 1024 edge.
  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{1000, 1000, 1000}));
}

// A writer closed without any write still gives a readable file, with the full schema and no row
// groups.
TEST(RoundTrip, ZeroRowsGiveAFileWithoutRowGroups) {
  Table t = sample_table(0, 1);
  MemorySink sink;
  auto writer = FileWriter::open(sink, t.specs, {});
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE((*writer)->close().has_value());
  auto file = open_bytes(sink.data());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)->num_row_groups(), 0u);
  EXPECT_EQ((*file)->schema().fields().size(), t.specs.size());
}

TEST(Writer, RefusesInvalidSchemasAndValues) {
  MemorySink sink;
  ColumnSpec delta_text = ColumnSpec::utf8("t");
  delta_text.encoding = Encoding::DeltaBinaryPacked;
  // Delta binary packing applies to integers, so asking for it on a Utf8 column must fail at open.
  EXPECT_FALSE(FileWriter::open(sink, {delta_text}, {}).has_value());
  WriterOptions lzo;
  lzo.codec = Codec::Lzo;
  EXPECT_FALSE(FileWriter::open(sink, {ColumnSpec::utf8("t")}, lzo).has_value());
  auto writer = FileWriter::open(sink, {ColumnSpec::utf8("t")}, {});
  ASSERT_TRUE(writer.has_value());
  Column with_null(PhysicalType::ByteArray);
  with_null.append_null();
  std::vector<Column> cols;
  cols.push_back(std::move(with_null));
  // The writer must check nulls against the spec's REQUIRED repetition, not only against the
  // Column's own contents.
  EXPECT_FALSE((*writer)->write(cols).has_value()) << "null in a REQUIRED column";
  std::vector<Column> wrong;
  wrong.emplace_back(PhysicalType::Int64);
  EXPECT_FALSE((*writer)->write(wrong).has_value()) << "wrong physical type";
}

// ------------------------------------------------------------------ damaged files

std::string small_file(Codec codec, bool dictionary, int version) {
  // 200 rows with 120-row groups give groups of 120 and 80, and 50-row pages split these into 50,
  // 50, 20 and 50, 30. EXPECT is used because gtest's ASSERT needs a void function.
  Table t = sample_table(200, 9);
  for (auto& s : t.specs) s.dictionary = dictionary;
  WriterOptions options;
  options.codec = codec;
  options.data_page_version = version;
  options.max_row_group_rows = 120;
  options.data_page_rows = 50;
  MemorySink sink;
  auto writer = FileWriter::open(sink, t.specs, options);
  EXPECT_TRUE((*writer)->write(t.columns).has_value());
  EXPECT_TRUE((*writer)->close().has_value());
  return sink.data();
}

// Reads everything; returns the error, if any. Crashes and sanitizer reports are the failures.
std::optional<Error> read_everything(std::string bytes) {
  ReaderOptions options;
  // max_rows is set well above the 200 rows that small_file writes, so these files stay within it.
  options.max_rows = 100000;
  auto file = open_bytes(std::move(bytes), options);
  // Errors from opening and from decoding are both returned; nullopt means the whole file decoded.
  if (!file) return file.error();
  auto cols = read_all(**file);
  if (!cols) return cols.error();
  return std::nullopt;
}

// The intact file must read cleanly first; otherwise the prefix failures below would prove
// nothing.
TEST(DamagedFiles, EveryTruncationFailsWithParquet) {
  std::string good = small_file(Codec::Snappy, true, 1);
  ASSERT_FALSE(read_everything(good).has_value());
  // A step of 7 keeps the number of reads small while still cutting at many different offsets.
  // Only strict prefixes are tried, starting with the empty one.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    auto err = read_everything(good.substr(0, n));
    ASSERT_TRUE(err.has_value()) << n;
    EXPECT_EQ(err->kind(), ErrorKind::Parquet) << n;
  }
}

TEST(DamagedFiles, FlippedBytesNeverCrash) {
  // A fixed seed makes the 400 damaged variants of each configuration the same on every run.
  std::mt19937 rng(1234);
  for (auto [codec, dict, version] : std::vector<std::tuple<Codec, bool, int>>{
           {Codec::Uncompressed, false, 1}, {Codec::Snappy, true, 2}, {Codec::Zstd, false, 2}, {Codec::Gzip, true, 1}}) {
    std::string good = small_file(codec, dict, version);
    for (int trial = 0; trial < 400; ++trial) {
      std::string bad = good;
      int flips = 1 + static_cast<int>(rng() % 4);
      // A position may be hit twice, and the new byte may equal the old one, so some trials leave
      // the file unchanged or decodable. A successful read is therefore accepted, and only the
      // kind of error is checked.
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = static_cast<char>(rng());
      auto err = read_everything(bad);
      if (err) {
        EXPECT_EQ(err->kind(), ErrorKind::Parquet);
      }
    }
  }
}

TEST(DamagedFiles, ClaimsBeyondTheirBoundsAreRefused) {
  struct Case {
    std::string bytes;
    const char* what;
  };
  std::string good = small_file(Codec::Uncompressed, false, 1);
  std::string long_footer = good;
  // A Parquet file ends with a 4-byte little-endian footer length and "PAR1". Setting its three
  // low bytes to 0xff makes the claimed length at least 16777215, more than this small file holds.
  long_footer[good.size() - 8] = '\xff';
  long_footer[good.size() - 7] = '\xff';
  long_footer[good.size() - 6] = '\xff';
  std::vector<Case> cases{
      {"", "empty"},
      {"PAR1PAR1", "too small"},
      {std::string("PAR1") + std::string(8, '\0') + "PAR1", "empty footer"},
      {long_footer, "footer longer than the file"},
      {std::string("PAR1\x02\x00\x00\x00PARE", 12), "encrypted"},
      {std::string("XXXX") + good.substr(4), "leading magic"},
  };
  for (const auto& c : cases) {
    auto err = read_everything(c.bytes);
    ASSERT_TRUE(err.has_value()) << c.what;
    EXPECT_EQ(err->kind(), ErrorKind::Parquet) << c.what;
  }
}

TEST(DamagedFiles, OversizedPageClaimIsRefusedBeforeAllocating) {
  // A page header claiming 2 GiB uncompressed for a tiny body.
  Table t = sample_table(3, 2);
  MemorySink sink;
  WriterOptions options;
  options.codec = Codec::Uncompressed;
  // Only the "text" column is written, so the first page header of that column follows the 4-byte
  // magic directly.
  auto writer = FileWriter::open(sink, {t.specs[0]}, options);
  std::vector<Column> one;
  one.push_back(t.columns[0]);
  ASSERT_TRUE((*writer)->write(one).has_value());
  ASSERT_TRUE((*writer)->close().has_value());
  std::string bytes = sink.data();
  // The first page header starts after the magic: type 0 (15 00), then uncompressed size.
  ASSERT_EQ(bytes.substr(4, 2), std::string("\x15\x00", 2));
  // Keeps bytes 0 to 5, inserts field 2 as the varint fe ff ff ff 0f, which zigzag-decodes to
  // 2147483647, and drops bytes 6 and 7, taken here to be the old field 2 header and a one-byte
  // size.
  std::string patched = bytes.substr(0, 6) + std::string("\x15\xfe\xff\xff\xff\x0f", 6) + bytes.substr(8);
  auto file = open_bytes(patched);
  // The footer offsets are stale now; either the page or the chunk bounds refuse it.
  if (file) {
    auto cols = read_all(**file);
    ASSERT_FALSE(cols.has_value());
    EXPECT_EQ(cols.error().kind(), ErrorKind::Parquet);
  }
}

}  // namespace
}  // namespace zelto::parquet
