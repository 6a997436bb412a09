/*
 * Compresses and decompresses page bodies with Snappy, zlib in gzip form, Brotli, Zstandard and
 * LZ4, dispatching on Codec. compress appends to the caller's string. Every decompression path
 * either returns exactly the declared number of bytes or fails. The streaming decoders write into
 * GrowingOutput capped at that declared size, so input that keeps producing output is caught
 * without the buffer ever growing past the cap. For LZ4, decompression tries Hadoop framing, then
 * a bare block, then the LZ4 frame format. Lzo is rejected in both directions.
 */
#include "parquet/compression.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zelto::parquet {
namespace {

// The bytes are read through unsigned char so that high bytes do not sign-extend into the result.
std::uint32_t load_be32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

void store_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

Error size_mismatch(Codec codec, std::size_t expected) {
  return parquet_error(fmt::format("{} page does not decompress to its declared {} bytes", codec_name(codec), expected));
}

Error corrupt(Codec codec, std::string_view why) {
  return parquet_error(fmt::format("corrupt {} data: {}", codec_name(codec), why));
}

// Output buffer for streaming codecs: starts small, doubles as output arrives, never past `limit`.
class GrowingOutput {
 public:
  // Starting size is min(limit, max(4 × input, 64 KiB)). For example, a 10 KB input starts at 64
  // KiB, and a 100 KB input at 400 KB, unless the limit is lower.
  GrowingOutput(std::size_t input_size, std::size_t limit) : limit_(limit) {
    buffer_.resize(std::min(limit, std::max<std::size_t>(input_size * 4, 64 * 1024)));
  }
  // Room after `produced` bytes; false when the buffer is already at the limit.
  bool grow() {
    if (buffer_.size() >= limit_) return false;
    // Each growth doubles the buffer but never past limit_. Once the buffer equals limit_, later
    // calls return false.
    buffer_.resize(std::min(limit_, std::max<std::size_t>(buffer_.size() * 2, 1)));
    return true;
  }
  char* data() { return buffer_.data(); }
  std::size_t capacity() const { return buffer_.size(); }
  // This shrinks the buffer to the bytes actually written and moves it out; the object is not used
  // afterwards.
  std::string take(std::size_t produced) {
    buffer_.resize(produced);
    return std::move(buffer_);
  }

