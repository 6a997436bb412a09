/*
 * Reads and writes the Parquet value and level encodings: the RLE/bit-packed hybrid, the legacy
 * most-significant-bit-first bit-packed levels, DELTA_BINARY_PACKED, and the two byte-array
 * encodings built on top of it. Small helpers write and read varints and zigzag integers and pack
 * or load least-significant-bit-first bit fields. Each decoder keeps a cursor into a borrowed
 * buffer and decodes lazily. RleDecoder::get loads runs through next_run, and
 * DeltaBinaryPackedDecoder::get unpacks one miniblock at a time through start_miniblock and
 * start_block. The byte-array decoders use delta_binary_packed_end to find where each length
 * stream stops and the raw bytes begin, so init must run before get.
 */
#include "parquet/encoding.hpp"

#include <algorithm>
#include <cstring>

namespace zelto::parquet::encoding {

// Counts the right shifts until the value is zero, e.g. 5 (binary 101) gives 3, 0 gives 0 and
// UINT64_MAX gives 64.
int bit_width(std::uint64_t max_value) {
  int w = 0;
  while (max_value != 0) {
    ++w;
    max_value >>= 1;
  }
  return w;
}

void put_u32_le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The caller must supply at least 4 readable bytes at `p`.
std::uint32_t load_u32_le(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last; e.g.
// 300 is written as 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Maps signed to unsigned so small magnitudes stay short: 0→0, -1→1, 1→2, -2→3. The arithmetic
// shift by 63 yields all ones for negatives.
void put_zigzag(std::string& out, std::int64_t v) {
  put_varint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

namespace {

// Advances `pos` past the varint. It fails when the data ends before a byte without the
// continuation bit, or after ten bytes that all have that bit set.
Result<std::uint64_t> read_varint(std::string_view data, std::size_t& pos, const char* what) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) return fail(parquet_error(std::string(what) + ": truncated varint"));
    auto b = static_cast<std::uint8_t>(data[pos++]);
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return value;
  }
  return fail(parquet_error(std::string(what) + ": varint longer than 10 bytes"));
}

Result<std::int64_t> read_zigzag(std::string_view data, std::size_t& pos, const char* what) {
  auto z = ZELTO_TRY(read_varint(data, pos, what));
  // ~(z & 1) + 1 is 0 for even z and all ones for odd z, so z=3 gives 1 ^ ~0 = -2.
  return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
}

// Value at bit offset `bit` of width `w` (1..64), least significant bit first; in bounds by contract.
std::uint64_t load_bits(std::string_view data, std::size_t bit, int w) {
  // E.g. bit 13 with w=5 starts in byte 1 at shift 5, so 10 bits (2 bytes) are gathered.
  std::size_t byte = bit >> 3;
  int shift = static_cast<int>(bit & 7);
  int needed = w + shift;
  // Up to 72 bits are touched; gather the low 64 first, then the spill-over byte.
  std::uint64_t v = 0;
  // At most 8 bytes fit in `v`. With w=64 and shift 3, 67 bits are needed and only 61 remain after
  // the shift.
  int n = std::min((needed + 7) / 8, 8);
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[byte + i])) << (8 * i);
  v >>= shift;
  // The ninth byte supplies the top `shift` bits that the right shift left empty.
  if (needed > 64) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[byte + 8])) << (64 - shift);
  // Width 64 is special-cased because shifting a 64-bit value by 64 is undefined.
  return w == 64 ? v : (v & ((std::uint64_t{1} << w) - 1));
}

// Appends `values` packed at `w` bits each, least significant bit first, zero-padded to a byte.
void pack_bits(const std::uint64_t* values, std::size_t n, int w, std::string& out) {
  // Zero-width values take no bytes at all, which matches the decoders that produce zeros without
  // reading.
  if (w == 0) return;
  std::uint64_t acc = 0;  // pending bits
  int filled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v = values[i];
    int left = w;
    while (left > 0) {
      // `take` is capped by the room left in `acc`, so `part << filled` never loses bits. A wide
      // value can therefore be split over two passes.
      int take = std::min(left, 64 - filled);
      std::uint64_t part = take == 64 ? v : (v & ((std::uint64_t{1} << take) - 1));
      acc |= part << filled;
      filled += take;
      left -= take;
      v = take == 64 ? 0 : (v >> take);
      // Draining whole bytes keeps `filled` below 8 between values.
      while (filled >= 8) {
        out.push_back(static_cast<char>(acc & 0xff));
        acc >>= 8;
        filled -= 8;
      }
    }
  }
  // The last partial byte is zero-padded.
  if (filled > 0) out.push_back(static_cast<char>(acc & 0xff));
}

}  // namespace

