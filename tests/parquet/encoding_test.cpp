/*
 * Tests the Parquet value encodings: the RLE and bit-packed hybrid, delta binary packed integers,
 * and the two delta byte-array encodings. Most tests encode and decode back, or decode
 * hand-written streams. Others make sure malformed layouts, truncation, values too wide for their
 * bit width and impossible prefixes are errors. `delta_binary_packed_end` must report exactly
 * where an integer stream stops, because the byte-array encodings put raw bytes right after such a
 * stream.
 */
#include "parquet/encoding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "parquet/column.hpp"
#include "test_util.hpp"

namespace zelto::parquet::encoding {
namespace {

using testing::hex;
using testing::unhex;

// Asks for `n` values and keeps only as many as `get` returns, so a short read shows up as a
// shorter vector. A failed read is reported through `EXPECT_TRUE` and yields an empty vector.
std::vector<std::uint32_t> rle_decode(std::string_view data, int width, std::size_t n) {
  RleDecoder d(data, width);
  std::vector<std::uint32_t> out(n);
  auto got = d.get(out.data(), n);
  EXPECT_TRUE(got.has_value());
  out.resize(got.value_or(0));
  return out;
}

TEST(Rle, BitPackedOrderIsLeastSignificantFirst) {
  // Values 0..7 at width 3, one bit-packed group: header 03, then 88 c6 fa.
  auto values = rle_decode(unhex("0388c6fa"), 3, 8);
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Rle, RoundTripsRunsAndPackedGroups) {
  struct Case {
    std::vector<std::uint32_t> values;
    int width;
  };
  // Edge cases: no values, a single value, one long run, mixed runs and packed groups, the full
  // 32-bit width, and width 0, where every value must be 0 and takes no bits.
  std::vector<Case> cases{
      {{}, 1},
      {{1}, 1},
      {std::vector<std::uint32_t>(1000, 1), 1},
      {{0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 3}, 2},
      {{7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3}, 3},
      {{0xffffffffu, 0, 0xffffffffu}, 32},
      {std::vector<std::uint32_t>(20, 0), 0},
  };
  for (const auto& c : cases) {
    std::string out;
    rle_encode(c.values, c.width, out);
    EXPECT_EQ(rle_decode(out, c.width, c.values.size()), c.values) << hex(out);
  }
}

TEST(Rle, HugeRunCostsNoMemoryAndStopsAtTheData) {
  // One RLE run claiming 2^31 values of 1; reading 4 of them must not materialise the run.
  std::string data;
  // An RLE header holds the count shifted left by one with a clear low bit, so 2^32 declares 2^31
  // values; at width 1 the repeated value takes the one following byte.
  put_varint(data, std::uint64_t{1} << 32);
  data.push_back(1);
  RleDecoder d(data, 1);
  std::uint32_t out[4];
  ASSERT_EQ(d.get(out, 4).value(), 4u);
  EXPECT_EQ(out[3], 1u);
  // A truncated bit-packed run yields only the values whose bits are there.
  const std::string two_groups_one_byte = unhex("05ff");
  RleDecoder cut(two_groups_one_byte, 1);
  std::uint32_t got[16];
  // Sixteen values are asked for, but only the eight whose bits are present come back; this is not
  // an error.
  EXPECT_EQ(cut.get(got, 16).value(), 8u);
}

TEST(Rle, ValueWiderThanItsWidthFails) {
  const std::string run = unhex("0205");  // run of 1 with value 5 at width 2
  RleDecoder d(run, 2);
  std::uint32_t out[1];
  // Width 2 can hold at most 3, so a run value of 5 must make `get` fail.
  EXPECT_FALSE(d.get(out, 1).has_value());
}

TEST(Delta, SpecExampleWithBlockOf128) {
  // 7,5,3,1,2,3,4,5: block 128, 4 miniblocks, min delta -2, widths 2,0,0,0.
  std::string stream = unhex("800104080e0302000000c03f000000000000");
  DeltaBinaryPackedDecoder d;
  ASSERT_TRUE(d.init(stream, false).has_value());
  std::vector<std::int64_t> out(8);
  ASSERT_TRUE(d.get(out.data(), 8).has_value());
  EXPECT_EQ(out, (std::vector<std::int64_t>{7, 5, 3, 1, 2, 3, 4, 5}));
  // The end offset equals the stream size: every byte belongs to the stream and nothing past it is
  // read.
  EXPECT_EQ(delta_binary_packed_end(stream).value(), stream.size());
  // Once the eight declared values are used up, asking for one more is an error, not a default
  // value.
  EXPECT_FALSE(d.get(out.data(), 1).has_value()) << "the stream holds only 8 values";
}

// The int64 minimum, maximum, 0 and -1 make consecutive deltas overflow, so the encoder and
// decoder must wrap the same way. The 1000 random values cover wide deltas in general.
TEST(Delta, RoundTripsExtremesAndWrapAround) {
  std::mt19937_64 rng(7);
  std::vector<std::vector<std::int64_t>> cases{
      {},
      {42},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, -1},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
  };
  std::vector<std::int64_t> random(1000);
  for (auto& v : random) v = static_cast<std::int64_t>(rng());
  cases.push_back(random);
  for (const auto& values : cases) {
    std::string out;
    delta_binary_packed_encode(values, false, out);
    EXPECT_EQ(delta_binary_packed_end(out).value(), out.size());
    DeltaBinaryPackedDecoder d;
    ASSERT_TRUE(d.init(out, false).has_value());
    std::vector<std::int64_t> back(values.size());
    ASSERT_TRUE(d.get(back.data(), back.size()).has_value());
    EXPECT_EQ(back, values);
  }
  // 32-bit columns wrap in 32 bits, so widths stay at most 32.
  std::vector<std::int64_t> ints{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), -5, 3};
  std::string out;
  // Passing true selects 32-bit arithmetic on both sides; the int32 extremes test the wrap in 32
  // bits.
  delta_binary_packed_encode(ints, true, out);
  DeltaBinaryPackedDecoder d;
  ASSERT_TRUE(d.init(out, true).has_value());
  std::vector<std::int64_t> back(ints.size());
  ASSERT_TRUE(d.get(back.data(), back.size()).has_value());
  EXPECT_EQ(back, ints);
}

