// The page-route decoder on any text: a page URL gives its route or fails with a text. A route put
// back onto a window URL, and a route written as the templates' relative link, decode to that route.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/routes/paths.hpp"
#include "core/utf8.hpp"
#include "support/fuzz_input.hpp"

using namespace zelto;
using desk::routes::Paths;

namespace {

constexpr std::string_view kCurrent = "zeltodesk://localhost/pages/installed-packages-list.html#kept";
constexpr std::string_view kPages = "zeltodesk://localhost/pages/";

// A namespace is written into its fragment as it is, so only one without a byte that the fragment's
// decoder reads as syntax (a separator, an escape, a plus for a blank, the fragment mark), without a
// blank or control (which a URL's reading drops or a link's trims) and in UTF-8 comes back.
bool written_as_is_reads_back(const std::string& text) {
  if (text.find_first_of("&+%#") != std::string::npos || !is_valid_utf8(text)) return false;
  for (unsigned char c : text) {
    if (c <= 0x20) return false;
  }
  return true;
}

bool round_trips(const Paths& route) {
  const Namespace* ns = nullptr;
  if (auto* r = route.get_if<Paths::Commit>()) ns = &r->namespace_;
  if (auto* r = route.get_if<Paths::InstalledPackage>()) ns = &r->namespace_;
  if (auto* r = route.get_if<Paths::Merge>()) ns = &r->namespace_;
  return ns == nullptr || (written_as_is_reads_back(ns->prefix) && written_as_is_reads_back(ns->name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  auto route = desk::routes::url_to_paths(text);
  if (!route) {
    if (route.error().text().empty()) std::abort();
    return 0;
  }
  if (route->page_file().empty() || route->debug().empty()) std::abort();
  if (!round_trips(*route)) return 0;
  auto url = desk::routes::paths_to_url(*route, kCurrent);
  if (!url) std::abort();  // the current URL is a page URL, so any route goes onto it
  auto again = desk::routes::url_to_paths(*url);
  if (!again || !(*again == *route)) std::abort();
  auto linked = desk::routes::url_to_paths(std::string(kPages) + route->to_string());
  if (!linked || !(*linked == *route)) std::abort();
  return 0;
}
