#include "checksum/multihash.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zelto::checksum {
namespace {

constexpr std::size_t kMaxVarintBytes = 10;  // ceil(64 / 7)

DecodeError invalid_size(std::size_t n) { return DecodeError{fmt::format("Invalid multihash size {}.", n)}; }

}  // namespace

void append_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

Decoded<std::uint64_t> read_varint(std::span<const std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (i >= bytes.size()) return std::unexpected(DecodeError{"unexpected end of file"});
    std::uint8_t b = bytes[i];
    std::uint64_t group = b & 0x7f;
    // The tenth byte carries only bit 63; anything more would not fit and is refused
    // rather than silently dropped.
    if (i == kMaxVarintBytes - 1 && group > 1) return std::unexpected(DecodeError{"input bytes exceed maximum"});
    value |= group << (7 * i);
    if ((b & 0x80) == 0) {
      if (b == 0 && i > 0) return std::unexpected(DecodeError{"encoding is not minimal"});
      bytes = bytes.subspan(i + 1);
      return value;
    }
  }
  return std::unexpected(DecodeError{"input bytes exceed maximum"});
}

Decoded<Multihash> Multihash::wrap(std::uint64_t code, std::span<const std::uint8_t> digest) {
  if (digest.size() > kMaxDigestSize) return std::unexpected(invalid_size(digest.size()));
  return Multihash(code, Bytes(digest.begin(), digest.end()));
}

Decoded<Multihash> Multihash::from_bytes(std::span<const std::uint8_t> bytes) {
  auto code = read_varint(bytes);
  if (!code) return std::unexpected(code.error());
  auto size = read_varint(bytes);
  if (!size) return std::unexpected(size.error());
  if (*size > kMaxDecodedDigestSize) return std::unexpected(invalid_size(static_cast<std::size_t>(*size)));
  if (bytes.size() < *size) return std::unexpected(DecodeError{"failed to fill whole buffer"});
  auto digest = bytes.first(static_cast<std::size_t>(*size));
  if (bytes.size() > *size) return std::unexpected(invalid_size(bytes.size() - digest.size()));
  return Multihash(*code, Bytes(digest.begin(), digest.end()));
}

Decoded<Multihash> Multihash::from_hex(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  return from_bytes(*bytes);
}

Bytes Multihash::to_bytes() const {
  Bytes out;
  out.reserve(2 * kMaxVarintBytes + digest_.size());
  append_bytes(out);
  return out;
}

void Multihash::append_bytes(Bytes& out) const {
  append_varint(out, code_);
  append_varint(out, digest_.size());
  out.insert(out.end(), digest_.begin(), digest_.end());
}

std::string Multihash::to_hex() const { return hex_encode(to_bytes()); }

std::string Multihash::digest_hex() const { return hex_encode(digest_); }

std::string Multihash::debug() const {
  return fmt::format("Multihash {{ code: {}, size: {}, digest: [{}] }}", code_, digest_.size(),
                     fmt::join(digest_, ", "));
}

}  // namespace zelto::checksum
