// What the components point at is embedded: every stylesheet a template imports, every image it
// shows, and the file of every icon.
#include <gtest/gtest.h>

#include <regex>

#include "app/embed/embedded_files.hpp"
#include "app/ui/button.hpp"

namespace zelto::desk::ui {
namespace {

TEST(ComponentAssets, EveryImportedStylesheetAndImageIsEmbedded) {
  const std::regex reference(R"re((?:@import (?:url\()?"|src=")(/[^"]+)")re");
  std::size_t found = 0;
  for (const auto& file : embed::embedded_files()) {
    if (!file.key.starts_with("/templates/")) continue;
    const std::string source = *embed::get_file(file.key);
    for (auto it = std::sregex_iterator(source.begin(), source.end(), reference); it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(embed::get_file((*it)[1].str())) << file.key << " points at " << (*it)[1];
      ++found;
    }
  }
  EXPECT_GE(found, 14u);
}

TEST(ComponentAssets, EveryIconHasItsFile) {
  for (int i = 0; i <= static_cast<int>(Icon::refresh); ++i) {
    const std::string path = "/assets/img/icons/" + std::string(icon_name(static_cast<Icon>(i))) + ".svg";
    const auto svg = embed::get_file(path);
    ASSERT_TRUE(svg) << path;
    EXPECT_NE(svg->find("<svg"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace zelto::desk::ui
