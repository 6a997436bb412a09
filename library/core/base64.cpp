#include "core/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace zelto {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // EVP_EncodeBlock writes a closing NUL after the last quad.
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  // EVP_EncodeBlock takes an int length: encode in bounded blocks (a multiple of 3 bytes) so that
  // no length can overflow it.
  constexpr std::size_t kBlock = 3 * (std::size_t{1} << 20);
  std::size_t in = 0, at = start;
  while (in < bytes.size()) {
    const std::size_t n = std::min(kBlock, bytes.size() - in);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes.data() + in,
                                        static_cast<int>(n));
    at += static_cast<std::size_t>(written);
    in += n;
  }
  out.resize(at);
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zelto
