/*
 * Finds embedded frontend files by key in the sorted table and brotli-decompresses them. It also
 * builds a content-security-policy script source from the SHA-256 digest of the page script.
 */
#include "app/embed/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "checksum/codec.hpp"
#include "checksum/sha256.hpp"

namespace zelto::desk::embed {

std::optional<std::string> get_file(std::string_view key) {
  auto files = embedded_files();
  // The binary search needs the table sorted by key. The exact-key check rejects the next-greater
  // entry that lower_bound returns on a miss.
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it == files.end() || it->key != key) return std::nullopt;
  std::string out(it->size, '\0');
  std::size_t size = out.size();
  // A failed decode, or one whose length differs from the recorded size, gives none rather than a
  // partial body.
  if (BrotliDecoderDecompress(it->compressed_size, it->compressed, &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != it->size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> script_digests() {
  auto script = get_file("/dist/main.js");
  if (!script) return {};
  auto digest = checksum::Sha256::digest(
      std::span(reinterpret_cast<const std::uint8_t*>(script->data()), script->size()));
  if (!digest) return {};
  return {"'sha256-" + checksum::base64_encode(*digest) + "'"};
}

}  // namespace zelto::desk::embed
