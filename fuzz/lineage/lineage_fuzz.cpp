// The lineage file reader on any bytes: it fails with an error or gives a lineage that the writer
// lays out and the reader reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/log.hpp"
#include "lineage/lineage.hpp"

using namespace zelto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    log::set_level(log::Level::Error);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = lineage::parse_domain_lineage(text);
  if (!read) {
    if (read.error().message().empty()) std::abort();
    return 0;
  }
  auto written = lineage::to_text(*read);
  if (!written) std::abort();  // everything read is valid UTF-8, so it can be written
  auto again = lineage::parse_domain_lineage(*written);
  if (!again || !(*again == *read)) std::abort();
  auto rewritten = lineage::to_text(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
