// PULL in the program's window while the server fails the new revision's manifest, as a person meets
// it: the package installed from a link that names a file, a revision of another client seeded
// with boto3, REFRESH, then PULL clicked with the mouse (the X server's test extension) while the
// moto server drops the requests for the new manifest, and once more when the server is back. The
// page is read as a screen reader reads it (the accessibility bus), the working file and data.json
// from the disk. Screenshots of the window after the failed PULL, after the REFRESH that follows it
// and after the PULL that succeeds are left in the build folder's screenshots/ (window-pull-*.png).
// Then PULL killed for real as it swaps the files, the user's file edited or not, and the program
// started again.
#include <signal.h>

#include <filesystem>
#include <fstream>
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

bool offers_pull(const std::vector<PageNode>& nodes) {
  return PageReader::find(nodes, "heading", kBehind) && PageReader::find(nodes, "push button", "PULL");
}

class PullInTheWindow : public PackageWindow {
 protected:
  fs::path working_file() const { return PackageWindow::working_file("a.txt"); }

  // The program started (with `env`) on a catalog's link to r1 that names a.txt, which it installs
  // and opens; then another client pushes r2, which changes a.txt, and REFRESH shows the package
  // behind it. Gives r2's hash.
  std::string install_then_fall_behind(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string first = seed({{"a.txt", "a one\n"}, {"b.txt", "b one\n"}}, "first");
    EXPECT_FALSE(first.empty());
    start({link(first, "a.txt")}, env);
    EXPECT_TRUE(eventually([&] { return log_count(kPageReady) >= 1; }, kLimit)) << home_.log_text();
    EXPECT_TRUE(eventually([&] { return fs::exists(working_file()); }, kLimit));
    EXPECT_EQ(read_text(working_file()), "a one\n");
    const std::string second = seed({{"a.txt", "a two\n"}, {"b.txt", "b one\n"}}, "theirs");
    EXPECT_FALSE(second.empty());
    click("REFRESH");
    std::vector<PageNode> seen;
    EXPECT_TRUE(page_shows(offers_pull, seen)) << PageReader::describe(seen);
    return second;
  }
};

