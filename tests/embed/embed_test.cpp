// The embedded frontend table: keys from request URLs, fallbacks, content types, and every entry
// read back equal to the file it was built from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/embed/embedded_files.hpp"
#include "app/embed/serve.hpp"

namespace zelto::desk::embed {
namespace {

TEST(RequestKey, DropsOriginQueryFragmentAndTrailingSlash) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"zelto-app://localhost/pages/commit.html", "/pages/commit.html"},
      {"zelto-app://localhost/pages/commit.html?x=1#namespace=a/b", "/pages/commit.html"},
      {"zelto-app://localhost/pages/commit/", "/pages/commit"},
      {"zelto-app://localhost/", "/index.html"},
      {"zelto-app://localhost", "/index.html"},
      {"https://zelto.localhost/assets/css/styles.css", "/assets/css/styles.css"},
      // Percent-escapes name the same entry as their decoded form.
      {"zelto-app://localhost/pages/%63ommit.html", "/pages/commit.html"},
      {"zelto-app://localhost/a%20b/c", "/a b/c"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"zelto-app://localhost/x%FFy", "/x\xEF\xBF\xBDy"},
      // Empty components do not count.
      {"zelto-app://localhost//pages//x.html", "/pages/x.html"},
      // Dot segments are resolved by the URL parser and never leave the table's root.
      {"zelto-app://localhost/pages/../../index.html", "/index.html"},
      {"/pages/setup.html#x", "/pages/setup.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_key(c.url), c.key) << c.url;
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/css/styles.css"), "text/css");
  EXPECT_EQ(content_type_for("/dist/main.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/img/icons/home.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets/img/zelto.png"), "image/png");
  EXPECT_EQ(content_type_for("/a/roboto-latin-400-normal.woff"), "application/font-woff");
  EXPECT_EQ(content_type_for("/a/roboto-latin-400-normal.woff2"), "application/font-woff");
  EXPECT_EQ(content_type_for("/dist/main.js.map"), "application/octet-stream");
}

TEST(EmbeddedTable, SortedUniqueAndUnknownKeysAbsent) {
  auto files = embedded_files();
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].key, files[i].key);
  EXPECT_FALSE(get_file("/no/such/file.html").has_value());
  EXPECT_FALSE(get_file("").has_value());
}

// Where each key's file lies in the source tree or the build folder.
std::filesystem::path source_of(std::string_view key) {
  const std::filesystem::path src = ZELTO_SOURCE_DIR, bin = ZELTO_BINARY_DIR;
  auto under = [&](std::string_view prefix) { return key.starts_with(prefix); };
  std::string k(key);
  if (k == "/index.html") return src / "assets/index.html";
  if (under("/pages/")) return src / "assets" / k.substr(1);
  if (under("/assets/css/external/")) return bin / "frontend-extra" / k.substr(1);
  if (under("/assets/")) return src / k.substr(1);
  if (under("/templates/")) return src / k.substr(1);
  if (under("/dist/")) return bin / k.substr(1);
  return bin / "frontend-extra" / k.substr(1);
}

TEST(EmbeddedTable, EveryEntryEqualsItsSourceFile) {
  for (const auto& f : embedded_files()) {
    std::ifstream in(source_of(f.key), std::ios::binary);
    ASSERT_TRUE(in) << f.key;
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto got = get_file(f.key);
    ASSERT_TRUE(got.has_value()) << f.key;
    EXPECT_EQ(*got, want) << f.key;
  }
}

TEST(Serve, FallsBackToIndexAndEchoesOrigin) {
  auto served = serve("zelto-app://localhost/pages/no-such-page.html", "zelto-app://localhost");
  EXPECT_EQ(served.allow_origin, "zelto-app://localhost");
  if (get_file("/index.html")) {
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.key, "/index.html");
    EXPECT_EQ(served.content_type, "text/html");
    EXPECT_EQ(served.body, *get_file("/index.html"));
  } else {
    EXPECT_EQ(served.status, 500);
    EXPECT_EQ(served.content_type, "text/plain");
  }
}

}  // namespace
}  // namespace zelto::desk::embed