// ------------------------------------------------------------------ RLE / bit-packed hybrid

Result<bool> RleDecoder::next_run() {
  // The low bit of each header selects the run kind: 1 means bit-packed with header>>1 groups of 8
  // values, and 0 means one repeated value header>>1 times. Runs with no values are skipped. The
  // method returns true once a non-empty run is loaded and false at the end of the data.
  while (pos_ < data_.size()) {
    auto header = ZELTO_TRY(read_varint(data_, pos_, "RLE run"));
    if (header & 1) {
      std::uint64_t groups = header >> 1;
      // Saturates instead of overflowing when groups*8 exceeds 64 bits.
      std::uint64_t values = groups > (UINT64_MAX >> 3) ? UINT64_MAX : groups * 8;
      std::size_t available = data_.size() - pos_;
      // With width 0 the run occupies no bytes, and get emits zeros for it.
      if (bit_width_ > 0) {
        // A last run may be cut short; only the values whose bits are all there count.
        std::uint64_t bytes = groups > UINT64_MAX / static_cast<unsigned>(bit_width_) ? UINT64_MAX : groups * bit_width_;
        // E.g. 3 groups at w=5 claim 24 values in 15 bytes. With only 10 bytes left, fit = 80/5 =
        // 16 values and pos_ moves to the end of the data.
        std::uint64_t fit = static_cast<std::uint64_t>(available) * 8 / static_cast<unsigned>(bit_width_);
        values = std::min(values, fit);
        // The bits are not read here. packed_bit_ remembers where they start so get can load them
        // lazily after pos_ has moved past them.
        packed_bit_ = pos_ * 8;
        pos_ += static_cast<std::size_t>(std::min<std::uint64_t>(bytes, available));
      }
      packed_left_ = values;
      if (packed_left_ > 0) return true;
    } else {
      rle_left_ = header >> 1;
      // The repeated value is stored in ceil(w/8) little-endian bytes, e.g. 2 bytes for w=9.
      int bytes = (bit_width_ + 7) / 8;
      if (data_.size() - pos_ < static_cast<std::size_t>(bytes)) return fail(parquet_error("RLE run: truncated value"));
      std::uint64_t v = 0;
      for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
      pos_ += static_cast<std::size_t>(bytes);
      // E.g. at w=3, any value of 8 or more is rejected.
      if (bit_width_ < 32 && v >= (std::uint64_t{1} << bit_width_)) return fail(parquet_error("RLE run: value wider than its bit width"));
      rle_value_ = static_cast<std::uint32_t>(v);
      if (rle_left_ > 0) return true;
    }
  }
  return false;
}

// Drains the current repeated run first, then the current packed run, then asks next_run for more.
// It returns short only when next_run reports the end, and it passes next_run's errors through.
Result<std::size_t> RleDecoder::get(std::uint32_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (rle_left_ > 0) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(rle_left_, n - done));
      std::fill(out + done, out + done + take, rle_value_);
      rle_left_ -= take;
      done += take;
      continue;
    }
    if (packed_left_ > 0) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(packed_left_, n - done));
      if (bit_width_ == 0) {
        std::fill(out + done, out + done + take, 0u);
      } else {
        for (std::size_t i = 0; i < take; ++i) {
          // Reads stay inside data_ because next_run clamped packed_left_ to the values whose bits
          // are all present.
          out[done + i] = static_cast<std::uint32_t>(load_bits(data_, packed_bit_, bit_width_));
          packed_bit_ += static_cast<std::size_t>(bit_width_);
        }
      }
      packed_left_ -= take;
      done += take;
      continue;
    }
    if (!ZELTO_TRY(next_run())) break;
  }
  return done;
}