 private:
  std::size_t limit_;
  std::string buffer_;
};

Result<std::string> snappy_decompress(std::string_view in, std::size_t expected) {
  std::size_t length = 0;
  if (!snappy::GetUncompressedLength(in.data(), in.size(), &length)) return fail(corrupt(Codec::Snappy, "bad preamble"));
  if (length != expected) return fail(size_mismatch(Codec::Snappy, expected));
  // A Snappy element expands at most 64 bytes out of 3: a larger claim cannot be real.
  if (length / 22 > in.size()) return fail(corrupt(Codec::Snappy, "declared length exceeds what the input can hold"));
  // The buffer is allocated only after the length has matched expected and passed the ratio check.
  // For example, a 100-byte input allows a declared length of up to 2,221 bytes, because 2,221 /
  // 22 = 100.
  std::string out(length, '\0');
  if (!snappy::RawUncompress(in.data(), in.size(), out.data())) return fail(corrupt(Codec::Snappy, "bad element"));
  return out;
}

Result<std::string> gzip_decompress(std::string_view in, std::size_t expected) {
  z_stream s{};
  // 15 + 32: accept the gzip wrapper (and a zlib one, which some writers emit).
  if (inflateInit2(&s, 15 + 32) != Z_OK) return fail(corrupt(Codec::Gzip, "cannot start inflate"));
  // The guard calls inflateEnd on every return path once inflateInit2 has succeeded.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&s, inflateEnd);
  GrowingOutput out(in.size(), expected);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  unsigned char probe = 0;
  bool probing = false;  // the output is at the declared size: only an end of stream may follow
  while (true) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + consumed));
    // avail_in is a 32-bit field, so a larger input is fed in pieces across loop passes, with
    // consumed tracking the position.
    s.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size() - consumed, UINT32_MAX));
    if (probing) {
      // In probe mode, inflate gets a single byte of room. If it writes that byte, the stream
      // holds more than the declared size.
      s.next_out = &probe;
      s.avail_out = 1;
    } else {
      s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      s.avail_out = static_cast<uInt>(std::min<std::size_t>(out.capacity() - produced, UINT32_MAX));
    }
    auto before_in = s.avail_in;
    auto before_out = s.avail_out;
    int rc = inflate(&s, Z_NO_FLUSH);
    // consumed is advanced from the drop in avail_in, because next_in is rebuilt from consumed on
    // each pass.
    consumed += before_in - s.avail_in;
    if (probing) {
      if (s.avail_out == 0) return fail(size_mismatch(Codec::Gzip, expected));
    } else {
      produced += before_out - s.avail_out;
    }
    if (rc == Z_STREAM_END) {
      if (consumed == in.size()) break;
      // Several gzip members follow each other.
      if (inflateReset(&s) != Z_OK) return fail(corrupt(Codec::Gzip, "cannot restart inflate"));
      continue;
    }
    // Z_BUF_ERROR only means inflate could make no progress; it is treated below as truncation
    // unless the cause was a full output buffer.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(corrupt(Codec::Gzip, s.msg ? s.msg : "inflate failed"));
    if (!probing && s.avail_out == 0) {
      // A full buffer at the limit is not yet an error, since the stream may end exactly at the
      // declared size. Probing decides that.
      if (!out.grow()) probing = true;
      continue;
    }
    // Room for output is left, so inflate stopped for want of input.
    if (consumed == in.size() || rc == Z_BUF_ERROR) return fail(corrupt(Codec::Gzip, "truncated stream"));
  }
  // This catches streams that end cleanly but short of the declared size.
  if (produced != expected) return fail(size_mismatch(Codec::Gzip, expected));
  return out.take(produced);
}

