// Conversions between Multihash and ContentHash, with every error text.
#include <gtest/gtest.h>

#include "checksum/content_hash.hpp"

using namespace zelto;
using namespace zelto::checksum;

namespace {
// A 32-byte digest written as 64 lowercase hex digits. The next constant is the same bytes in
// padded Base64, 44 characters long.
constexpr std::string_view kEmptyHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kEmptyBase64 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

// Both wrap and decode are dereferenced unchecked, so the constant must stay valid hex of a size
// `wrap` accepts.
Multihash empty_digest(std::uint64_t code) { return *Multihash::wrap(code, *hex_decode(kEmptyHex)); }
}  // namespace

// Names match exactly and by case. The plain type is upper-case and the chunked type lower-case,
// and any other casing yields no type.
TEST(ContentHash, TypeNames) {
  EXPECT_EQ(content_hash_type_name(ContentHashType::Sha256), "SHA256");
  EXPECT_EQ(content_hash_type_name(ContentHashType::Sha256Chunked), "sha2-256-chunked");
  EXPECT_EQ(parse_content_hash_type("SHA256"), ContentHashType::Sha256);
  EXPECT_EQ(parse_content_hash_type("sha2-256-chunked"), ContentHashType::Sha256Chunked);
  EXPECT_EQ(parse_content_hash_type("sha256"), std::nullopt);
  EXPECT_EQ(parse_content_hash_type("SHA2-256-CHUNKED"), std::nullopt);
}

// The plain code gives lowercase hex, and the chunked code gives padded Base64 of the same digest.
TEST(ContentHash, MultihashToText) {
  auto plain = multihash_to_content_hash(empty_digest(kSha256Code));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, ContentHash::sha256(std::string(kEmptyHex)));
  auto chunked = multihash_to_content_hash(empty_digest(kSha256ChunkedCode));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(*chunked, ContentHash::sha256_chunked(std::string(kEmptyBase64)));
  // Traced: 32 bytes make 11 groups of up to 3, and each group becomes 4 characters, so the value
  // is 44 characters long.
  EXPECT_EQ(chunked->value.size(), 44u);
  // The digest length is not checked.
  auto short_one = multihash_to_content_hash(*Multihash::wrap(kSha256ChunkedCode, Bytes{0xff}));
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->value, "/w==");
}

// The code is shown in lowercase hex after "0x", padded to at least four digits, as 0x12 becomes
// "0x0012". Longer codes keep all their digits.
TEST(ContentHash, UnexpectedCodes) {
  struct Case {
    std::uint64_t code;
    std::string_view message;
  } cases[] = {
      {0x12, "Invalid multihash: Unexpected code: 0x0012"},
      {0, "Invalid multihash: Unexpected code: 0x0000"},
      {0xb511, "Invalid multihash: Unexpected code: 0xb511"},
      {0x1b510, "Invalid multihash: Unexpected code: 0x1b510"},
      {UINT64_MAX, "Invalid multihash: Unexpected code: 0xffffffffffffffff"},
  };
  for (const auto& c : cases) {
    auto got = multihash_to_content_hash(*Multihash::wrap(c.code, Bytes(32, 1)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidMultihash);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ContentHash, TextToMultihash) {
  auto plain = content_hash_to_multihash(ContentHash::sha256(std::string(kEmptyHex)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, empty_digest(kSha256Code));
  auto chunked = content_hash_to_multihash(ContentHash::sha256_chunked(std::string(kEmptyBase64)));
  ASSERT_TRUE(chunked);
  EXPECT_EQ(*chunked, empty_digest(kSha256ChunkedCode));
  // The wrapped form puts the code and the digest length before the digest itself, so the hex
  // shows that prefix first and then the digest's opening bytes.
  EXPECT_EQ(chunked->to_hex().substr(0, 16), "90ea0220e3b0c442");
}

// Hex is read in either case, but a round trip writes it back in lowercase, equal to the original
// constant.
TEST(ContentHash, UpperCaseHexReadsAndWritesBackLower) {
  std::string upper(kEmptyHex);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto mh = content_hash_to_multihash(ContentHash::sha256(upper));
  ASSERT_TRUE(mh);
  EXPECT_EQ(*mh, empty_digest(kSha256Code));
  EXPECT_EQ(multihash_to_content_hash(*mh)->value, kEmptyHex);
}

// Traced: "abcd" decodes to 2 bytes, an empty chunked value to 0 bytes, and 512 hex digits to 256
// bytes. All are accepted, while 300 bytes fails below.
TEST(ContentHash, LengthsAreNotCheckedUpTo256) {
  auto short_hex = content_hash_to_multihash(ContentHash::sha256("abcd"));
  ASSERT_TRUE(short_hex);
  EXPECT_EQ(short_hex->size(), 2u);
  auto empty = content_hash_to_multihash(ContentHash::sha256_chunked(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->code(), kSha256ChunkedCode);
  EXPECT_TRUE(content_hash_to_multihash(ContentHash::sha256(std::string(512, 'a'))));
}

// 300 bytes is over the accepted size, and it is checked under both types: 600 hex digits, and
// Base64 of 300 bytes.
TEST(ContentHash, ConversionFailures) {
  std::string b64_300 = base64_encode(Bytes(300, 9));
  struct Case {
    ContentHash input;
    std::string_view message;
  } cases[] = {
      {ContentHash::sha256("abc"), "Invalid multihash: Odd number of digits"},
      {ContentHash::sha256("abcx"), "Invalid multihash: Invalid character 'x' at position 3"},
      {ContentHash::sha256(std::string(600, '0')), "Invalid multihash: Invalid multihash size 300."},
      {ContentHash::sha256_chunked("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"), "Invalid multihash: Invalid padding"},
      {ContentHash::sha256_chunked("47DEQpj8HBSa-/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="),
       "Invalid multihash: Invalid symbol 45, offset 12."},
      {ContentHash::sha256_chunked("47DEQ"), "Invalid multihash: Invalid input length: 5"},
      {ContentHash::sha256_chunked("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFV="),
       "Invalid multihash: Invalid last symbol 86, offset 42."},
      {ContentHash::sha256_chunked(b64_300), "Invalid multihash: Invalid multihash size 300."},
      // A Base64 value under the hex type.
      {ContentHash::sha256(std::string(kEmptyBase64)), "Invalid multihash: Invalid character 'Q' at position 4"},
  };
  for (const auto& c : cases) {
    auto got = content_hash_to_multihash(c.input);
    ASSERT_FALSE(got) << c.input.value;
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidMultihash);
    // Each decoder's own text is kept after the "Invalid multihash: " prefix. A Base64 value under
    // the hex type therefore fails at its first non-hex character, 'Q' at position 4.
    EXPECT_EQ(got.error().message(), c.message) << c.input.value;
  }
}
