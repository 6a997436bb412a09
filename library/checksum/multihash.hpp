#pragma once
// Multihash: a hash code and its digest, with the multiformats byte form
// (code and digest length as unsigned LEB128 varints, then the digest).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "checksum/codec.hpp"

namespace zelto::checksum {

// Plain SHA-256 of the whole content. Not 0x12: files and manifests already written carry 0x16.
inline constexpr std::uint64_t kSha256Code = 0x16;
// sha2-256-chunked (multicodec 0xb510): SHA-256 over the SHA-256 digests of fixed-size parts.
inline constexpr std::uint64_t kSha256ChunkedCode = 0xb510;
// The largest digest a Multihash holds.
inline constexpr std::size_t kMaxDigestSize = 256;
// The largest digest length the byte form may declare.
inline constexpr std::size_t kMaxDecodedDigestSize = 255;

class Multihash {
 public:
  // The empty multihash (code 0, no digest), as the manifest header row carries.
  Multihash() = default;

  // Fails with "Invalid multihash size <n>." when the digest is longer than 256 bytes.
  static Decoded<Multihash> wrap(std::uint64_t code, std::span<const std::uint8_t> digest);

  // Exactly one multihash in the byte form: shortest varints of at most 10 bytes, a digest length
  // of at most 255, exactly that many digest bytes and nothing after them. Failures:
  // "unexpected end of file", "input bytes exceed maximum", "encoding is not minimal",
  // "Invalid multihash size <n>." (length over 255, or n bytes left over), "failed to fill whole buffer".
  static Decoded<Multihash> from_bytes(std::span<const std::uint8_t> bytes);
  // The byte form written as hexadecimal digits (either case), as the lineage file keeps it;
  // fails with the hex decoder's message or then the byte form's.
  static Decoded<Multihash> from_hex(std::string_view text);

  std::uint64_t code() const { return code_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> digest() const { return {long_ ? long_.get() : short_.data(), size_}; }

  Bytes to_bytes() const;
  // Appends the byte form to `out`.
  void append_bytes(Bytes& out) const;
  // Lowercase hexadecimal of the byte form.
  std::string to_hex() const;
  // Lowercase hexadecimal of the digest alone (the object-store file name).
  std::string digest_hex() const;
  // `Multihash { code: 22, size: 32, digest: [1, 2, ...] }`
  std::string debug() const;

  Multihash(const Multihash& other);
  Multihash& operator=(const Multihash& other);
  // The moved-from multihash is left empty.
  Multihash(Multihash&& other) noexcept;
  Multihash& operator=(Multihash&& other) noexcept;
  ~Multihash() = default;

  friend bool operator==(const Multihash& a, const Multihash& b);

 private:
  // A digest of up to 32 bytes (every SHA-256 one) is held in place: a manifest of a million rows
  // holds a million of them, and each would otherwise be an allocation of its own.
  static constexpr std::size_t kShortDigest = 32;

  Multihash(std::uint64_t code, std::span<const std::uint8_t> digest);

  std::uint64_t code_ = 0;
  std::uint16_t size_ = 0;  // at most kMaxDigestSize
  std::array<std::uint8_t, kShortDigest> short_{};
  std::unique_ptr<std::uint8_t[]> long_;  // a longer digest, else none
};

// Unsigned LEB128: seven bits a byte, low group first, high bit set on all but the last byte.
void append_varint(Bytes& out, std::uint64_t value);
// Reads one varint from the front of `bytes` and advances it past it.
Decoded<std::uint64_t> read_varint(std::span<const std::uint8_t>& bytes);

}  // namespace zelto::checksum