Result<std::string> brotli_decompress(std::string_view in, std::size_t expected) {
  // The decoder uses the default allocators, and the unique_ptr destroys it on every return.
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail(corrupt(Codec::Brotli, "cannot start the decoder"));
  GrowingOutput out(in.size(), expected);
  std::size_t produced = 0;
  auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  while (true) {
    std::size_t avail_out = out.capacity() - produced;
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // next_out started at data() + produced, so whatever capacity is left unused gives the new
    // total. For example, with 64 KiB capacity and 1,000 bytes left, produced is 64,536.
    produced = out.capacity() - avail_out;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The decoder wants more room but the buffer is already at the declared size, so the output
      // would exceed it.
      if (!out.grow()) return fail(size_mismatch(Codec::Brotli, expected));
      continue;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail(corrupt(Codec::Brotli, "truncated stream"));
    return fail(corrupt(Codec::Brotli, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
  }
  // Brotli reports success at the end of its stream; any input bytes still unread after that are
  // rejected.
  if (avail_in != 0) return fail(corrupt(Codec::Brotli, "data after the end of the stream"));
  if (produced != expected) return fail(size_mismatch(Codec::Brotli, expected));
  return out.take(produced);
}

Result<std::string> zstd_decompress(std::string_view in, std::size_t expected) {
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) return fail(corrupt(Codec::Zstd, "cannot start the decoder"));
  GrowingOutput out(in.size(), expected);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::size_t produced = 0;
  // Starting last_rc at 1 forces at least one pass, even for empty input. A return of 0 from
  // ZSTD_decompressStream means a frame was fully decoded and flushed.
  std::size_t last_rc = 1;
  while (input.pos < input.size || last_rc != 0) {
    // The output descriptor is rebuilt every pass with pos = produced, because grow may reallocate
    // the buffer.
    ZSTD_outBuffer output{out.data(), out.capacity(), produced};
    auto rc = ZSTD_decompressStream(stream.get(), &output, &input);
    produced = output.pos;
    if (ZSTD_isError(rc)) return fail(corrupt(Codec::Zstd, ZSTD_getErrorName(rc)));
    last_rc = rc;
    // A full buffer is ambiguous: the decoder may still hold data to flush, so completion is
    // trusted only when input is exhausted and rc is 0.
    if (output.pos == output.size) {
      if (input.pos == input.size && rc == 0) break;
      if (!out.grow()) {
        // Full at the declared size: a frame that ends here is fine, more output is not.
        char probe;
        // A one-byte buffer shows whether the frame would emit anything beyond the declared size.
        // It also lets a frame end that needs no more output complete.
        ZSTD_outBuffer one{&probe, 1, 0};
        auto end = ZSTD_decompressStream(stream.get(), &one, &input);
        if (ZSTD_isError(end)) return fail(corrupt(Codec::Zstd, ZSTD_getErrorName(end)));
        if (one.pos != 0) return fail(size_mismatch(Codec::Zstd, expected));
        last_rc = end;
        if (input.pos == input.size && end == 0) break;
        if (input.pos == input.size) return fail(corrupt(Codec::Zstd, "truncated frame"));
        continue;
      }
      continue;
    }
    // Output room is left and input is exhausted, yet the frame has not reported its end.
    if (input.pos == input.size && rc != 0) return fail(corrupt(Codec::Zstd, "truncated frame"));
  }
  if (produced != expected) return fail(size_mismatch(Codec::Zstd, expected));
  return out.take(produced);
}

// LZ4 expands at most about 255 times: a larger claim cannot be real.
bool lz4_plausible(std::size_t compressed, std::size_t expected) { return expected / 256 <= compressed + 16; }

Result<std::string> lz4_raw_decompress(std::string_view in, std::size_t expected) {
  if (!lz4_plausible(in.size(), expected)) return fail(corrupt(Codec::Lz4Raw, "declared size exceeds what the input can hold"));
  // The LZ4 block API takes int sizes, so both sizes are bounded before they are cast.
  if (in.size() > INT32_MAX || expected > INT32_MAX) return fail(corrupt(Codec::Lz4Raw, "block too large"));
  std::string out(expected, '\0');
  // An empty input with zero expected output returns at once without calling the decoder.
  if (expected == 0 && in.empty()) return out;
  int n = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(expected));
  if (n < 0) return fail(corrupt(Codec::Lz4Raw, "bad block"));
  if (static_cast<std::size_t>(n) != expected) return fail(size_mismatch(Codec::Lz4Raw, expected));
  return out;
}

// Hadoop framing: blocks of [u32 BE raw size] then chunks of [u32 BE compressed size][LZ4 block]
// until the block's raw size is reached. Empty optional when the input is not in that framing.
std::optional<std::string> lz4_hadoop_decompress(std::string_view in, std::size_t expected) {
  // out is sized to expected up front. Every chunk decodes into it with a capacity bounded by the
  // current block's remaining bytes, so nothing is written past expected.
  std::string out(expected, '\0');
  std::size_t pos = 0;
  std::size_t produced = 0;
  while (pos < in.size()) {
    // A block needs at least its 4-byte raw size plus one 4-byte chunk header. Fewer bytes means
    // the input is not this framing.
    if (in.size() - pos < 8) return std::nullopt;
    std::size_t block_raw = load_be32(in.data() + pos);
    pos += 4;
    // produced never exceeds expected here, so the subtraction cannot wrap.
    if (block_raw > expected - produced) return std::nullopt;
    std::size_t block_end = produced + block_raw;
    do {
      if (in.size() - pos < 4) return std::nullopt;
      std::size_t chunk = load_be32(in.data() + pos);
      pos += 4;
      if (chunk > in.size() - pos || chunk > INT32_MAX) return std::nullopt;
      int n = LZ4_decompress_safe(in.data() + pos, out.data() + produced, static_cast<int>(chunk),
                                  static_cast<int>(std::min<std::size_t>(block_end - produced, INT32_MAX)));
      if (n < 0) return std::nullopt;
      // A chunk that yields nothing while its block still needs bytes is rejected, so a
      // zero-length chunk cannot keep the loop going without progress. For example, an expected
      // size of 10 with a header of raw size 10 and chunk size 7 decodes one 7-byte chunk into 10
      // bytes and ends the block.
      if (n == 0 && block_end != produced) return std::nullopt;
      produced += static_cast<std::size_t>(n);
      pos += chunk;
    } while (produced < block_end);
  }
  if (produced != expected) return std::nullopt;
  return out;
}

