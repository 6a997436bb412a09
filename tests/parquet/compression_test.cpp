/*
 * Round-trips every supported codec, checks that LZO is refused in both directions, checks that
 * the LZ4 codec also reads raw blocks and Hadoop-framed data built with liblz4, and checks that
 * damaged data or a wrong declared size fails with a Parquet error. `decompress` is always given
 * the expected uncompressed size, and that size is what the damage cases falsify.
 */
#include "parquet/compression.hpp"

#include <gtest/gtest.h>
#include <lz4.h>

#include <random>

#include "parquet/encoding.hpp"

namespace zelto::parquet {
namespace {

// The fixed seed makes every call with the same `n` return the same string, which lets the round
// trip compare against a fresh `sample(n)`. Every seventh byte is random and the rest cycle
// through 'a' to 'e', so the data compresses without being trivial.
std::string sample(std::size_t n) {
  std::mt19937 rng(3);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i % 7 == 0 ? rng() : 'a' + (i % 5)));
  return s;
}

const std::vector<Codec> kCodecs{Codec::Uncompressed, Codec::Snappy, Codec::Gzip, Codec::Brotli,
                                 Codec::Lz4,          Codec::Zstd,   Codec::Lz4Raw};

TEST(Compression, EveryCodecRoundTrips) {
  for (auto codec : kCodecs) {
    for (std::size_t n : {0u, 1u, 100u, 300000u}) {
      std::string packed;
      ASSERT_TRUE(compress(codec, sample(n), packed).has_value()) << codec_name(codec);
      auto back = decompress(codec, packed, n);
      ASSERT_TRUE(back.has_value()) << codec_name(codec) << " " << n << ": " << back.error().message();
      EXPECT_EQ(*back, sample(n)) << codec_name(codec);
    }
  }
}

// Both directions must fail, and the read error carries this exact message.
TEST(Compression, LzoIsRefused) {
  std::string out;
  auto w = compress(Codec::Lzo, "abc", out);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind(), ErrorKind::Parquet);
  auto r = decompress(Codec::Lzo, "abc", 3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Parquet error: codec LZO is not supported");
}

// `LZ4_compress_default` returns the compressed length, so each buffer is sized by
// `LZ4_compressBound` and then cut to what was written.
TEST(Compression, Lz4ReadsHadoopFramingRawBlocksAndFrames) {
  std::string data = sample(5000);
  std::string raw(static_cast<std::size_t>(LZ4_compressBound(5000)), '\0');
  raw.resize(static_cast<std::size_t>(LZ4_compress_default(data.data(), raw.data(), 5000, static_cast<int>(raw.size()))));
  // Bare block under the deprecated codec: the fallback readers use.
  EXPECT_EQ(decompress(Codec::Lz4, raw, data.size()).value(), data);
  // Hadoop framing with one block split into two inner chunks.
  std::string first(static_cast<std::size_t>(LZ4_compressBound(2000)), '\0');
  first.resize(static_cast<std::size_t>(LZ4_compress_default(data.data(), first.data(), 2000, static_cast<int>(first.size()))));
  std::string second(static_cast<std::size_t>(LZ4_compressBound(3000)), '\0');
  second.resize(static_cast<std::size_t>(
      LZ4_compress_default(data.data() + 2000, second.data(), 3000, static_cast<int>(second.size()))));
  // Big-endian: the most significant byte comes first, as the Hadoop framing requires.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // Layout: the total uncompressed length (5000), then for each chunk its compressed length
  // followed by its bytes; the two chunks cover bytes 0 to 1999 and 2000 to 4999.
  std::string hadoop = be32(5000) + be32(static_cast<std::uint32_t>(first.size())) + first +
                       be32(static_cast<std::uint32_t>(second.size())) + second;
  EXPECT_EQ(decompress(Codec::Lz4, hadoop, data.size()).value(), data);
}

// Uncompressed is skipped because it has no format to damage.
TEST(Compression, DamagedOrMisdeclaredDataFailsWithParquet) {
  std::string data = sample(10000);
  for (auto codec : kCodecs) {
    if (codec == Codec::Uncompressed) continue;
    std::string packed;
    ASSERT_TRUE(compress(codec, data, packed).has_value());
    struct Case {
      std::string input;
      std::size_t expected;
      const char* what;
    };
    std::vector<Case> cases{
        {packed.substr(0, packed.size() / 2), data.size(), "truncated"},
        {packed, data.size() - 1, "declared one byte short"},
        {packed, data.size() + 1, "declared one byte long"},
        // A claim of 2 GiB from a few kilobytes must fail without allocating it.
        {packed, std::size_t{1} << 31, "implausible size"},
        {std::string(64, '\xff'), 100, "garbage"},
    };
    // Every case must fail for every codec, including a declared size one byte off; none may
    // return a short or padded result.
    for (const auto& c : cases) {
      auto r = decompress(codec, c.input, c.expected);
      ASSERT_FALSE(r.has_value()) << codec_name(codec) << ": " << c.what;
      EXPECT_EQ(r.error().kind(), ErrorKind::Parquet);
    }
  }
}

}  // namespace
}  // namespace zelto::parquet
