/*
 * Multihash keeps a code and a digest, holding up to 32 bytes inline in short_ and longer digests
 * in the heap array long_; digest() reads whichever is in use. The byte form is two varints (code,
 * then length) followed by the digest. from_bytes reads it back with read_varint, which advances
 * its span, and requires that exactly the digest remains.
 */
#include "checksum/multihash.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zelto::checksum {
namespace {

constexpr std::size_t kMaxVarintBytes = 10;  // ceil(64 / 7)

DecodeError invalid_size(std::size_t n) { return DecodeError{fmt::format("Invalid multihash size {}.", n)}; }

}  // namespace

// The uint16_t cast holds because wrap caps digests at 256 bytes and from_bytes at 255.
Multihash::Multihash(std::uint64_t code, std::span<const std::uint8_t> digest)
    : code_(code), size_(static_cast<std::uint16_t>(digest.size())) {
  // A 32-byte digest stays inline; 33 bytes or more go to the heap.
  if (digest.size() > kShortDigest) {
    long_ = std::make_unique_for_overwrite<std::uint8_t[]>(digest.size());
    std::copy(digest.begin(), digest.end(), long_.get());
  } else {
    std::copy(digest.begin(), digest.end(), short_.begin());
  }
}

// Going through the main constructor gives a long digest its own heap copy.
Multihash::Multihash(const Multihash& other) : Multihash(other.code_, other.digest()) {}

Multihash& Multihash::operator=(const Multihash& other) {
  // Builds a full copy, then move-assigns it.
  if (this != &other) *this = Multihash(other);
  return *this;
}

// The moved-from object ends with code 0, size 0 and no long_, so its digest() is empty.
Multihash::Multihash(Multihash&& other) noexcept
    : code_(std::exchange(other.code_, 0)),
      size_(std::exchange(other.size_, 0)),
      short_(other.short_),
      long_(std::move(other.long_)) {}

Multihash& Multihash::operator=(Multihash&& other) noexcept {
  code_ = std::exchange(other.code_, 0);
  size_ = std::exchange(other.size_, 0);
  short_ = other.short_;
  long_ = std::move(other.long_);
  return *this;
}

// Equality looks only at code and digest bytes, not at where they are stored.
bool operator==(const Multihash& a, const Multihash& b) {
  const auto x = a.digest(), y = b.digest();
  return a.code_ == b.code_ && std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// Example: 0xb510 is written as 0x90 0xea 0x02.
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
    // Running out of bytes mid-varint.
    if (i >= bytes.size()) return std::unexpected(DecodeError{"unexpected end of file"});
    std::uint8_t b = bytes[i];
    std::uint64_t group = b & 0x7f;
    // The tenth byte carries only bit 63; anything more would not fit and is refused
    // rather than silently dropped.
    if (i == kMaxVarintBytes - 1 && group > 1) return std::unexpected(DecodeError{"input bytes exceed maximum"});
    value |= group << (7 * i);
    if ((b & 0x80) == 0) {
      // A zero final byte after the first means a shorter encoding existed, as with 0x80 0x00 for
      // 0. A lone 0x00 is accepted.
      if (b == 0 && i > 0) return std::unexpected(DecodeError{"encoding is not minimal"});
      // The span is advanced only on success.
      bytes = bytes.subspan(i + 1);
      return value;
    }
  }
  // Ten bytes all with the high bit set.
  return std::unexpected(DecodeError{"input bytes exceed maximum"});
}

Decoded<Multihash> Multihash::wrap(std::uint64_t code, std::span<const std::uint8_t> digest) {
  if (digest.size() > kMaxDigestSize) return std::unexpected(invalid_size(digest.size()));
  return Multihash(code, digest);
}

Decoded<Multihash> Multihash::from_bytes(std::span<const std::uint8_t> bytes) {
  auto code = read_varint(bytes);
  if (!code) return std::unexpected(code.error());
  auto size = read_varint(bytes);
  if (!size) return std::unexpected(size.error());
  // The declared length is checked before the remaining bytes are.
  if (*size > kMaxDecodedDigestSize) return std::unexpected(invalid_size(static_cast<std::size_t>(*size)));
  if (bytes.size() < *size) return std::unexpected(DecodeError{"failed to fill whole buffer"});
  auto digest = bytes.first(static_cast<std::size_t>(*size));
  // n counts the leftover bytes: three extra give "Invalid multihash size 3.".
  if (bytes.size() > *size) return std::unexpected(invalid_size(bytes.size() - digest.size()));
  return Multihash(*code, digest);
}

Decoded<Multihash> Multihash::from_hex(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  return from_bytes(*bytes);
}

Bytes Multihash::to_bytes() const {
  Bytes out;
  // Room for two varints of the longest form plus the digest.
  out.reserve(2 * kMaxVarintBytes + size_);
  append_bytes(out);
  return out;
}

void Multihash::append_bytes(Bytes& out) const {
  append_varint(out, code_);
  const auto d = digest();
  append_varint(out, d.size());
  out.insert(out.end(), d.begin(), d.end());
}

std::string Multihash::to_hex() const { return hex_encode(to_bytes()); }

std::string Multihash::digest_hex() const { return hex_encode(digest()); }

std::string Multihash::debug() const {
  return fmt::format("Multihash {{ code: {}, size: {}, digest: [{}] }}", code_, size_,
                     fmt::join(digest(), ", "));
}

}  // namespace zelto::checksum