std::optional<std::string> lz4_frame_decompress(std::string_view in, std::size_t expected) {
  // Input that does not open with the four-byte signature compared here is rejected before any
  // decompression context is created.
  if (in.size() < 4 || load_be32(in.data()) != 0x04224d18) return std::nullopt;
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return std::nullopt;
  std::unique_ptr<LZ4F_dctx, LZ4F_errorCode_t (*)(LZ4F_dctx*)> ctx(raw, LZ4F_freeDecompressionContext);
  std::string out(expected, '\0');
  std::size_t produced = 0;
  std::size_t consumed = 0;
  while (consumed < in.size()) {
    std::size_t dst = expected - produced;
    std::size_t src = in.size() - consumed;
    // dst and src go in as the room and input available, and come back as the amounts actually
    // written and read.
    auto rc = LZ4F_decompress(ctx.get(), out.data() + produced, &dst, in.data() + consumed, &src, nullptr);
    if (LZ4F_isError(rc)) return std::nullopt;
    produced += dst;
    consumed += src;
    if (rc == 0) {
      if (consumed == in.size()) break;
      continue;  // another frame follows
    }
    // No bytes were read or written, for example when out is full at expected while the frame
    // still has data, so the input is given up rather than looping.
    if (dst == 0 && src == 0) return std::nullopt;
  }
  if (produced != expected) return std::nullopt;
  return out;
}

Result<std::string> lz4_decompress(std::string_view in, std::size_t expected) {
  if (!lz4_plausible(in.size(), expected)) return fail(corrupt(Codec::Lz4, "declared size exceeds what the input can hold"));
  // Hadoop framing first (what Parquet writers emit for this codec), then a bare block, then the
  // LZ4 frame format of some old writers.
  if (auto out = lz4_hadoop_decompress(in, expected)) return std::move(*out);
  if (in.size() <= INT32_MAX && expected <= INT32_MAX) {
    std::string out(expected, '\0');
    int n = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(expected));
    // The last condition stops a non-empty input from being accepted as an empty result, which
    // lets such input still be tried as the frame format.
    if (n >= 0 && static_cast<std::size_t>(n) == expected && !(expected == 0 && !in.empty())) return out;
  }
  if (auto out = lz4_frame_decompress(in, expected)) return std::move(*out);
  return fail(corrupt(Codec::Lz4, "neither Hadoop-framed nor raw LZ4"));
}

}  // namespace

