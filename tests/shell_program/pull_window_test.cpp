// PULL in the program's window while the server fails the new revision's manifest, as a person meets
// it: the package installed from a link that names a file, a revision of another client seeded
// with boto3, REFRESH, then PULL clicked with the mouse (the X server's test extension) while the
// moto server drops the requests for the new manifest, and once more when the server is back. The
// page is read as a screen reader reads it (the accessibility bus), the working file and data.json
// from the disk. Screenshots of the window after the failed PULL, after the REFRESH that follows it
// and after the PULL that succeeds are left in the build folder's screenshots/ (window-pull-*.png).
// Then PULL killed for real as it swaps the files, and the program started again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desk_process.hpp"
#include "moto_fixture.hpp"
#include "package_seed.hpp"
#include "page_reader.hpp"
#include "paths/paths.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"
#include "window_suite.hpp"
#include "x_display.hpp"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 60s;
constexpr const char* kBehind = "Your commits are behind the remote";
constexpr const char* kPageReady = "Page is ready: zeltodesk://localhost/pages/remote-package.html#uri=";

class PullInTheWindow : public ::testing::Test {
 public:
  static void SetUpTestSuite() { start_suite_moto(moto_); }
  static void TearDownTestSuite() { stop_suite_moto(moto_); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "no X display";
    if (!pages_available()) GTEST_SKIP() << "the page loader is not in this build";
    ASSERT_NE(moto_, nullptr);
    bucket_ = "pull-window-" + std::to_string(::getpid());
    auto made = moto_->peer({{{"op", "create_bucket"}, {"bucket", bucket_}, {"versioned", true}}});
    ASSERT_FALSE(made[0].contains("error")) << made.dump();
    // The home folder chosen on the setup page earlier.
    write_text(home_.data_root() / ".zelto" / "data.json",
               nlohmann::json({{"packages", nlohmann::json::object()}, {"home", (home_.home() / "Zeltodesk").string()}})
                   .dump());
    // The default program for text files, which opens the file the link names: it only records it.
    const fs::path opener = home_.home() / "record-open";
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (home_.home() / "opened.txt").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    home_.set_default_handler("text/plain", "zelto-test-opener", opener);
    fs::create_directories(ZELTO_BINARY_DIR "/screenshots");
  }

  // A revision of team/data written by boto3 as another client would, made latest; its top hash.
  std::string seed(const std::map<std::string, std::string>& files, const std::string& message) {
    std::string error;
    auto seeded = seed_package(*moto_, {.bucket = bucket_, .namespace_ = "team/data", .files = files, .message = message},
                               &error);
    EXPECT_TRUE(seeded.is_object()) << error;
    return seeded.is_object() ? seeded.at("top_hash").get<std::string>() : "";
  }

  // The program in this home, with the accessibility bus on (the gui tests turn it off for their own
  // windows).
  void start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    DeskProcess::Options options;
    options.args = args;
    options.unset = {"NO_AT_BRIDGE", "GTK_A11Y"};
    for (auto& kv : home_.environment()) {
      if (kv.first != "NO_AT_BRIDGE" && kv.first != "GTK_A11Y") options.env.push_back(kv);
    }
    options.env.insert(options.env.end(), env.begin(), env.end());
    std::string error;
    program_ = DeskProcess::start(options, &error);
    ASSERT_TRUE(program_) << error;
  }

  std::vector<PageNode> page() const { return reader_.read(program_->pid()); }

  // Waits until the page holds `holds`; the page last read is left in `seen`.
  bool page_shows(const std::function<bool(const std::vector<PageNode>&)>& holds, std::vector<PageNode>& seen) {
    return eventually(
        [&] {
          seen = page();
          return holds(seen);
        },
        kLimit);
  }

  // Clicks the page's button that reads `label`, once it shows.
  void click(const std::string& label) {
    std::vector<PageNode> seen;
    ASSERT_TRUE(page_shows([&](const auto& nodes) { return PageReader::find(nodes, "push button", label).has_value(); },
                           seen))
        << "no button " << label << " on the page:\n"
        << PageReader::describe(seen);
    const PageNode button = *PageReader::find(seen, "push button", label);
    ASSERT_TRUE(x_.click(button.centre_x(), button.centre_y())) << "the X server has no test extension";
  }

  // Each file entry of the page as it reads beside its check box ("a.txt Downloaded, 6 B"), in page
  // order: the texts under the pointer along the entry's row, as a screen reader finds them there.
  std::vector<std::string> entries(const std::vector<PageNode>& nodes) const {
    std::vector<std::string> out;
    for (const auto& box : nodes) {
      // The list's own check box is named "Select all"; an entry's has no name of its own.
      if (box.role != "check box" || !box.name.empty() || !box.showing) continue;
      std::string entry;
      for (int y = box.y - box.height / 2; y <= box.y + box.height * 3 / 2; y += 2) {
        const std::string text = reader_.text_at(program_->pid(), box.x + box.width + 24, y);
        if (!text.empty() && entry.find(text) == std::string::npos) entry += (entry.empty() ? "" : " ") + text;
      }
      out.push_back(entry);
    }
    return out;
  }

  std::size_t log_count(const std::string& text) const {
    const std::string log = home_.log_text();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }

  // The window captured into screenshots/<name>.png once it shows a drawn page; its path.
  std::string screenshot(const std::string& name) {
    const auto windows = x_.windows_named("Zeltodesk");
    EXPECT_EQ(windows.size(), 1u);
    if (windows.empty()) return "";
    const std::string file = std::string(ZELTO_BINARY_DIR "/screenshots/") + name + ".png";
    EXPECT_TRUE(eventually(
        [&] {
          if (run_shell("import -window " + std::to_string(windows[0]) + " '" + file + "' 2>/dev/null") != 0) return false;
          std::string colours;
          return run_capture({"convert", file, "-format", "%k", "info:"}, "", &colours) == 0 &&
                 std::atoi(colours.c_str()) > 16;
        },
        30s))
        << "the window never showed a drawn page";
    return file;
  }

  fs::path working_file() const { return home_.home() / "Zeltodesk" / "team" / "data" / "a.txt"; }
  fs::path lineage_file() const { return home_.data_root() / ".zelto" / "data.json"; }

  static MotoServer* moto_;
  DeskHome home_;
  XDisplay x_;
  PageReader reader_;
  std::string bucket_;
  std::unique_ptr<DeskProcess> program_;
};

