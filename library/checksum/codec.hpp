#pragma once
// Hexadecimal and standard Base64 text forms of byte strings.
//
// The decoders report the exact messages that reach users inside the library error's
// text ("Invalid multihash: Invalid padding", ...), so they are our own; the Base64
// encoder is the library's one (core/base64.hpp).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"

namespace zelto::checksum {

using Bytes = std::vector<std::uint8_t>;

// A decoder's failure: only its message, which the caller wraps into the library error kind
// that its context names (InvalidMultihash, Json, Arrow, ...).
struct DecodeError {
  std::string message;
  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// Lowercase hexadecimal, two digits per byte, high digit first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Digits of either case. Failures: "Odd number of digits";
// "Invalid character 'c' at position i" (the offending byte as a quoted character).
Decoded<Bytes> hex_decode(std::string_view text);
// The same into `out`, which holds at least hex_decoded_capacity(text) bytes; the bytes written.
Decoded<std::size_t> hex_decode_into(std::string_view text, std::span<std::uint8_t> out);
inline std::size_t hex_decoded_capacity(std::string_view text) { return text.size() / 2; }

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
using zelto::base64_encode;
// Strict standard Base64: canonical "=" padding required, no stray bits in the last symbol,
// no whitespace. Failures: "Invalid symbol <byte>, offset <index>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <index>.", "Invalid padding".
Decoded<Bytes> base64_decode(std::string_view text);
// The same into `out`, which holds at least base64_decoded_capacity(text) bytes; the bytes written.
Decoded<std::size_t> base64_decode_into(std::string_view text, std::span<std::uint8_t> out);
inline std::size_t base64_decoded_capacity(std::string_view text) { return text.size() / 4 * 3 + 3; }

}  // namespace zelto::checksum
