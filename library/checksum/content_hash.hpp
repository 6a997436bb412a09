#pragma once
// ContentHash: the text form of a hash, tagged "SHA256" (lowercase hex) or
// "sha2-256-chunked" (padded standard Base64), and its conversions to and from Multihash.
#include <optional>
#include <string>
#include <string_view>

#include "checksum/multihash.hpp"
#include "core/result.hpp"

namespace zelto::checksum {

enum class ContentHashType { Sha256, Sha256Chunked };

// "SHA256" or "sha2-256-chunked".
std::string_view content_hash_type_name(ContentHashType type);
// The exact, case-sensitive names above; nothing else.
std::optional<ContentHashType> parse_content_hash_type(std::string_view name);

struct ContentHash {
  ContentHashType type;
  std::string value;

  static ContentHash sha256(std::string hex) { return {ContentHashType::Sha256, std::move(hex)}; }
  static ContentHash sha256_chunked(std::string base64) {
    return {ContentHashType::Sha256Chunked, std::move(base64)};
  }

  std::string_view type_name() const { return content_hash_type_name(type); }
  // `SHA256("<value>")` or `Sha256Chunked("<value>")`.
  std::string debug() const;

  bool operator==(const ContentHash&) const = default;
};

// Code 0x16 -> "SHA256" with lowercase hex; code 0xb510 -> "sha2-256-chunked" with padded Base64;
// any other code: InvalidMultihash "Unexpected code: 0x0012" (at least four hex digits).
// The digest length is not checked.
Result<ContentHash> multihash_to_content_hash(const Multihash& hash);

// "SHA256": hex of either case under code 0x16; "sha2-256-chunked": strict padded Base64 under
// code 0xb510. The decoded length is not checked against 32; over 256 bytes is refused.
// Every failure is InvalidMultihash with the decoder's message.
Result<Multihash> content_hash_to_multihash(const ContentHash& hash);
// The same for a hash's type and text as they stand, without a ContentHash made first.
Result<Multihash> content_hash_to_multihash(ContentHashType type, std::string_view value);

}  // namespace zelto::checksum
