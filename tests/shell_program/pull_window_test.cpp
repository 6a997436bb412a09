// PULL in the program's window while the server fails the new revision's manifest, as a person meets
// it: the package installed from a link that names a file, a revision of another client seeded
// with boto3, REFRESH, then PULL clicked with the mouse (the X server's test extension) while the
// moto server drops the requests for the new manifest, and once more when the server is back. The
// page is read as a screen reader reads it (the accessibility bus), the working file and data.json
// from the disk. Screenshots of the window after the failed PULL, after the REFRESH that follows it
// and after the PULL that succeeds are left in the build folder's screenshots/ (window-pull-*.png).
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
// Last: it reads the X server, whose macros would break the library's headers above.
#include "package_window.hpp"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBehind = "Your commits are behind the remote";
constexpr const char* kPageReady = "Page is ready: zeltodesk://localhost/pages/remote-package.html#uri=";

class PullInTheWindow : public PackageWindow {
 protected:
  fs::path working_file() const { return PackageWindow::working_file("a.txt"); }
};

bool offers_pull(const std::vector<PageNode>& nodes) {
  return PageReader::find(nodes, "heading", kBehind) && PageReader::find(nodes, "push button", "PULL");
}

TEST_F(PullInTheWindow, APullThatTheServerFailsLeavesTheWorkingFileAndSucceedsOnceTheServerIsBack) {
  const std::string first = seed({{"a.txt", "a one\n"}, {"b.txt", "b one\n"}}, "first");
  ASSERT_FALSE(first.empty());
  // A catalog's link: the revision by its hash, and the file to open.
  start({link(first, "a.txt")});
  ASSERT_TRUE(eventually([&] { return log_count(kPageReady) >= 1; }, kLimit)) << home_.log_text();
  ASSERT_TRUE(eventually([&] { return fs::exists(working_file()); }, kLimit));
  EXPECT_EQ(read_text(working_file()), "a one\n");

  // Another client pushes a revision that changes a.txt; REFRESH shows the package behind it.
  const std::string second = seed({{"a.txt", "a two\n"}, {"b.txt", "b one\n"}}, "theirs");
  ASSERT_FALSE(second.empty());
  ASSERT_NO_FATAL_FAILURE(click("REFRESH"));
  std::vector<PageNode> seen;
  ASSERT_TRUE(page_shows(offers_pull, seen)) << PageReader::describe(seen);
  const std::string lineage_before = read_text(lineage_file());

  // PULL while the server drops the new manifest's requests: its HEAD (the Parquet manifest) and the
  // GET of the JSON Lines one.
  moto_->add_fault({{"method", "HEAD"}, {"bucket", bucket_}, {"key", paths::parquet_manifest_key(second)}, {"action", "drop"}});
  moto_->add_fault({{"method", "GET"}, {"bucket", bucket_}, {"key", ".zelto/packages/" + second}, {"action", "drop"}});
  ASSERT_NO_FATAL_FAILURE(click("PULL"));
  EXPECT_TRUE(page_shows([](const auto& nodes) { return !PageReader::with_text(nodes, "Failed to pull package").empty(); },
                         seen))
      << PageReader::describe(seen);
  const std::string failed_shot = screenshot("window-pull-failed");
  EXPECT_EQ(read_text(working_file()), "a one\n");
  EXPECT_EQ(read_text(lineage_file()), lineage_before);
  // The page read again, as REFRESH does: the same way on, and no file changed.
  ASSERT_NO_FATAL_FAILURE(click("REFRESH"));
  EXPECT_TRUE(page_shows(
      [](const auto& nodes) {
        return offers_pull(nodes) && PageReader::with_text(nodes, "Failed to pull package").empty();
      },
      seen))
      << PageReader::describe(seen);
  const std::vector<std::string> as_installed = {"a.txt Downloaded, 6 B", "b.txt Remote, 6 B"};
  EXPECT_EQ(entries(seen), as_installed) << PageReader::describe(seen);
  const std::string refreshed_shot = screenshot("window-pull-failed-refreshed");

  // The server is back: the same PULL succeeds. The page script loads the page again only after a
  // success answer, whose notice that new page replaces at once (it may never be painted), so the
  // reload is what tells of the success here.
  moto_->reset();
  const std::size_t shown = log_count(kPageReady);
  ASSERT_NO_FATAL_FAILURE(click("PULL"));
  EXPECT_TRUE(eventually([&] { return log_count(kPageReady) > shown; }, kLimit)) << "the page was not loaded again";
  EXPECT_TRUE(page_shows(
      [](const auto& nodes) {
        // No status block: its heading is the page's only one.
        return PageReader::find(nodes, "check box", "Select all") && !PageReader::find(nodes, "heading", "") &&
               !PageReader::find(nodes, "push button", "PULL");
      },
      seen))
      << PageReader::describe(seen);
  EXPECT_EQ(entries(seen), as_installed) << PageReader::describe(seen);
  EXPECT_EQ(read_text(working_file()), "a two\n");
  const std::string done_shot = screenshot("window-pull-succeeded");
  std::cout << "screenshots: " << failed_shot << " " << refreshed_shot << " " << done_shot << "\n";
}

}  // namespace
}  // namespace zelto::testing
