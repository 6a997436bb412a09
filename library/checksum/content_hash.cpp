/*
 * Converts between content hashes, which name their type as text and carry the digest as text, and
 * multihashes, which carry a numeric code and raw digest bytes. Plain SHA-256 digests travel as
 * lowercase hex under kSha256Code and chunked ones as Base64 under kSha256ChunkedCode. Every
 * failure, whether an unknown code, a decoder's message or a multihash's refusal, becomes an
 * InvalidMultihash error carrying that text.
 */
#include "checksum/content_hash.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "core/debug.hpp"

namespace zelto::checksum {
namespace {

constexpr std::string_view kSha256Name = "SHA256";
constexpr std::string_view kSha256ChunkedName = "sha2-256-chunked";

Error invalid_multihash(std::string text) { return Error::text(ErrorKind::InvalidMultihash, std::move(text)); }

}  // namespace

// Any type other than Sha256 gets the chunked name.
std::string_view content_hash_type_name(ContentHashType type) {
  return type == ContentHashType::Sha256 ? kSha256Name : kSha256ChunkedName;
}

std::optional<ContentHashType> parse_content_hash_type(std::string_view name) {
  // Exact, case-sensitive match: "sha256" or "SHA-256" gives nullopt.
  if (name == kSha256Name) return ContentHashType::Sha256;
  if (name == kSha256ChunkedName) return ContentHashType::Sha256Chunked;
  return std::nullopt;
}

std::string ContentHash::debug() const {
  // The debug tag for the chunked type is "Sha256Chunked", not the wire name.
  return fmt::format("{}({})", type == ContentHashType::Sha256 ? "SHA256" : "Sha256Chunked", debug_quote(value));
}

Result<ContentHash> multihash_to_content_hash(const Multihash& hash) {
  switch (hash.code()) {
    case kSha256Code: return ContentHash::sha256(hex_encode(hash.digest()));
    case kSha256ChunkedCode: return ContentHash::sha256_chunked(base64_encode(hash.digest()));
    // The code is shown as 0x plus four hex digits; a code of 0x12 gives "Unexpected code:
    // 0x0012".
    default: return fail(invalid_multihash(fmt::format("Unexpected code: {:#06x}", hash.code())));
  }
}

Result<Multihash> content_hash_to_multihash(const ContentHash& hash) {
  return content_hash_to_multihash(hash.type, hash.value);
}

Result<Multihash> content_hash_to_multihash(ContentHashType type, std::string_view value) {
  const bool plain = type == ContentHashType::Sha256;
  // Digests that a multihash can hold decode on the stack; a longer text still decodes in full,
  // so that its own fault, if any, is the one reported.
  std::array<std::uint8_t, kMaxDigestSize + 3> stack;
  Bytes heap;
  std::span<std::uint8_t> room(stack);
  // The extra 3 bytes in the stack array match the slack that base64_decoded_capacity adds.
  const std::size_t capacity = plain ? hex_decoded_capacity(value) : base64_decoded_capacity(value);
  if (capacity > stack.size()) {
    heap.resize(capacity);
    room = heap;
  }
  Decoded<std::size_t> written = plain ? hex_decode_into(value, room) : base64_decode_into(value, room);
  if (!written) return fail(invalid_multihash(std::move(written.error().message)));
  auto mh = Multihash::wrap(plain ? kSha256Code : kSha256ChunkedCode, room.first(*written));
  // The multihash's own message passes through unchanged, under the same error kind as a decode
  // failure.
  if (!mh) return fail(invalid_multihash(std::move(mh.error().message)));
  return std::move(*mh);
}

}  // namespace zelto::checksum
