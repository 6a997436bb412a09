// Multihash byte and hex forms, varints and the decoder's failures.
#include <gtest/gtest.h>

#include "checksum/multihash.hpp"

using namespace zelto::checksum;

// Each byte holds seven value bits, low group first, with the top bit marking that more follow.
// For example, 0xb510 gives low group 0x10 with the top bit set as 0x90, then 0x16a masked to 0x6a
// as 0xea, then 2. UINT64_MAX needs ten bytes, nine full groups and a final 0x01.
TEST(Varint, EncodesLeb128) {
  struct Case {
    std::uint64_t value;
    Bytes encoded;
  } cases[] = {
      {0, {0x00}},
      {0x16, {0x16}},
      {0x7f, {0x7f}},
      {0x80, {0x80, 0x01}},
      {0xb510, {0x90, 0xea, 0x02}},
      {UINT64_MAX, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out;
    append_varint(out, c.value);
    EXPECT_EQ(out, c.encoded) << c.value;
    std::span<const std::uint8_t> in = out;
    auto back = read_varint(in);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value);
    // The reader advances the span past what it decoded, so an empty span shows that exactly the
    // encoded bytes were consumed.
    EXPECT_TRUE(in.empty());
  }
}

// The byte form is the code varint, the length varint, then the digest: the plain code takes one
// byte (16), the chunked one three (90 ea 02). That gives 1 + 1 + 32 = 34 and 3 + 1 + 32 = 36
// bytes, twice as many hex digits.
TEST(Multihash, ByteFormOfTheTwoCodes) {
  Bytes digest(32, 0xab);
  auto plain = Multihash::wrap(kSha256Code, digest);
  auto chunked = Multihash::wrap(kSha256ChunkedCode, digest);
  ASSERT_TRUE(plain && chunked);
  EXPECT_EQ(plain->to_bytes().size(), 34u);
  EXPECT_EQ(plain->to_hex().substr(0, 4), "1620");
  EXPECT_EQ(plain->to_hex().size(), 68u);
  EXPECT_EQ(chunked->to_bytes().size(), 36u);
  EXPECT_EQ(chunked->to_hex().substr(0, 8), "90ea0220");
  EXPECT_EQ(chunked->to_hex().size(), 72u);
  std::string digest_hex;
  for (int i = 0; i < 32; ++i) digest_hex += "ab";
  EXPECT_EQ(chunked->digest_hex(), digest_hex);
  EXPECT_NE(*plain, *chunked);
  EXPECT_EQ(*Multihash::from_bytes(plain->to_bytes()), *plain);
  EXPECT_EQ(*Multihash::from_hex(chunked->to_hex()), *chunked);
}

// A default multihash has code 0 and no digest, so its byte form is the two zero varints, and
// those two bytes decode back to it.
TEST(Multihash, EmptyHeaderHash) {
  Multihash empty;
  EXPECT_EQ(empty.to_bytes(), (Bytes{0x00, 0x00}));
  EXPECT_EQ(*Multihash::from_bytes(Bytes{0x00, 0x00}), empty);
}

TEST(Multihash, EqualityComparesCodeLengthAndBytes) {
  auto a = *Multihash::wrap(0x16, Bytes{1, 2});
  EXPECT_EQ(a, *Multihash::wrap(0x16, Bytes{1, 2}));
  EXPECT_NE(a, *Multihash::wrap(0x17, Bytes{1, 2}));
  EXPECT_NE(a, *Multihash::wrap(0x16, Bytes{1, 2, 0}));
  EXPECT_NE(a, *Multihash::wrap(0x16, Bytes{1, 3}));
}

// Digests of every length, short ones and long ones, keep their bytes through copies, moves and
// the byte form; a moved-from multihash is the empty one.
TEST(Multihash, DigestsOfEveryLengthSurviveCopiesAndMoves) {
  // The lengths run from empty to 255 across the 32-byte digest size, and the code 0xb510 takes a
  // multi-byte varint; i * 7 + 1 wraps past 255 through the uint8_t cast.
  for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 255u}) {
    Bytes digest(n);
    for (std::size_t i = 0; i < n; ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto original = *Multihash::wrap(0xb510, digest);
    ASSERT_EQ(original.size(), n);
    EXPECT_EQ(Bytes(original.digest().begin(), original.digest().end()), digest) << n;

    Multihash copy = original;
    EXPECT_EQ(copy, original) << n;
    // Assigning over a value with another code and a 40-byte digest checks that none of the old
    // contents survive.
    Multihash assigned = *Multihash::wrap(0x16, Bytes(40, 9));
    assigned = original;
    EXPECT_EQ(assigned, original) << n;
    Multihash moved = std::move(copy);
    EXPECT_EQ(moved, original) << n;
    // A moved-from multihash must equal the default one, with code 0 and size 0, and not keep its
    // old digest.
    EXPECT_EQ(copy, Multihash()) << n;  // NOLINT: the moved-from state is part of the contract
    copy = std::move(moved);
    EXPECT_EQ(copy, original) << n;
    EXPECT_EQ(moved.size(), 0u) << n;  // NOLINT

    auto decoded = Multihash::from_bytes(original.to_bytes());
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, original) << n;
    EXPECT_EQ(decoded->digest_hex().size(), 2 * n) << n;
  }
}