// Greedy: at each position a run of 8 or more equal values becomes a repeated run. Otherwise the
// next 8 values join a pending bit-packed run, which is written out only before a repeated run or
// at the end, so consecutive groups merge into one header.
void rle_encode(std::span<const std::uint32_t> values, int bit_width, std::string& out) {
  std::vector<std::uint64_t> pending;  // values of the bit-packed run being built, a multiple of 8
  auto flush_packed = [&] {
    if (pending.empty()) return;
    // E.g. 16 pending values make 2 groups and the header (2<<1)|1 = 5.
    put_varint(out, ((pending.size() / 8) << 1) | 1);
    pack_bits(pending.data(), pending.size(), bit_width, out);
    pending.clear();
  };
  std::size_t i = 0;
  const std::size_t n = values.size();
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && values[i + run] == values[i]) ++run;
    if (run >= 8) {
      flush_packed();
      // Same layout as next_run reads: header run<<1 with low bit 0, then the value in ceil(w/8)
      // bytes.
      put_varint(out, static_cast<std::uint64_t>(run) << 1);
      int bytes = (bit_width + 7) / 8;
      for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>(values[i] >> (8 * b)));
      i += run;
      continue;
    }
    // Past the end the group is padded with zeros. RleDecoder::get returns those zeros as well, so
    // a reader must stop at the real count.
    for (std::size_t k = 0; k < 8; ++k) pending.push_back(i + k < n ? values[i + k] : 0);
    i += 8;
  }
  flush_packed();
}

// Values are read one bit at a time, most significant bit first. Decoding stops when fewer than w
// bits remain. Width 0 fills all n outputs with zeros and reports n, with no end.
Result<std::size_t> BitPackedMsbDecoder::get(std::uint32_t* out, std::size_t n) {
  std::size_t done = 0;
  const std::size_t total_bits = data_.size() * 8;
  while (done < n && bit_width_ > 0 && bit_ + static_cast<std::size_t>(bit_width_) <= total_bits) {
    std::uint32_t v = 0;
    for (int k = 0; k < bit_width_; ++k, ++bit_) {
      auto byte = static_cast<std::uint8_t>(data_[bit_ >> 3]);
      // Bit 0 of the stream is the byte's 0x80 bit, so at w=3 the byte 0b10100000 yields 5 first.
      v = (v << 1) | ((byte >> (7 - (bit_ & 7))) & 1u);
    }
    out[done++] = v;
  }
  if (bit_width_ == 0) {
    std::fill(out, out + n, 0u);
    done = n;
  }
  return done;
}

// ------------------------------------------------------------------ DELTA_BINARY_PACKED

namespace {

// Fields follow the stream order of block size, miniblocks per block, total value count and first
// value. per_miniblock is derived from the first two.
struct DeltaHeader {
  std::uint64_t block_size, miniblocks, per_miniblock, total;
  std::int64_t first;
};

// Blocks larger than this are refused, so a miniblock's buffer stays small.
constexpr std::uint64_t kMaxDeltaBlock = 1 << 16;

Result<DeltaHeader> read_delta_header(std::string_view data, std::size_t& pos) {
  DeltaHeader h{};
  h.block_size = ZELTO_TRY(read_varint(data, pos, "DELTA_BINARY_PACKED header"));
  h.miniblocks = ZELTO_TRY(read_varint(data, pos, "DELTA_BINARY_PACKED header"));
  h.total = ZELTO_TRY(read_varint(data, pos, "DELTA_BINARY_PACKED header"));
  h.first = ZELTO_TRY(read_zigzag(data, pos, "DELTA_BINARY_PACKED header"));
  // E.g. 128 split into 4 gives 32 values per miniblock and is accepted, while 128 split into 8
  // gives 16 and is rejected. Since per_miniblock is at least 32, a block has at most 2048
  // miniblocks.
  if (h.block_size == 0 || h.block_size % 128 != 0 || h.block_size > kMaxDeltaBlock || h.miniblocks == 0 ||
      h.block_size % h.miniblocks != 0 || (h.block_size / h.miniblocks) % 32 != 0) {
    return fail(parquet_error("DELTA_BINARY_PACKED header: invalid block layout"));
  }
  h.per_miniblock = h.block_size / h.miniblocks;
  return h;
}

}  // namespace

// Resets every field so the decoder can be reused. last_ holds the first value, which get emits
// without touching any block. The empty widths_ makes the first miniblock start a block.
Result<void> DeltaBinaryPackedDecoder::init(std::string_view data, bool int32) {
  data_ = data;
  pos_ = 0;
  int32_ = int32;
  auto h = ZELTO_TRY(read_delta_header(data_, pos_));
  block_size_ = h.block_size;
  miniblocks_ = h.miniblocks;
  per_miniblock_ = h.per_miniblock;
  total_ = h.total;
  last_ = static_cast<std::uint64_t>(h.first);
  emitted_ = 0;
  widths_.clear();
  miniblock_index_ = 0;
  unpacked_.clear();
  unpacked_pos_ = 0;
  return {};
}

