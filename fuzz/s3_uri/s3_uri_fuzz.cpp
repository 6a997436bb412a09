// The S3 URI parser on arbitrary bytes, and the printer on values made from them.
// Invariant: a parsed S3 URI prints to a text that parses back to the same value, and so does
// any value whose key the URL path rules leave alone (no "." or ".." segment, no leading "/").
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uri/host_parser.hpp"
#include "core/host.hpp"
#include "uri/s3.hpp"

using namespace zelto;
using namespace zelto::uri;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool key_survives_path_rules(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const auto slash = key.find('/', start);
    const auto segment = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void check_round_trip(const S3Uri& value) {
  const std::string text = value.to_string();
  auto back = S3Uri::parse(text);
  check(back.has_value());
  check(*back == value);
  check(back->to_string() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto uri = S3Uri::parse(text)) {
    check(!uri->key.empty());
    if (key_survives_path_rules(uri->key)) check_round_trip(*uri);
    (void)uri->debug();
    (void)uri->catalog_url(*zelto::uri::host_from_text("catalog.example.com"));
  }

  // A value from the bytes: key before the first NUL byte, version after it.
  if (utf8_check(text)) return 0;
  const auto nul = text.find('\0');
  S3Uri value{"bucket-1.example", std::string(text.substr(0, nul)), std::nullopt};
  if (nul != std::string_view::npos) value.version = std::string(text.substr(nul + 1));
  if (key_survives_path_rules(value.key)) check_round_trip(value);
  (void)value.catalog_url(*zelto::uri::host_from_text("[::1]"));
  return 0;
}
