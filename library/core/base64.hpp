#pragma once
// Standard Base64 (A-Z a-z 0-9 + /, "=" padding) of a byte string: the one encoder of the library,
// for hashes, S3 checksum headers and the Arrow schema. Decoders stay with the formats, whose
// refusals have texts of their own.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelto {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The same text appended to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace zelto
