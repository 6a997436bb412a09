// Fuzz target of the compact-form check: every text it keeps as it is must read without fault and
// be written back by the compact writer to the very same bytes (rows read from a manifest hand
// those bytes on unchanged), and a value taken by the reader inside a record must be the one the
// reader itself would read there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/compact.hpp"
#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace {

using namespace zelto;

[[noreturn]] void broken() { __builtin_trap(); }

void check_kept(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) broken();
  auto written = json::to_compact(*v);
  if (!written || *written != text) broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (json::is_compact_form(text)) check_kept(text);
  if (auto length = json::compact_prefix(text)) {
    const std::string_view kept = text.substr(0, *length);
    check_kept(kept);
    // The reader at the same place reads the same value and stops at the same byte.
    json::Reader reader(text);
    auto read = reader.value();
    if (!read || reader.offset() != *length) broken();
    if (!json::equal(*read, json::CompactValue::from_compact_part(kept).value())) broken();
    const auto held = json::CompactValue::from_compact_part(kept);
    auto members = held.members();
    if (members) {
      auto rebuilt = json::CompactValue::object_of(*members);
      if (*rebuilt.text() != kept) broken();
    }
  }
  // Any value of the reader, written compactly, is kept as it is.
  if (auto v = json::parse_value(text)) {
    if (auto written = json::to_compact(*v)) {
      auto kept = json::CompactValue::read(*written);
      if (!kept || !json::equal(kept->value(), *v)) broken();
    }
  }
  return 0;
}
