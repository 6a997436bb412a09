/*
 * Checks the Arrow IPC schema-message codec three ways: decoding a message written by another
 * implementation, encoding a fixed three-field schema to exact bytes and to exact base64 text, and
 * surviving truncated or corrupted input. `sample` builds the schema and `expect_sample` checks
 * any decoded result against it, so the same check covers the foreign layout, the writer's own
 * layout and the base64 round trip.
 */
#include "parquet/arrow_schema.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace zelto::parquet::arrow {
namespace {

using testing::hex;
using testing::unhex;

// Produced by apache-arrow (JS): s Utf8 nullable, u UInt64, b Binary nullable; shared and
// trailing vtables, a negative soffset.
const char* kFromArrowJs =
    "ffffffffe80000001000000000000a0010000e00070008000a00000000000001"
    "1000000000000400080008000000040008000000040000000300000084000000"
    "400000000400000098ffffff1400000000000001140000000000000410000000"
    "01000000620000000000000088ffffff10001400040000000f00100000000800"
    "1000000010000000140000000000000218000000010000007500000000000000"
    "000006000800040006000000400000001000180004000b001300140000000c00"
    "1000000014000000000000011400000000000005140000000100000073000000"
    "00000000040004000400000000000000";

// The same schema in the forward layout this writer uses (checked against apache-arrow).
const char* kForward =
    "ffffffff10010000100000000c00180004000600080010000c00000004000100"
    "1800000000000000000000000000000008000800000004000800000004000000"
    "030000001c000000580000009c000000100014000400100011000c0000000800"
    "1000000010000000140000001c00000001050000010000007300000000000000"
    "040004000000000008000000100014000400100011000c000000080000000000"
    "1400000010000000140000001c00000000020000010000007500000000000000"
    "080009000400080008000000400000000000100014000400100011000c000000"
    "08000000000000001600000010000000140000001c0000000104000001000000"
    "620000000000000004000400000000000800000000000000";

// Same three columns as the foreign message; the trailing flag and two empty members of each
// `Field` stay at their plain values, so the expected encoding holds nothing but names,
// nullability and types.
Schema sample() {
  Schema s;
  s.fields.push_back(Field{"s", true, DataType::utf8(), false, {}, {}});
  s.fields.push_back(Field{"u", false, DataType::integer(64, false), false, {}, {}});
  s.fields.push_back(Field{"b", true, DataType::binary(), false, {}, {}});
  return s;
}

// Compares only name, nullability and type. For `s` and `b` only the type id is checked; for `u`
// the whole type is compared, so a wrong bit width or signedness fails.
void expect_sample(const Schema& s) {
  ASSERT_EQ(s.fields.size(), 3u);
  EXPECT_EQ(s.fields[0].name, "s");
  EXPECT_TRUE(s.fields[0].nullable);
  EXPECT_EQ(s.fields[0].type.id, DataType::Id::Utf8);
  EXPECT_EQ(s.fields[1].name, "u");
  EXPECT_FALSE(s.fields[1].nullable);
  EXPECT_EQ(s.fields[1].type, DataType::integer(64, false));
  EXPECT_EQ(s.fields[2].name, "b");
  EXPECT_TRUE(s.fields[2].nullable);
  EXPECT_EQ(s.fields[2].type.id, DataType::Id::Binary);
}

TEST(ArrowSchema, DecodesWhatApacheArrowWrites) {
  auto s = decode_schema_message(unhex(kFromArrowJs));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  expect_sample(*s);
}

// The writer produces a single layout, so its output must match the expected bytes exactly, not
// merely decode to the same schema.
TEST(ArrowSchema, EncodesTheForwardLayoutByteForByte) {
  EXPECT_EQ(hex(encode_schema_message(sample())), kForward);
  EXPECT_EQ(encode_schema_base64(sample()),
            "/////xABAAAQAAAADAAYAAQABgAIABAADAAAAAQAAQAYAAAAAAAAAAAAAAAAAAAACAAIAAAABAAIAAAABAAAAAMAAAAcAAAAWAAAAJwAAAAQABQABAAQ"
            "ABEADAAAAAgAEAAAABAAAAAUAAAAHAAAAAEFAAABAAAAcwAAAAAAAAAEAAQAAAAAAAgAAAAQABQABAAQABEADAAAAAgAAAAAABQAAAAQAAAAFAAAABwAAAA"
            "AAgAAAQAAAHUAAAAAAAAACAAJAAQACAAIAAAAQAAAAAAAEAAUAAQAEAARAAwAAAAIAAAAAAAAABYAAAAQAAAAFAAAABwAAAABBAAAAQAAAGIAAAAAAAAABAA"
            "EAAAAAAAIAAAAAAAAAA==");
  // Decoding the writer's own output shows the decoder reads this layout as well as the foreign
  // one.
  auto back = decode_schema_base64(encode_schema_base64(sample()));
  ASSERT_TRUE(back.has_value());
  expect_sample(*back);
}

// Every prefix from empty up to one byte short is tried; a prefix may still decode, so only
// failures are checked, and they must be Parquet errors.
TEST(ArrowSchema, DamagedMessagesFailWithoutReadingOutOfBounds) {
  std::string good = unhex(kFromArrowJs);
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto r = decode_schema_message(good.substr(0, n));
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Parquet);
    }
  }
  // Corrupts one byte at a time past the first eight by XOR with 0x5a; the result is ignored, so
  // the test catches only crashes or out-of-bounds reads.
  for (std::size_t i = 8; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    (void)decode_schema_message(bad);  // must not crash; either outcome is fine
  }
  EXPECT_FALSE(decode_schema_message(unhex("ffffffff00000000")).has_value()) << "end-of-stream marker";
  EXPECT_FALSE(decode_schema_base64("not base64!").has_value());
}

}  // namespace
}  // namespace zelto::parquet::arrow
