/*
 * Escapes text for HTML by copying unchanged runs in bulk and inserting a decimal reference for
 * each of the five special characters. Input that is not valid UTF-8 is first decoded lossily and
 * then escaped the same way.
 */
#include "app/ui/escape.hpp"

#include "core/utf8.hpp"

namespace zelto::desk::ui {
namespace {

void append_escaped_utf8(std::string& out, std::string_view text) {
  // Bytes from `plain` up to the current special character are copied in one append, not one at a
  // time.
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* ref = nullptr;
    switch (text[i]) {
      case '"': ref = "&#34;"; break;
      case '&': ref = "&#38;"; break;
      case '\'': ref = "&#39;"; break;
      case '<': ref = "&#60;"; break;
      case '>': ref = "&#62;"; break;
      default: continue;
    }
    out.append(text.substr(plain, i - plain));
    out.append(ref);
    plain = i + 1;
  }
  // Copies the tail after the last special character; for example, "a<b" gives "a&#60;b".
  out.append(text.substr(plain));
}

}  // namespace

void append_escaped(std::string& out, std::string_view value) {
  if (is_valid_utf8(value)) {
    append_escaped_utf8(out, value);
  } else {
    append_escaped_utf8(out, utf8_decode_lossy(value));
  }
}

std::string escape_html(std::string_view value) {
  std::string out;
  // Reserves an eighth extra as room for references; longer output simply grows the string.
  out.reserve(value.size() + value.size() / 8);
  append_escaped(out, value);
  return out;
}

}  // namespace zelto::desk::ui
