// The URL parser, its setters, the host parser and the form-urlencoded codec on arbitrary bytes.
// Invariants: a serialised URL parses to itself; a parsed host's text parses to the same host;
// form pairs survive serialising; percent-encoding decodes back; lossy UTF-8 output is UTF-8;
// a file URL's path gives a file URL with the same path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uri/host_parser.hpp"
#include "core/host.hpp"
#include "uri/file_url.hpp"
#include "uri/url.hpp"

using namespace zelto;
using namespace zelto::uri;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_reparses(const Url& url) {
  auto again = Url::parse(url.href());
  check(again.has_value());
  check(again->href() == url.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto url = Url::parse(text)) {
    check_reparses(*url);
    (void)url->host();
    (void)url->query_pairs();
    if (auto path = file_url_to_path(*url)) {
      auto back = file_url_from_path(*path);
      check(back.has_value());
      auto again = file_url_to_path(*back);
      check(again.has_value() && *again == *path);  // "//" and "/" name the same folder
    }
    Url copy = *url;
    copy.set_path(text);
    check_reparses(copy);
    copy.set_fragment(text);
    check_reparses(copy);
    copy.append_query_pair(text, text);
    check_reparses(copy);
    if (copy.set_host(text)) check_reparses(copy);
  }

  static const Url base = *Url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f");
  if (auto joined = base.join(text)) check_reparses(*joined);
  static const Url file_base = *Url::parse("file:///C:/dir/file");
  if (auto joined = file_base.join(text)) check_reparses(*joined);

  if (auto host = zelto::uri::host_from_text(text)) {
    auto again = zelto::uri::host_from_text(host->to_string());
    check(again.has_value() && *again == *host);
    (void)host->debug();
  }

  const FormPairs pairs = form_urlencoded_parse(text);
  check(form_urlencoded_parse(form_urlencoded_serialize(pairs)) == pairs);
  check(percent_decode(percent_encode(text, EncodeSet::Component)) == text);
  check(!utf8_check(utf8_decode_lossy(text)).has_value());
  if (!utf8_check(text)) check(utf8_decode_lossy(text) == text);
  return 0;
}
