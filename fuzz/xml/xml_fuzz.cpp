// The reader of S3's XML replies: any bytes a server sends must give a tree or a reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = zelto::xml::parse(text);
  if (doc) {
    (void)doc->child_text("Code");
    (void)zelto::xml::escape(doc->text);
  }
  return 0;
}