Result<void> DeltaBinaryPackedDecoder::start_block() {
  min_delta_ = static_cast<std::uint64_t>(ZELTO_TRY(read_zigzag(data_, pos_, "DELTA_BINARY_PACKED block")));
  // pos_ never passes data_.size(), so the subtraction cannot wrap.
  if (data_.size() - pos_ < miniblocks_) return fail(parquet_error("DELTA_BINARY_PACKED block: truncated bit widths"));
  widths_.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                 data_.begin() + static_cast<std::ptrdiff_t>(pos_ + miniblocks_));
  pos_ += static_cast<std::size_t>(miniblocks_);
  miniblock_index_ = 0;
  return {};
}

Result<void> DeltaBinaryPackedDecoder::start_miniblock() {
  if (widths_.empty() || miniblock_index_ >= miniblocks_) ZELTO_TRY_VOID(start_block());
  int w = widths_[miniblock_index_++];
  if (w > (int32_ ? 32 : 64)) return fail(parquet_error("DELTA_BINARY_PACKED: miniblock bit width too large"));
  // Values of this miniblock that are still owed (the rest is padding).
  std::uint64_t owed = std::min<std::uint64_t>(per_miniblock_, total_ - emitted_);
  // Exact because per_miniblock_ is a multiple of 32, e.g. 32 values at w=5 take 20 bytes.
  std::size_t bytes = static_cast<std::size_t>(per_miniblock_ * static_cast<unsigned>(w) / 8);
  std::size_t available = data_.size() - pos_;
  // A cut-short last miniblock is accepted if the owed values' bits are present, e.g. 7 values at
  // w=5 need 35 bits, so 5 of the 20 bytes suffice.
  if (bytes > available && owed * static_cast<unsigned>(w) > available * 8) {
    return fail(parquet_error("DELTA_BINARY_PACKED: truncated miniblock"));
  }
  // Bounded by per_miniblock_, hence by kMaxDeltaBlock.
  unpacked_.resize(static_cast<std::size_t>(owed));
  std::string_view block = data_.substr(pos_);
  for (std::size_t i = 0; i < unpacked_.size(); ++i) {
    unpacked_[i] = w == 0 ? 0 : load_bits(block, i * static_cast<std::size_t>(w), w);
  }
  unpacked_pos_ = 0;
  // Skips the whole miniblock, padding included, or moves to the end of the data when it was cut
  // short.
  pos_ += std::min(bytes, available);
  return {};
}

// The first output is last_ itself. Each later one adds min_delta_ plus the next unpacked value in
// unsigned arithmetic, which wraps. On failure, the values already written stay in `out`.
Result<void> DeltaBinaryPackedDecoder::get(std::int64_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (emitted_ >= total_) return fail(parquet_error("DELTA_BINARY_PACKED: fewer values than needed"));
    if (emitted_ > 0) {
      if (unpacked_pos_ >= unpacked_.size()) ZELTO_TRY_VOID(start_miniblock());
      last_ += min_delta_ + unpacked_[unpacked_pos_++];
    }
    ++emitted_;
    // In 32-bit mode the sum is truncated and sign-extended, e.g. 0xFFFFFFFF becomes -1.
    out[i] = int32_ ? static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(last_)))
                    : static_cast<std::int64_t>(last_);
  }
  return {};
}