// wrap takes a digest of up to 256 bytes and refuses 257 with the size in the message.
TEST(Multihash, WrapLimit) {
  EXPECT_TRUE(Multihash::wrap(0x16, Bytes(256, 0)));
  auto over = Multihash::wrap(0x16, Bytes(257, 0));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Invalid multihash size 257.");
}

TEST(Multihash, DecodesBytes) {
  auto mh = Multihash::from_bytes(Bytes{0x16, 0x02, 0xaa, 0xbb});
  ASSERT_TRUE(mh);
  EXPECT_EQ(mh->code(), 0x16u);
  EXPECT_EQ(mh->size(), 2u);
  EXPECT_EQ(mh->digest_hex(), "aabb");
  // The length varint ff 01 is 127 + 128 = 255, the largest length the decoder takes; the bytes
  // are padded to hold all 255.
  Bytes longest = {0x16, 0xff, 0x01};
  longest.resize(3 + 255, 0x5a);
  auto big = Multihash::from_bytes(longest);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 255u);
}

TEST(Multihash, DecoderFailures) {
  // The varint 80 02 is 0 + 2 * 128 = 256, one more than the decoder allows.
  Bytes length_256 = {0x16, 0x80, 0x02};
  length_256.resize(3 + 256, 0);
  struct Case {
    const char* name;
    Bytes input;
    std::string_view message;
  } cases[] = {
      {"no bytes", {}, "unexpected end of file"},
      {"code breaks off", {0x90, 0xea}, "unexpected end of file"},
      {"no length", {0x16}, "unexpected end of file"},
      {"varint over 10 bytes", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "input bytes exceed maximum"},
      {"varint over 64 bits", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, "input bytes exceed maximum"},
      {"code not minimal", {0x96, 0x00, 0x01, 0xaa}, "encoding is not minimal"},
      {"length not minimal", {0x16, 0x82, 0x00, 0xaa, 0xbb}, "encoding is not minimal"},
      {"length over 255", length_256, "Invalid multihash size 256."},
      {"digest short", {0x16, 0x02, 0xaa}, "failed to fill whole buffer"},
      {"one byte left", {0x16, 0x01, 0xaa, 0xbb}, "Invalid multihash size 1."},
      {"three bytes left", {0x16, 0x00, 0x01, 0x02, 0x03}, "Invalid multihash size 3."},
  };
  for (const auto& c : cases) {
    auto got = Multihash::from_bytes(c.input);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
  }
}

// Hex input may mix cases and is written back in lowercase. Positions count from zero, so the 'g'
// in "16020g" is at position 5, and hex that decodes but leaves a byte short or extra gives the
// byte decoder's own errors.
TEST(Multihash, HexForm) {
  auto mh = Multihash::from_hex("1602AaBb");
  ASSERT_TRUE(mh);
  EXPECT_EQ(mh->to_hex(), "1602aabb");
  struct Case {
    std::string_view input, message;
  } cases[] = {
      {"160", "Odd number of digits"},
      {"16020g", "Invalid character 'g' at position 5"},
      {"1602aa", "failed to fill whole buffer"},
      {"1601aabb", "Invalid multihash size 1."},
  };
  for (const auto& c : cases) {
    auto got = Multihash::from_hex(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().message, c.message) << c.input;
  }
}

// The debug form shows the code and size in decimal (0x16 as 22) and the digest as a list of
// decimal bytes.
TEST(Multihash, DebugForm) {
  EXPECT_EQ(Multihash::wrap(0x16, Bytes{1, 255})->debug(), "Multihash { code: 22, size: 2, digest: [1, 255] }");
  EXPECT_EQ(Multihash().debug(), "Multihash { code: 0, size: 0, digest: [] }");
}
