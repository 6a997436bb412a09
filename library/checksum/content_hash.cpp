#include "checksum/content_hash.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"

namespace zelto::checksum {
namespace {

constexpr std::string_view kSha256Name = "SHA256";
constexpr std::string_view kSha256ChunkedName = "sha2-256-chunked";

Error invalid_multihash(std::string text) { return Error::text(ErrorKind::InvalidMultihash, std::move(text)); }

}  // namespace

std::string_view content_hash_type_name(ContentHashType type) {
  return type == ContentHashType::Sha256 ? kSha256Name : kSha256ChunkedName;
}

std::optional<ContentHashType> parse_content_hash_type(std::string_view name) {
  if (name == kSha256Name) return ContentHashType::Sha256;
  if (name == kSha256ChunkedName) return ContentHashType::Sha256Chunked;
  return std::nullopt;
}

std::string ContentHash::debug() const {
  return fmt::format("{}({})", type == ContentHashType::Sha256 ? "SHA256" : "Sha256Chunked", debug_quote(value));
}

Result<ContentHash> multihash_to_content_hash(const Multihash& hash) {
  switch (hash.code()) {
    case kSha256Code: return ContentHash::sha256(hex_encode(hash.digest()));
    case kSha256ChunkedCode: return ContentHash::sha256_chunked(base64_encode(hash.digest()));
    default: return fail(invalid_multihash(fmt::format("Unexpected code: {:#06x}", hash.code())));
  }
}

Result<Multihash> content_hash_to_multihash(const ContentHash& hash) {
  const bool plain = hash.type == ContentHashType::Sha256;
  Decoded<Bytes> digest = plain ? hex_decode(hash.value) : base64_decode(hash.value);
  if (!digest) return fail(invalid_multihash(std::move(digest.error().message)));
  auto mh = Multihash::wrap(plain ? kSha256Code : kSha256ChunkedCode, *digest);
  if (!mh) return fail(invalid_multihash(std::move(mh.error().message)));
  return std::move(*mh);
}

}  // namespace zelto::checksum
