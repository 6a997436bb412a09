#pragma once
// HTML escaping of every value a template writes: the double quote, ampersand, apostrophe,
// less-than and greater-than become the decimal references &#34; &#38; &#39; &#60; &#62;; nothing
// else changes. A value that is not UTF-8 (a Linux file name is bytes) is first decoded with
// replacement, so each ill-formed sequence shows as U+FFFD.
#include <string>
#include <string_view>

namespace zelto::desk::ui {

void append_escaped(std::string& out, std::string_view value);
std::string escape_html(std::string_view value);

}  // namespace zelto::desk::ui