// Walks the same layout as the decoder without unpacking anything.
Result<std::size_t> delta_binary_packed_end(std::string_view data) {
  std::size_t pos = 0;
  auto h = ZELTO_TRY(read_delta_header(data, pos));
  // The header carries the first value, so a total of 0 or 1 means the stream is the header alone.
  std::uint64_t remaining = h.total > 0 ? h.total - 1 : 0;
  while (remaining > 0) {
    ZELTO_TRY_VOID(read_zigzag(data, pos, "DELTA_BINARY_PACKED block"));
    if (data.size() - pos < h.miniblocks) return fail(parquet_error("DELTA_BINARY_PACKED block: truncated bit widths"));
    std::string_view widths = data.substr(pos, static_cast<std::size_t>(h.miniblocks));
    pos += static_cast<std::size_t>(h.miniblocks);
    // Stops inside a block once all deltas are accounted for. The unused miniblocks' width bytes
    // have already been passed, but their data is not, matching the encoder, which writes no bytes
    // for them.
    for (std::size_t m = 0; m < widths.size() && remaining > 0; ++m) {
      auto w = static_cast<std::uint8_t>(widths[m]);
      if (w > 64) return fail(parquet_error("DELTA_BINARY_PACKED: miniblock bit width too large"));
      std::uint64_t owed = std::min(h.per_miniblock, remaining);
      std::size_t bytes = static_cast<std::size_t>(h.per_miniblock * w / 8);
      std::size_t available = data.size() - pos;
      if (bytes > available && owed * w > available * 8) return fail(parquet_error("DELTA_BINARY_PACKED: truncated miniblock"));
      pos += std::min(bytes, available);
      remaining -= owed;
    }
  }
  return pos;
}

// Always uses blocks of 128 values split into 4 miniblocks of 32. An empty or single-value input
// produces only the header.
void delta_binary_packed_encode(std::span<const std::int64_t> values, bool int32, std::string& out) {
  constexpr std::size_t kBlock = 128, kMiniblocks = 4, kPer = kBlock / kMiniblocks;
  put_varint(out, kBlock);
  put_varint(out, kMiniblocks);
  put_varint(out, values.size());
  put_zigzag(out, values.empty() ? 0 : values[0]);
  std::vector<std::int64_t> deltas;
  deltas.reserve(values.size());
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (int32) {
      // In 32-bit mode the deltas are taken mod 2^32, so going from INT32_MAX to INT32_MIN gives
      // delta 1 and all widths stay within the decoder's 32-bit limit.
      auto d = static_cast<std::uint32_t>(values[i]) - static_cast<std::uint32_t>(values[i - 1]);
      deltas.push_back(static_cast<std::int32_t>(d));
    } else {
      deltas.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(values[i]) - static_cast<std::uint64_t>(values[i - 1])));
    }
  }
  std::uint64_t packed[kPer];
  for (std::size_t start = 0; start < deltas.size(); start += kBlock) {
    std::size_t end = std::min(deltas.size(), start + kBlock);
    std::int64_t min_delta = *std::min_element(deltas.begin() + static_cast<std::ptrdiff_t>(start),
                                               deltas.begin() + static_cast<std::ptrdiff_t>(end));
    put_zigzag(out, min_delta);
    auto relative = [&](std::size_t k) -> std::uint64_t {
      // Computed mod 2^32 in 32-bit mode for the same reason.
      if (int32) return static_cast<std::uint32_t>(static_cast<std::uint32_t>(deltas[k]) - static_cast<std::uint32_t>(min_delta));
      return static_cast<std::uint64_t>(deltas[k]) - static_cast<std::uint64_t>(min_delta);
    };
    // Width bytes are reserved before the miniblocks and filled in as each width is found.
    std::size_t widths_at = out.size();
    out.append(kMiniblocks, '\0');
    for (std::size_t m = 0; m < kMiniblocks; ++m) {
      std::size_t mb_start = start + m * kPer;
      if (mb_start >= end) break;  // unneeded miniblocks: width 0, no bytes
      std::size_t mb_end = std::min(end, mb_start + kPer);
      std::uint64_t max_rel = 0;
      for (std::size_t k = mb_start; k < mb_end; ++k) max_rel = std::max(max_rel, relative(k));
      int w = bit_width(max_rel);
      out[widths_at + m] = static_cast<char>(w);
      // The last miniblock is zero-padded to 32 values so it occupies the full 32*w/8 bytes the
      // decoders skip, e.g. 12 bytes at w=3.
      for (std::size_t k = 0; k < kPer; ++k) packed[k] = mb_start + k < mb_end ? relative(mb_start + k) : 0;
      pack_bits(packed, kPer, w, out);
    }
  }
}

// ------------------------------------------------------------------ byte-array encodings

Result<void> DeltaLengthByteArrayDecoder::init(std::string_view data) {
  data_ = data;
  // The lengths form a 32-bit DELTA_BINARY_PACKED stream at the start, and the value bytes follow
  // right after it.
  ZELTO_TRY_VOID(lengths_.init(data, true));
  data_pos_ = ZELTO_TRY(delta_binary_packed_end(data));
  return {};
}