TEST_F(PullInTheWindow, APullThatTheServerFailsLeavesTheWorkingFileAndSucceedsOnceTheServerIsBack) {
  const std::string second = install_then_fall_behind();
  if (HasFailure()) return;
  std::vector<PageNode> seen;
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

// PULL while the user goes on working: an editor appends a line to a.txt, which the new revision
// changes, right after PULL is clicked, while the pull asks the server for `latest` (held back
// 3 s), after its status run has read the file. The pull fails and says why, the user's line stays,
// and the page read again shows a.txt modified with PULL still offered.
TEST_F(PullInTheWindow, AnEditRightAfterPullIsClickedFailsThePullAndIsKept) {
  (void)install_then_fall_behind();
  if (HasFailure()) return;
  std::vector<PageNode> seen;
  const std::string lineage_before = read_text(lineage_file());

  const std::string latest_key = ".zelto/named_packages/team/data/latest";
  auto latest_reads = [&] {
    std::size_t n = 0;
    for (const auto& r : moto_->requests()) n += r.value("method", "") == "GET" && r.value("key", "") == latest_key;
    return n;
  };
  const std::size_t read_before = latest_reads();
  moto_->add_fault({{"method", "GET"}, {"bucket", bucket_}, {"key", latest_key}, {"action", "delay"}, {"seconds", 3}, {"times", 1}});
  ASSERT_NO_FATAL_FAILURE(click("PULL"));
  ASSERT_TRUE(eventually([&] { return latest_reads() > read_before; }, kLimit)) << "the pull never asked for latest";
  {
    std::ofstream editor(working_file(), std::ios::app | std::ios::binary);
    editor << "+ mine\n";
  }
  EXPECT_TRUE(page_shows(
      [](const auto& nodes) { return !PageReader::with_text(nodes, "a.txt changed while the pull was running").empty(); },
      seen))
      << PageReader::describe(seen);
  const std::string failed_shot = screenshot("window-pull-edited-meanwhile");
  EXPECT_EQ(read_text(working_file()), "a one\n+ mine\n");
  EXPECT_EQ(read_text(lineage_file()), lineage_before);
  ASSERT_NO_FATAL_FAILURE(click("REFRESH"));
  EXPECT_TRUE(page_shows(offers_pull, seen)) << PageReader::describe(seen);
  EXPECT_EQ(entries(seen), (std::vector<std::string>{"a.txt Modified, 13 B", "b.txt Remote, 6 B"}))
      << PageReader::describe(seen);
  const std::string refreshed_shot = screenshot("window-pull-edited-meanwhile-refreshed");
  std::cout << "screenshots: " << failed_shot << " " << refreshed_shot << "\n";
}

// PULL killed as it swaps the working files: the program is held (tests/support/hold_rename) at the
// first move or removal of a working file, with the swap recorded and no file moved yet, and killed
// there with SIGKILL. Started again as from the desktop's menu, without a link, the list page and
// then the package's page show the files as they are: the new revision's as Downloaded, or a file
// that the user wrote before the start as Modified, kept as written.
class KilledPullInTheWindow : public PullInTheWindow {
 protected:
  // Installs r1 from a link, seeds r2 (a.txt changed), REFRESH, PULL, and kills the program at its
  // first move of a.txt. The swap record is left, a.txt still the old one.
  void kill_the_pull_as_it_swaps() {
    const fs::path held = home_.home() / "held";
    second_ = install_then_fall_behind({{"LD_PRELOAD", ZELTO_HOLD_RENAME_LIBRARY},
                                        {"ZELTO_TEST_HOLD_RENAME_FROM", working_file().string()},
                                        {"ZELTO_TEST_HOLD_MARK", held.string()}});
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(click("PULL"));
    ASSERT_TRUE(eventually([&] { return fs::exists(held); }, kLimit)) << "the pull never moved nor removed the working file";
    ASSERT_TRUE(fs::exists(record())) << "the swap is not recorded";
    EXPECT_EQ(read_text(working_file()), "a one\n");
    ASSERT_EQ(::kill(program_->pid(), SIGKILL), 0);
    EXPECT_EQ(program_->wait(kLimit), 128 + SIGKILL);
    program_.reset();
  }

  // Started again without a link: the list page offers no PULL, and its link opens the package's
  // page, up to date with the remote; its entries as they read there. Screenshots <shots>-list.png
  // and <shots>-restarted.png.
  std::vector<std::string> start_again_and_open_the_package(const std::string& shots) {
    start({});
    std::vector<PageNode> seen;
    EXPECT_TRUE(page_shows(
        [](const auto& nodes) {
          return PageReader::find(nodes, "link", "team/data").has_value() && !PageReader::find(nodes, "push button", "PULL");
        },
        seen))
        << PageReader::describe(seen);
    const std::string list_shot = screenshot(shots + "-list");
    const auto link = PageReader::find(seen, "link", "team/data");
    if (!link) return {};
    EXPECT_TRUE(x_.click(link->centre_x(), link->centre_y()));
    EXPECT_TRUE(page_shows(
        [](const auto& nodes) {
          return PageReader::find(nodes, "check box", "Select all") && !PageReader::find(nodes, "heading", kBehind) &&
                 !PageReader::find(nodes, "push button", "PULL");
        },
        seen))
        << PageReader::describe(seen);
    const std::string package_shot = screenshot(shots + "-restarted");
    std::cout << "screenshots: " << list_shot << " " << package_shot << "\n";
    EXPECT_FALSE(fs::exists(record())) << "the swap record is left";
    EXPECT_NE(read_text(lineage_file()).find("\"hash\": \"" + second_ + "\""), std::string::npos) << read_text(lineage_file());
    return entries(seen);
  }

  fs::path record() const { return *paths::pending_swap_path(home_.data_root(), *Namespace::parse("team/data")); }

  std::string second_;
};

TEST_F(KilledPullInTheWindow, APullKilledAsItSwapsTheFilesIsFinishedWhenTheProgramStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(kill_the_pull_as_it_swaps());
  EXPECT_EQ(start_again_and_open_the_package("window-pull-killed"),
            (std::vector<std::string>{"a.txt Downloaded, 6 B", "b.txt Remote, 6 B"}));
  EXPECT_EQ(read_text(working_file()), "a two\n");
}

TEST_F(KilledPullInTheWindow, AFileTheUserWroteAfterTheKillIsKeptAndShownModified) {
  ASSERT_NO_FATAL_FAILURE(kill_the_pull_as_it_swaps());
  // The user goes on working in an editor before starting the program again.
  write_text(working_file(), "a one\n+ mine\n");
  EXPECT_EQ(start_again_and_open_the_package("window-pull-killed-edited"),
            (std::vector<std::string>{"a.txt Modified, 13 B", "b.txt Remote, 6 B"}));
  EXPECT_EQ(read_text(working_file()), "a one\n+ mine\n");
}

}  // namespace
}  // namespace zelto::testing
