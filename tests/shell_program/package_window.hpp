// The program's window over a package of the suite's moto server, as a person works with it: revisions of
// team/data seeded with boto3 as another client would write them, the program started with the
// accessibility bus on, buttons and check boxes clicked with the mouse (the X server's test extension),
// the page read as a screen reader reads it, and screenshots of the window left in the build folder's
// screenshots/.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk_process.hpp"
#include "moto_fixture.hpp"
#include "package_seed.hpp"
#include "page_reader.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"
#include "window_suite.hpp"
// Last: Xlib's macros (None, ...) would break the library's headers above.
#include "x_display.hpp"

namespace zelto::testing {

class PackageWindow : public ::testing::Test {
 public:
  static void SetUpTestSuite() { start_suite_moto(moto_); }
  static void TearDownTestSuite() { stop_suite_moto(moto_); }

 protected:
  static constexpr std::chrono::seconds kLimit{60};

  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "no X display";
    if (!pages_available()) GTEST_SKIP() << "the page loader is not in this build";
    ASSERT_NE(moto_, nullptr);
    bucket_ = "window-" + std::to_string(::getpid()) + "-" + std::to_string(buckets_++);
    auto made = moto_->peer({{{"op", "create_bucket"}, {"bucket", bucket_}, {"versioned", true}}});
    ASSERT_FALSE(made[0].contains("error")) << made.dump();
    // The home folder chosen on the setup page earlier.
    write_text(home_.data_root() / ".zelto" / "data.json",
               nlohmann::json({{"packages", nlohmann::json::object()}, {"home", (home_.home() / "Zeltodesk").string()}})
                   .dump());
    // The default programs for text files (which opens the file a link names) and for folders (in which a
    // downloaded file is shown when no file manager answers on the bus): they only record what they got.
    const std::filesystem::path opener = home_.home() / "record-open";
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (home_.home() / "opened.txt").string() + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    home_.set_default_handler("text/plain", "zelto-test-opener", opener);
    home_.set_default_handler("inode/directory", "zelto-test-folders", opener);
    std::filesystem::create_directories(ZELTO_BINARY_DIR "/screenshots");
  }

  // A revision of team/data written by boto3 as another client would, made latest; its top hash.
  std::string seed(const std::map<std::string, std::string>& files, const std::string& message) {
    std::string error;
    auto seeded = seed_package(*moto_, {.bucket = bucket_, .namespace_ = "team/data", .files = files, .message = message},
                               &error);
    EXPECT_TRUE(seeded.is_object()) << error;
    return seeded.is_object() ? seeded.at("top_hash").get<std::string>() : "";
  }

  // A catalog's link to team/data at revision `hash`, naming the file to open.
  std::string link(const std::string& hash, const std::string& path) const {
    return "zelto+s3://" + bucket_ + "#package=team/data@" + hash + "&path=" + path;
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

  // Ticks the check box of the file entry that reads `file` beside it, once it shows.
  void tick(const std::string& file) {
    std::vector<PageNode> seen;
    std::optional<PageNode> box;
    ASSERT_TRUE(page_shows(
        [&](const auto& nodes) {
          for (const auto& node : entry_boxes(nodes)) {
            if (entry_text(node).starts_with(file + " ")) box = node;
          }
          return box.has_value();
        },
        seen))
        << "no entry " << file << " on the page:\n"
        << PageReader::describe(seen);
    ASSERT_TRUE(x_.click(box->centre_x(), box->centre_y())) << "the X server has no test extension";
  }

  // Each file entry of the page as it reads beside its check box ("a.txt Downloaded, 6 B"), in page
  // order.
  std::vector<std::string> entries(const std::vector<PageNode>& nodes) const {
    std::vector<std::string> out;
    for (const auto& box : entry_boxes(nodes)) out.push_back(entry_text(box));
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
        std::chrono::seconds(30)))
        << "the window never showed a drawn page";
    return file;
  }

  std::filesystem::path working_file(const std::string& path) const { return home_.home() / "Zeltodesk" / "team" / "data" / path; }
  std::filesystem::path lineage_file() const { return home_.data_root() / ".zelto" / "data.json"; }

  static inline MotoServer* moto_ = nullptr;
  DeskHome home_;
  XDisplay x_;
  PageReader reader_;
  std::string bucket_;
  std::unique_ptr<DeskProcess> program_;

 private:
  static inline int buckets_ = 0;

  // The check boxes of the file entries: the list's own is named "Select all"; an entry's has no name of
  // its own.
  static std::vector<PageNode> entry_boxes(const std::vector<PageNode>& nodes) {
    std::vector<PageNode> out;
    for (const auto& node : nodes) {
      if (node.role == "check box" && node.name.empty() && node.showing) out.push_back(node);
    }
    return out;
  }

  // The texts under the pointer along the entry's row, right of its check box, as a screen reader finds
  // them there.
  std::string entry_text(const PageNode& box) const {
    std::string entry;
    for (int y = box.y - box.height / 2; y <= box.y + box.height * 3 / 2; y += 2) {
      const std::string text = reader_.text_at(program_->pid(), box.x + box.width + 24, y);
      if (!text.empty() && entry.find(text) == std::string::npos) entry += (entry.empty() ? "" : " ") + text;
    }
    return entry;
  }
};

}  // namespace zelto::testing
