// The package URI parser on arbitrary bytes, and the printer on values made from them.
// Invariants: a parsed package URI prints to a text that parses back to the same value (the
// printed form encodes what the fragment would read differently), its manifest URI survives the
// JSON form, and the short form, catalog link and debug form never fail to build.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "uri/host_parser.hpp"
#include "json/write.hpp"
#include "uri/json.hpp"
#include "uri/package.hpp"

using namespace zelto;
using namespace zelto::uri;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_round_trip(const S3PackageUri& value) {
  const std::string text = value.to_string();
  auto back = S3PackageUri::parse(text);
  check(back.has_value());
  check(*back == value);
  check(back->to_string() == text);
  (void)value.display_short();
  (void)value.debug();
  (void)value.catalog_url(value.catalog ? *value.catalog : *zelto::uri::host_from_text("catalog.example.com"));
  if (auto manifest = ManifestUri::try_from_package_uri(value)) {
    auto compact = json::to_compact(to_json(*manifest));
    check(compact.has_value());
    auto read = manifest_uri_from_json(*compact);
    check(read.has_value() && *read == *manifest);
    (void)manifest->display_short();
    (void)manifest->parquet_s3_uri().to_string();
  }
}

std::vector<std::string_view> split_nul(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 5) {
    const auto nul = text.find('\0', start);
    parts.push_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto uri = S3PackageUri::parse(text)) {
    // A namespace holding "@" cannot be written in the grammar (the package value splits at its
    // first "@"), so only those without one must come back.
    if (uri->namespace_.to_string().find('@') == std::string::npos) check_round_trip(*uri);
  }

  // A value from the bytes: prefix, name, hash, path and catalog separated by NUL bytes.
  if (utf8_check(text)) return 0;
  const auto parts = split_nul(text);
  S3PackageUri value;
  value.bucket = "bucket";
  value.namespace_.prefix = std::string(parts[0]);
  if (value.namespace_.prefix.find('/') != std::string::npos) return 0;
  if (parts.size() > 1) value.namespace_.name = std::string(parts[1]);
  if (value.namespace_.to_string().find('@') != std::string::npos) return 0;
  if (parts.size() > 2) value.revision = Revision::hash(std::string(parts[2]));
  if (parts.size() > 3) value.path = std::filesystem::path(std::string(parts[3]));
  if (parts.size() > 4) {
    auto host = zelto::uri::host_from_text(parts[4]);
    if (!host) return 0;
    value.catalog = *host;
  }
  check_round_trip(value);
  return 0;
}
