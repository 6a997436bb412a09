#pragma once
// Small helpers for reading rendered components back through the HTML parser.
#include <gtest/gtest.h>

#include <string>

#include "html_doc.hpp"

namespace zelto::desk::ui::testing {

using zelto::testing::HtmlDoc;
using zelto::testing::HtmlNode;

// The text of a style element without its surrounding white space.
inline std::string style_text(const HtmlNode& style) {
  const std::string t = style.text();
  const auto first = t.find_first_not_of(" \t\n\r");
  const auto last = t.find_last_not_of(" \t\n\r");
  return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
}

inline std::string import_line(std::string_view path) { return "@import url(\"" + std::string(path) + "\");"; }

// The one element the fragment holds matching tag and class; fails the test otherwise.
inline HtmlNode only(const HtmlNode& root, std::string_view tag, std::string_view cls = {}) {
  auto found = root.all(tag, cls);
  EXPECT_EQ(found.size(), 1u) << "expected one <" << tag << "> of class '" << cls << "'";
  if (found.empty()) ADD_FAILURE() << "none found";
  return found.empty() ? root : found.front();
}

}  // namespace zelto::desk::ui::testing
