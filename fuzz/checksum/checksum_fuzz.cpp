// Every decoder of the content hashes on the same input: hex, Base64, the multihash byte and
// hex forms, both ContentHash kinds, and the ContentHash JSON reader. Whatever decodes must encode back to the same text
// (Base64 and the byte form are canonical; hex comes back in lower case).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checksum/content_hash.hpp"
#include "checksum/json_form.hpp"

using namespace zelto::checksum;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::span<const std::uint8_t> bytes(data, size);

  if (auto hex = hex_decode(text)) {
    check(hex_encode(*hex) == lower(text));
  } else {
    check(!hex.error().message.empty());
  }

  if (auto b64 = base64_decode(text)) {
    check(base64_encode(*b64) == text);
  } else {
    check(!b64.error().message.empty());
  }

  if (auto mh = Multihash::from_bytes(bytes)) {
    auto again = mh->to_bytes();
    check(std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()));
    check(mh->size() <= kMaxDecodedDigestSize);
  }

  if (auto mh = Multihash::from_hex(text)) check(mh->to_hex() == lower(text));

  for (auto type : {ContentHashType::Sha256, ContentHashType::Sha256Chunked}) {
    ContentHash hash{type, std::string(text)};
    auto mh = content_hash_to_multihash(hash);
    if (!mh) {
      check(mh.error().kind() == zelto::ErrorKind::InvalidMultihash);
      continue;
    }
    check(mh->size() <= kMaxDigestSize);
    auto back = multihash_to_content_hash(*mh);
    check(back.has_value());
    check(back->type == type);
    check(back->value == (type == ContentHashType::Sha256 ? lower(text) : std::string(text)));
  }
  if (auto read = content_hash_from_json(text)) {
    std::string written;
    append_content_hash_json(written, *read);
    auto again = content_hash_from_json(written);
    check(again.has_value() && *again == *read);
  } else {
    check(read.error().kind() == zelto::ErrorKind::Json);
  }
  return 0;
}
