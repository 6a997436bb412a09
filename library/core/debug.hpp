#pragma once
// Debug forms: the shapes that reach log lines and error messages.
#include <string>
#include <string_view>

namespace zelto {

// A text between double quotes with `"`, `\` and control characters escaped
// (`\n`, `\r`, `\t`, `\0`, else `\u{hex}`); other characters stay as they are.
std::string debug_quote(std::string_view text);

}  // namespace zelto
