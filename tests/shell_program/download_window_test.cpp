// DOWNLOAD SELECTED PATHS in the program's window, as a person meets it: the package installed from a
// link that names one of its files, then a file not yet downloaded ticked and downloaded, first from the
// link's page and then from the package's own page, whose address is the download's own route. After
// each the row of the file reads Downloaded and the download's notice shows, read on the accessibility
// bus; the file is in the working folder. A screenshot of the window right after each DOWNLOAD is left
// in the build folder's screenshots/ (window-download-*.png).
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "package_window.hpp"

namespace zelto::testing {
namespace {

constexpr const char* kPackagePageReady = "Page is ready: zeltodesk://localhost/pages/installed-package.html#namespace=team/data";
constexpr const char* kRemotePageReady = "Page is ready: zeltodesk://localhost/pages/remote-package.html#uri=";
constexpr const char* kInstalled = "Paths installed successfully";

class DownloadInTheWindow : public PackageWindow {};

TEST_F(DownloadInTheWindow, EachDownloadShowsItsFileDownloadedWithItsNotice) {
  const std::string hash = seed({{"a.txt", "a one\n"}, {"b.txt", "b one\n"}, {"c.txt", "c one\n"}}, "first");
  ASSERT_FALSE(hash.empty());
  start({link(hash, "a.txt")});
  ASSERT_TRUE(eventually([&] { return log_count(kRemotePageReady) >= 1; }, kLimit)) << home_.log_text();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(working_file("a.txt")); }, kLimit));
  std::vector<PageNode> seen;
  ASSERT_TRUE(page_shows(
      [&](const auto& nodes) {
        return entries(nodes) == std::vector<std::string>{"a.txt Downloaded, 6 B", "b.txt Remote, 6 B", "c.txt Remote, 6 B"};
      },
      seen))
      << PageReader::describe(seen);

  const struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> rows;  // the entries once the file is downloaded
  } cases[] = {
      // The move to the package's own page loads it.
      {"from the link's page", "b.txt", {"a.txt Downloaded, 6 B", "b.txt Downloaded, 6 B", "c.txt Remote, 6 B"}},
      // The window is at the download's route already: a move there alone would load nothing.
      {"from the package's own page", "c.txt", {"a.txt Downloaded, 6 B", "b.txt Downloaded, 6 B", "c.txt Downloaded, 6 B"}},
  };
  std::vector<std::string> shots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t shown = log_count(kPackagePageReady);
    ASSERT_NO_FATAL_FAILURE(tick(c.file));
    ASSERT_NO_FATAL_FAILURE(click("DOWNLOAD SELECTED PATHS"));
    ASSERT_TRUE(eventually([&] { return log_count(kPackagePageReady) > shown; }, kLimit))
        << "the page was not loaded anew:\n" << home_.log_text();
    // The page loaded anew shows the download's notice, which lasts 3 s from when the page shows: it is
    // looked for first, and the window captured at once, before the slower reading of the rows.
    EXPECT_TRUE(page_shows([&](const auto& nodes) { return !PageReader::with_text(nodes, kInstalled).empty(); }, seen))
        << PageReader::describe(seen);
    shots.push_back(screenshot(std::string("window-download-") + c.file));
    EXPECT_EQ(PageReader::with_text(seen, std::string(kInstalled) + ", [\"" + c.file + "\"]").size(), 1u)
        << PageReader::describe(seen);
    EXPECT_TRUE(page_shows([&](const auto& nodes) { return entries(nodes) == c.rows; }, seen))
        << PageReader::describe(seen);
    EXPECT_EQ(read_text(working_file(c.file)), c.file.substr(0, 1) + " one\n");
    // Then the notice goes, and the page stays as it is: that one load was the download's.
    EXPECT_TRUE(page_shows(
        [&](const auto& nodes) { return PageReader::with_text(nodes, kInstalled).empty() && entries(nodes) == c.rows; },
        seen))
        << PageReader::describe(seen);
    EXPECT_EQ(log_count(kPackagePageReady), shown + 1) << home_.log_text();
  }
  EXPECT_EQ(log_count("Failed to install paths"), 0u) << home_.log_text();
  std::cout << "screenshots:";
  for (const auto& shot : shots) std::cout << " " << shot;
  std::cout << "\n";
}

}  // namespace
}  // namespace zelto::testing
