#pragma once
// Value and level encodings: PLAIN, the RLE/bit-packed hybrid, DELTA_BINARY_PACKED,
// DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT.
// Decoders are streaming: they hand out values in batches, so a run that claims millions of
// values costs no memory; every read is checked against the end of its buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "parquet/types.hpp"

namespace zelto::parquet::encoding {

// Number of bits needed for `max_value` (0 for 0).
int bit_width(std::uint64_t max_value);

void put_u32_le(std::string& out, std::uint32_t v);
std::uint32_t load_u32_le(const char* p);
void put_varint(std::string& out, std::uint64_t v);
void put_zigzag(std::string& out, std::int64_t v);

// ------------------------------------------------------------------ RLE / bit-packed hybrid

class RleDecoder {
 public:
  RleDecoder() = default;
  RleDecoder(std::string_view data, int bit_width) : data_(data), bit_width_(bit_width) {}

  // Writes up to `n` values into `out`; returns how many it wrote (fewer only at the data's end).
  Result<std::size_t> get(std::uint32_t* out, std::size_t n);

 private:
  Result<bool> next_run();

  std::string_view data_;
  std::size_t pos_ = 0;
  int bit_width_ = 0;
  std::uint64_t rle_left_ = 0;
  std::uint32_t rle_value_ = 0;
  std::uint64_t packed_left_ = 0;  // values left in the bit-packed run
  std::size_t packed_bit_ = 0;     // bit position of the next packed value in data_
};

// Appends the hybrid encoding of `values` (each below 2^bit_width) to `out`, without a length prefix.
void rle_encode(std::span<const std::uint32_t> values, int bit_width, std::string& out);

// Legacy BIT_PACKED levels: values packed from the most significant bit of each byte.
class BitPackedMsbDecoder {
 public:
  BitPackedMsbDecoder() = default;
  BitPackedMsbDecoder(std::string_view data, int bit_width) : data_(data), bit_width_(bit_width) {}
  Result<std::size_t> get(std::uint32_t* out, std::size_t n);

 private:
  std::string_view data_;
  int bit_width_ = 0;
  std::size_t bit_ = 0;
};

// ------------------------------------------------------------------ DELTA_BINARY_PACKED

class DeltaBinaryPackedDecoder {
 public:
  DeltaBinaryPackedDecoder() = default;
  // `int32` selects 32-bit wrap-around arithmetic.
  Result<void> init(std::string_view data, bool int32);
  std::uint64_t total_values() const { return total_; }
  // Writes exactly `n` values or fails when the stream holds fewer.
  Result<void> get(std::int64_t* out, std::size_t n);

 private:
  Result<void> start_block();
  Result<void> start_miniblock();

  std::string_view data_;
  std::size_t pos_ = 0;
  bool int32_ = false;
  std::uint64_t block_size_ = 0;
  std::uint64_t miniblocks_ = 0;
  std::uint64_t per_miniblock_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t emitted_ = 0;
  std::uint64_t last_ = 0;
  std::uint64_t min_delta_ = 0;
  std::vector<std::uint8_t> widths_;
  std::size_t miniblock_index_ = 0;  // next miniblock of the block
  std::vector<std::uint64_t> unpacked_;
  std::size_t unpacked_pos_ = 0;
};

// Offset of the first byte after a DELTA_BINARY_PACKED stream that starts at data[0].
Result<std::size_t> delta_binary_packed_end(std::string_view data);

void delta_binary_packed_encode(std::span<const std::int64_t> values, bool int32, std::string& out);

// ------------------------------------------------------------------ byte-array encodings

// Receives decoded byte-array values.
class ByteArraySink {
 public:
  virtual ~ByteArraySink() = default;
  virtual void append(std::string_view value) = 0;
};

class DeltaLengthByteArrayDecoder {
 public:
  Result<void> init(std::string_view data);
  Result<void> get(std::size_t n, ByteArraySink& sink);

 private:
  std::string_view data_;
  DeltaBinaryPackedDecoder lengths_;
  std::size_t data_pos_ = 0;
  std::vector<std::int64_t> scratch_;
};

class DeltaByteArrayDecoder {
 public:
  Result<void> init(std::string_view data);
  Result<void> get(std::size_t n, ByteArraySink& sink);

 private:
  std::string_view data_;
  DeltaBinaryPackedDecoder prefixes_;
  DeltaBinaryPackedDecoder suffix_lengths_;
  std::size_t data_pos_ = 0;
  std::string previous_;
  std::vector<std::int64_t> prefix_scratch_;
  std::vector<std::int64_t> length_scratch_;
};

void delta_length_byte_array_encode(std::span<const std::string_view> values, std::string& out);
void delta_byte_array_encode(std::span<const std::string_view> values, std::string& out);

}  // namespace zelto::parquet::encoding
