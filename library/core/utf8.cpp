/*
 * Holds the library's UTF-8 rules: encoding one code point, strict validation, conversion of a
 * fault into an Error, and lossy decoding. Validation reports the first fault as an offset plus an
 * optional length, and message() and debug() turn that into text. Validation and lossy decoding
 * use the same lead-byte ranges and the same narrowed second-byte ranges, so they agree on which
 * sequences are well formed.
 */
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace zelto {

void append_utf8(std::string& out, char32_t cp) {
  const auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Example: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8Failure::message() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string Utf8Failure::debug() const {
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", valid_up_to,
                     error_len ? fmt::format("Some({})", *error_len) : std::string("None"));
}

std::optional<Utf8Failure> utf8_check(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    // Runs of ASCII, the bulk of manifests and JSON texts, eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      // memcpy reads eight bytes with no alignment requirement on the string's data.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // Any byte with its top bit set makes the masked word nonzero; i has not moved past that
      // word, so the byte-wise path below starts at its first byte.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int width;
    unsigned lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0x80–0xBF cannot start a
    // sequence at all, so these bytes reach the final else.
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;  // no overlong forms
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      // error_len 1: the lead byte on its own is the fault.
      return Utf8Failure{i, 1};
    }
    // error_len is the length of the longest prefix of a valid sequence before the bad byte.
    for (int k = 1; k < width; ++k) {
      // The text ends before the sequence does, so error_len is left empty and message() reports
      // an incomplete sequence.
      if (i + static_cast<std::size_t>(k) >= n) return Utf8Failure{i, std::nullopt};
      const unsigned char c = byte(i + static_cast<std::size_t>(k));
      // Only the second byte uses the narrowed range. Example: E0 9F fails at k=1 because 0x9F <
      // 0xA0, giving error_len 1; E2 82 41 fails at k=2, giving error_len 2.
      const unsigned l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
      if (c < l || c > h) return Utf8Failure{i, static_cast<std::size_t>(k)};
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

Error utf8_error(const Utf8Failure& failure) {
  // The failure's message and debug text become the cause of a Utf8 error.
  return Error::wrap(ErrorKind::Utf8, Cause{failure.message(), failure.debug(), 0});
}

std::string utf8_decode_lossy(std::string_view bytes) {
  // The Encoding Standard's UTF-8 decoder.
  std::string out;
  out.reserve(bytes.size());
  // cp holds the code point built so far, needed and seen count its continuation bytes, and
  // lower/upper bound the next byte.
  std::uint32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed bounds apply only to the next byte and are reset to 0x80–0xBF once that
        // byte is accepted.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        // A byte that can never start a sequence (0x80–0xC1, 0xF5–0xFF) becomes one U+FFFD on its
        // own.
        append_utf8(out, 0xFFFD);
      }
      continue;
    }
    // A byte that does not fit ends the pending sequence with a single U+FFFD for all bytes taken
    // so far, and the byte is read again as a possible lead. Example: E2 41 gives U+FFFD and then
    // "A".
    if (b < lower || b > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, 0xFFFD);
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    // Example: E2 82 AC builds cp 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence gets one final U+FFFD; for example, a trailing E2 82 gives
  // one replacement.
  if (needed != 0) append_utf8(out, 0xFFFD);
  return out;
}

}  // namespace zelto
