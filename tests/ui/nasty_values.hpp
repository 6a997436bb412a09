#pragma once
// Values that markup must carry unchanged: the five escaped characters, runs of white space that a
// compaction could eat, a backslash, bytes that are not UTF-8, Mustache braces, and a long text.
#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace zelto::desk::ui::testing {

struct NastyValue {
  std::string name;
  std::string value;
  // What a browser reads back: the value itself, ill-formed UTF-8 as U+FFFD.
  std::string expected() const { return utf8_decode_lossy(value); }
};

inline std::vector<NastyValue> nasty_values() {
  std::string long_text;
  while (long_text.size() < 10'000) long_text += "a&b<c>\"d'e  f\u00A0g\\h ";
  long_text.resize(10'000);
  return {
      {"markup", "&'\"<>"},
      {"element", "<script>alert('x')</script>"},
      {"reference", "&#60; &amp; &lt;"},
      {"two blanks", "two  blanks"},
      {"tab", "a\tb"},
      {"line feed", "first\nsecond"},
      {"no-break space", "a\u00A0b"},
      {"edge blanks", "  edge  "},
      {"backslash", "C:\\Users\\me\\data"},
      {"invalid UTF-8", "bad \xff\xfe and \xc3 end"},
      {"mustache", "{{x}} {{{y}}} {{#z}}"},
      {"ten thousand", long_text},
  };
}

}  // namespace zelto::desk::ui::testing