// Reads n lengths, then cuts each value from the bytes in order. It fails on a negative length or
// one that runs past the data.
Result<void> DeltaLengthByteArrayDecoder::get(std::size_t n, ByteArraySink& sink) {
  scratch_.resize(n);
  ZELTO_TRY_VOID(lengths_.get(scratch_.data(), n));
  for (std::size_t i = 0; i < n; ++i) {
    auto len = scratch_[i];
    if (len < 0 || static_cast<std::uint64_t>(len) > data_.size() - data_pos_) {
      return fail(parquet_error("DELTA_LENGTH_BYTE_ARRAY: value length exceeds the page"));
    }
    sink.append(data_.substr(data_pos_, static_cast<std::size_t>(len)));
    data_pos_ += static_cast<std::size_t>(len);
  }
  return {};
}

Result<void> DeltaByteArrayDecoder::init(std::string_view data) {
  data_ = data;
  // The layout is the prefix-length stream, then the suffix-length stream, then the suffix bytes.
  // Clearing previous_ means a non-zero first prefix is rejected.
  ZELTO_TRY_VOID(prefixes_.init(data, true));
  std::size_t suffixes = ZELTO_TRY(delta_binary_packed_end(data));
  ZELTO_TRY_VOID(suffix_lengths_.init(data.substr(suffixes), true));
  data_pos_ = suffixes + ZELTO_TRY(delta_binary_packed_end(data.substr(suffixes)));
  previous_.clear();
  return {};
}

// Each value is the first `prefix` bytes of the previous value followed by the next suffix, e.g.
// "apple" with prefix 3 and suffix "ly" gives "apply".
Result<void> DeltaByteArrayDecoder::get(std::size_t n, ByteArraySink& sink) {
  prefix_scratch_.resize(n);
  length_scratch_.resize(n);
  ZELTO_TRY_VOID(prefixes_.get(prefix_scratch_.data(), n));
  ZELTO_TRY_VOID(suffix_lengths_.get(length_scratch_.data(), n));
  for (std::size_t i = 0; i < n; ++i) {
    auto prefix = prefix_scratch_[i];
    auto len = length_scratch_[i];
    if (prefix < 0 || static_cast<std::uint64_t>(prefix) > previous_.size()) {
      return fail(parquet_error("DELTA_BYTE_ARRAY: prefix longer than the previous value"));
    }
    if (len < 0 || static_cast<std::uint64_t>(len) > data_.size() - data_pos_) {
      return fail(parquet_error("DELTA_BYTE_ARRAY: suffix length exceeds the page"));
    }
    previous_.resize(static_cast<std::size_t>(prefix));
    previous_.append(data_.substr(data_pos_, static_cast<std::size_t>(len)));
    data_pos_ += static_cast<std::size_t>(len);
    // The view points into previous_, which the next value overwrites.
    sink.append(previous_);
  }
  return {};
}

void delta_length_byte_array_encode(std::span<const std::string_view> values, std::string& out) {
  std::vector<std::int64_t> lengths;
  lengths.reserve(values.size());
  for (auto v : values) lengths.push_back(static_cast<std::int64_t>(v.size()));
  // The lengths go first as 32-bit deltas, then every value's bytes with no separators.
  delta_binary_packed_encode(lengths, true, out);
  for (auto v : values) out.append(v);
}

// The common prefix is measured against the previous value, and previous starts empty, so e.g.
// "apple", "apply" give prefixes 0, 4 and suffixes "apple", "y".
void delta_byte_array_encode(std::span<const std::string_view> values, std::string& out) {
  std::vector<std::int64_t> prefixes;
  std::vector<std::string_view> suffixes;
  prefixes.reserve(values.size());
  suffixes.reserve(values.size());
  std::string_view previous;
  for (auto v : values) {
    std::size_t p = 0;
    std::size_t limit = std::min(previous.size(), v.size());
    while (p < limit && previous[p] == v[p]) ++p;
    prefixes.push_back(static_cast<std::int64_t>(p));
    suffixes.push_back(v.substr(p));
    previous = v;
  }
  delta_binary_packed_encode(prefixes, true, out);
  // Writes the suffix lengths and then the suffix bytes, the layout DeltaByteArrayDecoder::init
  // expects.
  delta_length_byte_array_encode(suffixes, out);
}

}  // namespace zelto::parquet::encoding