MotoServer* PullInTheWindow::moto_ = nullptr;

bool offers_pull(const std::vector<PageNode>& nodes) {
  return PageReader::find(nodes, "heading", kBehind) && PageReader::find(nodes, "push button", "PULL");
}

TEST_F(PullInTheWindow, APullThatTheServerFailsLeavesTheWorkingFileAndSucceedsOnceTheServerIsBack) {
  const std::string first = seed({{"a.txt", "a one\n"}, {"b.txt", "b one\n"}}, "first");
  ASSERT_FALSE(first.empty());
  // A catalog's link: the revision by its hash, and the file to open.
  start({"zelto+s3://" + bucket_ + "#package=team/data@" + first + "&path=a.txt"});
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

// PULL killed as it swaps the working files: the program is held (tests/support/hold_rename) at the
// first move or removal of a working file, with the swap recorded and no file moved yet, and killed
// there with SIGKILL. Started again as from the desktop's menu, without a link, the list page and then the
// package's page show the new revision's files as Downloaded, and the folder holds them.
TEST_F(PullInTheWindow, APullKilledAsItSwapsTheFilesIsFinishedWhenTheProgramStartsAgain) {
  const std::string first = seed({{"a.txt", "a one\n"}, {"b.txt", "b one\n"}}, "first");
  ASSERT_FALSE(first.empty());
  const fs::path held = home_.home() / "held";
  start({"zelto+s3://" + bucket_ + "#package=team/data@" + first + "&path=a.txt"},
        {{"LD_PRELOAD", ZELTO_HOLD_RENAME_LIBRARY},
         {"ZELTO_TEST_HOLD_RENAME_FROM", working_file().string()},
         {"ZELTO_TEST_HOLD_MARK", held.string()}});
  ASSERT_TRUE(eventually([&] { return log_count(kPageReady) >= 1; }, kLimit)) << home_.log_text();
  ASSERT_TRUE(eventually([&] { return fs::exists(working_file()); }, kLimit));

  const std::string second = seed({{"a.txt", "a two\n"}, {"b.txt", "b one\n"}}, "theirs");
  ASSERT_FALSE(second.empty());
  ASSERT_NO_FATAL_FAILURE(click("REFRESH"));
  std::vector<PageNode> seen;
  ASSERT_TRUE(page_shows(offers_pull, seen)) << PageReader::describe(seen);
  ASSERT_NO_FATAL_FAILURE(click("PULL"));
  ASSERT_TRUE(eventually([&] { return fs::exists(held); }, kLimit)) << "the pull never moved nor removed the working file";
  // Held at its first move: the swap is recorded, the working file is still the old one.
  const auto record = paths::pending_swap_path(home_.data_root(), *Namespace::parse("team/data"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(fs::exists(*record));
  EXPECT_EQ(read_text(working_file()), "a one\n");
  ASSERT_EQ(::kill(program_->pid(), SIGKILL), 0);
  EXPECT_EQ(program_->wait(kLimit), 128 + SIGKILL);
  program_.reset();

  start({});
  ASSERT_TRUE(page_shows(
      [](const auto& nodes) {
        return PageReader::find(nodes, "link", "team/data").has_value() && !PageReader::find(nodes, "push button", "PULL");
      },
      seen))
      << PageReader::describe(seen);
  const std::string list_shot = screenshot("window-pull-killed-list");
  const PageNode link = *PageReader::find(seen, "link", "team/data");
  ASSERT_TRUE(x_.click(link.centre_x(), link.centre_y()));
  EXPECT_TRUE(page_shows(
      [](const auto& nodes) {
        return PageReader::find(nodes, "check box", "Select all") && !PageReader::find(nodes, "heading", kBehind) &&
               !PageReader::find(nodes, "push button", "PULL");
      },
      seen))
      << PageReader::describe(seen);
  EXPECT_EQ(entries(seen), (std::vector<std::string>{"a.txt Downloaded, 6 B", "b.txt Remote, 6 B"}))
      << PageReader::describe(seen);
  EXPECT_EQ(read_text(working_file()), "a two\n");
  EXPECT_FALSE(fs::exists(*record));
  EXPECT_NE(read_text(lineage_file()).find("\"hash\": \"" + second + "\""), std::string::npos) << read_text(lineage_file());
  const std::string package_shot = screenshot("window-pull-killed-restarted");
  std::cout << "screenshots: " << list_shot << " " << package_shot << "\n";
}

}  // namespace
}  // namespace zelto::testing