TEST(Delta, RejectsBadLayoutsAndTruncation) {
  DeltaBinaryPackedDecoder d;
  EXPECT_FALSE(d.init(unhex("7f04080e"), false).has_value()) << "block size not a multiple of 128";
  EXPECT_FALSE(d.init(unhex("800103080e"), false).has_value()) << "miniblock not a multiple of 32";
  // The miniblock owes 7 deltas of 2 bits; one byte of it is left.
  std::string stream = unhex("800104080e0302000000c0");
  ASSERT_TRUE(d.init(stream, false).has_value());
  std::vector<std::int64_t> out(8);
  // The truncated miniblock makes `get` fail as a whole instead of returning the values that fit.
  EXPECT_FALSE(d.get(out.data(), 8).has_value());
}

TEST(ByteArrays, DeltaLengthAndDeltaByteArrayExamples) {
  std::vector<std::string_view> words{"Hello", "World", "Foobar", "ABCDEF"};
  std::string out;
  delta_length_byte_array_encode(words, out);
  // Lengths are encoded first and all the bytes are concatenated at the end, so the stream ends
  // with the four words joined.
  EXPECT_TRUE(out.ends_with("HelloWorldFoobarABCDEF"));
  DeltaLengthByteArrayDecoder dl;
  ASSERT_TRUE(dl.init(out).has_value());
  Column got(PhysicalType::ByteArray);
  ASSERT_TRUE(dl.get(4, got).has_value());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got.bytes_value(i), words[i]);

  std::vector<std::string_view> shared{"axis", "axle", "babble", "babyhood"};
  std::string prefixed;
  delta_byte_array_encode(shared, prefixed);
  // Each value stores only what differs from the one before: "axis" whole, then "le" for "axle"
  // (shares "ax"), "babble" whole (shares nothing), and "yhood" for "babyhood" (shares "bab").
  EXPECT_TRUE(prefixed.ends_with("axislebabbleyhood"));
  DeltaByteArrayDecoder db;
  ASSERT_TRUE(db.init(prefixed).has_value());
  Column back(PhysicalType::ByteArray);
  ASSERT_TRUE(db.get(4, back).has_value());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(back.bytes_value(i), shared[i]);
}

// Builds the stream by hand as prefix lengths followed by suffixes. The first value claims a
// 3-byte prefix with no earlier value, so decoding must fail with a Parquet error.
TEST(ByteArrays, PrefixLongerThanThePreviousValueFails) {
  std::string stream;
  std::vector<std::int64_t> prefixes{3};  // no previous value to share 3 bytes with
  delta_binary_packed_encode(prefixes, true, stream);
  std::vector<std::string_view> suffixes{"x"};
  delta_length_byte_array_encode(suffixes, stream);
  DeltaByteArrayDecoder d;
  ASSERT_TRUE(d.init(stream).has_value());
  Column out(PhysicalType::ByteArray);
  auto r = d.get(1, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Parquet);
}

}  // namespace
}  // namespace zelto::parquet::encoding