// Output is appended after whatever out already holds, and out is never cleared. A negative level
// picks a default: Z_DEFAULT_COMPRESSION for gzip, 5 for Brotli and 3 for Zstandard. Snappy and
// LZ4 ignore level.
Result<void> compress(Codec codec, std::string_view in, std::string& out, int level) {
  switch (codec) {
    case Codec::Uncompressed:
      out.append(in);
      return {};
    case Codec::Snappy: {
      auto start = out.size();
      // The string is grown to the worst-case compressed size, written in place, and then shrunk
      // to the actual size. The same pattern is used for the other codecs.
      out.resize(start + snappy::MaxCompressedLength(in.size()));
      std::size_t n = 0;
      snappy::RawCompress(in.data(), in.size(), out.data() + start, &n);
      out.resize(start + n);
      return {};
    }
    case Codec::Gzip: {
      z_stream s{};
      // A windowBits value of 15 + 16 writes a gzip wrapper, which the 15 + 32 setting on the read
      // side accepts.
      if (deflateInit2(&s, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return fail(parquet_error("cannot start gzip compression"));
      }
      std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&s, deflateEnd);
      auto start = out.size();
      out.resize(start + deflateBound(&s, static_cast<uLong>(in.size())));
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      s.avail_in = static_cast<uInt>(in.size());
      s.next_out = reinterpret_cast<Bytef*>(out.data() + start);
      s.avail_out = static_cast<uInt>(out.size() - start);
      // Because the buffer is sized by deflateBound, a single Z_FINISH call is expected to finish
      // the stream. Any other result fails.
      if (deflate(&s, Z_FINISH) != Z_STREAM_END) return fail(parquet_error("gzip compression failed"));
      out.resize(start + s.total_out);
      return {};
    }
    case Codec::Brotli: {
      auto start = out.size();
      std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
      // n is both the buffer room passed in and the compressed size returned. A reported bound of
      // 0 falls back to the input size plus 1,024.
      if (n == 0) n = in.size() + 1024;
      out.resize(start + n);
      if (!BrotliEncoderCompress(level < 0 ? 5 : level, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                 reinterpret_cast<const std::uint8_t*>(in.data()), &n,
                                 reinterpret_cast<std::uint8_t*>(out.data() + start))) {
        return fail(parquet_error("brotli compression failed"));
      }
      out.resize(start + n);
      return {};
    }
    case Codec::Zstd: {
      auto start = out.size();
      out.resize(start + ZSTD_compressBound(in.size()));
      auto n = ZSTD_compress(out.data() + start, out.size() - start, in.data(), in.size(), level < 0 ? 3 : level);
      if (ZSTD_isError(n)) return fail(parquet_error(std::string("zstd compression failed: ") + ZSTD_getErrorName(n)));
      out.resize(start + n);
      return {};
    }
    case Codec::Lz4:
    case Codec::Lz4Raw: {
      // Bounding the input by LZ4_MAX_INPUT_SIZE keeps the int casts below in range.
      if (in.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return fail(parquet_error("page too large for LZ4"));
      auto start = out.size();
      if (codec == Codec::Lz4) {
        // Lz4 output uses the Hadoop framing that lz4_hadoop_decompress reads: one block holding
        // one chunk. For example, a 1,000-byte page compressing to 300 bytes gets the header 00 00
        // 03 E8 00 00 01 2C, followed by the 300 bytes.
        store_be32(out, static_cast<std::uint32_t>(in.size()));
        store_be32(out, 0);  // patched below
      }
      auto body = out.size();
      out.resize(body + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
      int n = LZ4_compress_default(in.data(), out.data() + body, static_cast<int>(in.size()),
                                   static_cast<int>(out.size() - body));
      if (n <= 0 && !in.empty()) return fail(parquet_error("LZ4 compression failed"));
      // For empty input a non-positive n is tolerated and clamped to 0.
      out.resize(body + static_cast<std::size_t>(std::max(n, 0)));
      if (codec == Codec::Lz4) {
        // The chunk size is known only after compression, so the placeholder written earlier is
        // overwritten in big-endian order.
        auto size = static_cast<std::uint32_t>(n);
        out[start + 4] = static_cast<char>(size >> 24);
        out[start + 5] = static_cast<char>(size >> 16);
        out[start + 6] = static_cast<char>(size >> 8);
        out[start + 7] = static_cast<char>(size);
      }
      return {};
    }
    case Codec::Lzo:
      break;
  }
  return fail(parquet_error(fmt::format("codec {} is not supported", codec_name(codec))));
}

Result<std::string> decompress(Codec codec, std::string_view in, std::size_t expected) {
  switch (codec) {
    case Codec::Uncompressed:
      // Even uncompressed pages must match the declared size exactly, like every other codec path
      // here.
      if (in.size() != expected) return fail(size_mismatch(codec, expected));
      return std::string(in);
    case Codec::Snappy: return snappy_decompress(in, expected);
    case Codec::Gzip: return gzip_decompress(in, expected);
    case Codec::Brotli: return brotli_decompress(in, expected);
    case Codec::Zstd: return zstd_decompress(in, expected);
    case Codec::Lz4: return lz4_decompress(in, expected);
    case Codec::Lz4Raw: return lz4_raw_decompress(in, expected);
    case Codec::Lzo: break;
  }
  return fail(parquet_error(fmt::format("codec {} is not supported", codec_name(codec))));
}

}  // namespace zelto::parquet
