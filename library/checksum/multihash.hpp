#pragma once
// Multihash: a hash code and its digest, with the multiformats byte form
// (code and digest length as unsigned LEB128 varints, then the digest).
#include <cstdint>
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
  std::size_t size() const { return digest_.size(); }
  std::span<const std::uint8_t> digest() const { return digest_; }

  Bytes to_bytes() const;
  // Appends the byte form to `out`.
  void append_bytes(Bytes& out) const;
  // Lowercase hexadecimal of the byte form.
  std::string to_hex() const;
  // Lowercase hexadecimal of the digest alone (the object-store file name).
  std::string digest_hex() const;
  // `Multihash { code: 22, size: 32, digest: [1, 2, ...] }`
  std::string debug() const;

  bool operator==(const Multihash&) const = default;

 private:
  Multihash(std::uint64_t code, Bytes digest) : code_(code), digest_(std::move(digest)) {}

  std::uint64_t code_ = 0;
  Bytes digest_;
};

// Unsigned LEB128: seven bits a byte, low group first, high bit set on all but the last byte.
void append_varint(Bytes& out, std::uint64_t value);
// Reads one varint from the front of `bytes` and advances it past it.
Decoded<std::uint64_t> read_varint(std::span<const std::uint8_t>& bytes);

}  // namespace zelto::checksum
