#include "checksum/codec.hpp"

#include <fmt/format.h>

#include <array>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace zelto::checksum {
namespace {

// The offending byte as a quoted character: the byte taken as the code point of the same
// value, escaped the way the hex decoder's message has always shown it.
std::string quoted_char(std::uint8_t c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\0': return "'\\0'";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad) return fmt::format("'\\u{{{:x}}}'", c);
  std::string out = "'";
  append_utf8(out, c);  // U+00A0..U+00FF take two bytes
  out.push_back('\'');
  return out;
}

constexpr std::uint8_t kInvalid = 0xff;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(alphabet[i])] = i;
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

DecodeError invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return DecodeError{fmt::format("Invalid symbol {}, offset {}.", byte, offset)};
}

// A decoder that writes into room it is given, made to answer a byte string of its own.
Decoded<Bytes> decode_to_bytes(std::string_view text, std::size_t capacity,
                               Decoded<std::size_t> (*decode_into)(std::string_view, std::span<std::uint8_t>)) {
  Bytes out(capacity);
  auto written = decode_into(text, out);
  if (!written) return std::unexpected(std::move(written.error()));
  out.resize(*written);
  return out;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_hex_byte_lower(out, b);
  return out;
}

Decoded<std::size_t> hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return std::unexpected(DecodeError{"Odd number of digits"});
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int values[2];
    for (std::size_t k = 0; k < 2; ++k) {
      auto c = static_cast<std::uint8_t>(text[i + k]);
      values[k] = hex_digit_value(c);
      if (values[k] < 0) {
        return std::unexpected(
            DecodeError{fmt::format("Invalid character {} at position {}", quoted_char(c), i + k)});
      }
    }
    out[written++] = static_cast<std::uint8_t>(values[0] << 4 | values[1]);
  }
  return written;
}

Decoded<Bytes> hex_decode(std::string_view text) { return decode_to_bytes(text, hex_decoded_capacity(text), hex_decode_into); }

// Decodes in the order that determines which failure is reported: a trailing lone invalid
// byte first, then every symbol of the complete quads before the last one, then the last
// (possibly padded) quad, where padding, length and trailing bits are checked.
Decoded<std::size_t> base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const auto* input = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  if (rem == 1) {
    std::uint8_t last = input[len - 1];
    if (last != kPad && kDecodeTable[last] == kInvalid) return std::unexpected(invalid_symbol(len - 1, last));
  }
  // The last quad, even when complete, may hold padding and is decoded apart.
  std::size_t body = len - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::size_t written = 0;
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t b = input[i + k];
      std::uint8_t v = kDecodeTable[b];
      if (v == kInvalid) return std::unexpected(invalid_symbol(i + k, b));
      word = word << 6 | v;
    }
    out[written++] = static_cast<std::uint8_t>(word >> 16);
    out[written++] = static_cast<std::uint8_t>(word >> 8);
    out[written++] = static_cast<std::uint8_t>(word);
  }

  std::size_t morsel_count = 0, padding_count = 0, first_padding = 0;
  std::uint8_t last_symbol = 0;
  std::array<std::uint8_t, 4> morsels{};
  for (std::size_t k = 0; body + k < len; ++k) {
    std::uint8_t b = input[body + k];
    if (b == kPad) {
      // Padding may only follow two or three symbols of the quad.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
      if (padding_count == 0) first_padding = k;
      ++padding_count;
      continue;
    }
    // A symbol after padding: report the first padding byte.
    if (padding_count > 0) return std::unexpected(invalid_symbol(body + first_padding, kPad));
    last_symbol = b;
    std::uint8_t v = kDecodeTable[b];
    if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
    morsels[morsel_count++] = v;
  }
  if (len != 0 && morsel_count < 2) {
    return std::unexpected(DecodeError{fmt::format("Invalid input length: {}", body + morsel_count)});
  }
  if ((padding_count + morsel_count) % 4 != 0) return std::unexpected(DecodeError{"Invalid padding"});

  const std::size_t tail_bytes = morsel_count * 6 / 8;
  std::uint32_t word = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                       std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
  const std::uint32_t unused_bits = tail_bytes == 0 ? ~0u : ~0u >> (tail_bytes * 8);
  if ((word & unused_bits) != 0) {
    return std::unexpected(DecodeError{
        fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + morsel_count - 1)});
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) out[written++] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
  return written;
}

Decoded<Bytes> base64_decode(std::string_view text) {
  return decode_to_bytes(text, base64_decoded_capacity(text), base64_decode_into);
}

}  // namespace zelto::checksum
