// The web view's requests for embedded files on any bytes: the key a request names starts with "/",
// has no empty component and no trailing "/", is valid UTF-8, and comes back from its own
// percent-encoded form; the answer is the table's file of the key it names, or the failure text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/embed/embedded_files.hpp"
#include "app/embed/serve.hpp"
#include "core/utf8.hpp"
#include "support/fuzz_input.hpp"

using namespace zelto;

namespace {

constexpr std::string_view kOrigin = "zeltodesk://localhost";

// Every byte but the unreserved ones and "/" as "%XX".
std::string encode_path(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void check_key(const std::string& key) {
  if (key.empty() || key.front() != '/' || key.back() == '/') std::abort();
  if (key.find("//") != std::string::npos) std::abort();
  if (!is_valid_utf8(key)) std::abort();
  // As a bare path (no URL parser, so no dot segment is resolved) its encoded form names it again.
  if (desk::embed::request_key(encode_path(key)) != key) std::abort();
}

void check_served(std::string_view request) {
  const auto served = desk::embed::serve(request, kOrigin);
  if (served.allow_origin != kOrigin) std::abort();
  if (served.status == 500) {
    if (!served.key.empty() || served.content_type != "text/plain") std::abort();
    return;
  }
  if (served.status != 200) std::abort();
  auto file = desk::embed::get_file(served.key);
  if (!file || *file != served.body) std::abort();
  if (served.content_type != desk::embed::content_type_for(served.key)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::input_text(data, size);
  // As the view hands it over: a whole URL of the app origin, and the bare bytes.
  const std::string url = std::string(kOrigin) + std::string(bytes);
  for (std::string_view request : {std::string_view(url), bytes}) {
    check_key(desk::embed::request_key(request));
    check_served(request);
  }
  return 0;
}
