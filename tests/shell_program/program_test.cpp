// The program as a person starts it, in a display and session bus of its own: the window with its title
// and size showing the list page, single instance (a second start hands over and ends, the first keeps
// its window and gets the focus), links from the desktop (xdg-open, a second start, a cold start), no
// session bus, no display. A screenshot of the window is left in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <unistd.h>
#include <thread>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desk_process.hpp"
#include "moto_fixture.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"
#include "window_suite.hpp"
#include "x_display.hpp"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a start of the program may take, also one that only hands its link over or stops: each starts the
// toolkit and reaches the session bus, which a loaded machine slows down alike.
constexpr auto kStartLimit = 60s;

class DeskProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.ok()) << "no X display"; }

  std::unique_ptr<DeskProcess> start(std::vector<std::string> args = {},
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
    auto all = home_.environment();
    all.insert(all.end(), env.begin(), env.end());
    std::string error;
    DeskProcess::Options options;
    options.args = std::move(args);
    options.env = std::move(all);
    auto p = DeskProcess::start(options, &error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // A start in this home with `names` missing from the environment.
  std::unique_ptr<DeskProcess> start_without(const std::vector<std::string>& names) {
    DeskProcess::Options options;
    for (auto& kv : home_.environment()) {
      if (std::find(names.begin(), names.end(), kv.first) == names.end()) options.env.push_back(kv);
    }
    options.unset = names;
    std::string error;
    auto p = DeskProcess::start(options, &error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // The one window of the first instance, once it is mapped.
  Window main_window(DeskProcess& first) {
    Window found = 0;
    EXPECT_TRUE(eventually(
        [&] {
          auto ws = x_.windows_named("Zeltodesk");
          if (ws.size() == 1) found = ws[0];
          return found != 0 || !first.running();
        },
        kStartLimit))
        << "no window; stderr: " << first.stderr_text();
    return found;
  }

  // Captures window `w` into `file` (read back by ImageMagick, not by us) until it shows a drawn page
  // rather than the one flat colour of an unpainted view: the web view paints a moment after the page
  // reports itself ready.
  static bool capture_painted(Window w, const std::string& file) {
    return eventually(
        [&] {
          if (run_shell("import -window " + std::to_string(w) + " '" + file + "' 2>/dev/null") != 0) return false;
          std::string colours;
          if (run_capture({"convert", file, "-format", "%k", "info:"}, "", &colours) != 0) return false;
          return std::atoi(colours.c_str()) > 16;
        },
        30s);
  }

  bool log_has(const std::string& text, std::chrono::milliseconds limit = kStartLimit) {
    return eventually([&] { return home_.log_text().find(text) != std::string::npos; }, limit);
  }

  // How often `text` appears in the log.
  std::size_t log_count(const std::string& text) const {
    const std::string log = home_.log_text();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }
  bool log_count_reaches(const std::string& text, std::size_t count, std::chrono::milliseconds limit = kStartLimit) {
    return eventually([&] { return log_count(text) >= count; }, limit);
  }

  // A second start with `args`: it hands them over and ends on its own.
  void second_start(std::vector<std::string> args) {
    auto second = start(std::move(args));
    ASSERT_TRUE(second);
    auto code = second->wait(kStartLimit);
    ASSERT_TRUE(code) << "the second start did not end";
    EXPECT_EQ(*code, 0) << second->stderr_text();
    EXPECT_TRUE(x_.windows_named("Zeltodesk").size() <= 1u) << "the second start opened a window of its own";
  }

  DeskHome home_;
  XDisplay x_;
};

// A package in a bucket of the moto server, a home folder set up, and a default program for text files
// that records what it was asked to open.
class DeskProgramWithPackage : public DeskProgram {
 public:
  static void SetUpTestSuite() { start_suite_moto(moto_); }
  static void TearDownTestSuite() { stop_suite_moto(moto_); }

 protected:
  void SetUp() override {
    DeskProgram::SetUp();
    if (!pages_available()) GTEST_SKIP() << "the page loader is not in this build";
    bucket_ = "desk-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
    auto made = moto_->peer({{{"op", "create_bucket"}, {"bucket", bucket_}, {"versioned", true}}});
    ASSERT_FALSE(made[0].contains("error")) << made.dump();
    const auto seeded = moto_->seed({{"bucket", bucket_}, {"namespace", "team/data"}, {"message", "seed"},
                                     {"files", {{"notes.txt", "aGVsbG8gZnJvbSB0aGUgYnVja2V0Cg=="}, {"other.csv", "YSxiCg=="},
                                                {"notes (copy).txt", "YSBjb3B5Cg=="}}},
                                     {"latest", true}});
    ASSERT_TRUE(seeded.is_object()) << seeded.dump();
    // A catalog's link names the revision by its hash: a package that is not installed yet is
    // installed from that revision.
    hash_ = seeded.at("top_hash").get<std::string>();
    // The home folder chosen on the setup page earlier.
    write_text(home_.data_root() / ".zelto" / "data.json",
               nlohmann::json({{"packages", nlohmann::json::object()}, {"home", (home_.home() / "Zeltodesk").string()}})
                   .dump());
    record_ = home_.home() / "opened.txt";
    const fs::path opener = home_.home() / "record-open";
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record_.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    home_.set_default_handler("text/plain", "zelto-test-opener", opener);
  }

  std::string link() const { return "zelto+s3://" + bucket_ + "#package=team/data@" + hash_ + "&path=notes.txt"; }
  // A link to "notes (copy).txt" as a catalog may write it: its path first and the blank encoded. The
  // package URI prints it otherwise, and the page script's encoding of it differs from the shell's.
  std::string copy_link() const {
    return "zelto+s3://" + bucket_ + "#path=notes%20(copy).txt&package=team/data@" + hash_;
  }
  std::string hash_;
  fs::path working_folder() const { return home_.home() / "Zeltodesk" / "team" / "data"; }
  fs::path installed_file() const { return working_folder() / "notes.txt"; }

  // The files the default program has been asked to open, in order. Only whole lines count: the opener's
  // shell makes the file before it writes its line.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    if (!fs::exists(record_)) return lines;
    const std::string text = read_text(record_);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  }
  bool opened_count_reaches(std::size_t count) {
    return eventually([&] { return opened().size() >= count; }, kStartLimit);
  }

  static MotoServer* moto_;
  static int counter_;
  std::string bucket_;
  fs::path record_;
};

MotoServer* DeskProgramWithPackage::moto_ = nullptr;
int DeskProgramWithPackage::counter_ = 0;

TEST_F(DeskProgramWithPackage, ASecondStartWithALinkInstallsAndOpensTheFileInTheRunningWindow) {
  auto first = start();
  ASSERT_TRUE(first);
  const Window w = main_window(*first);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(log_has("Page is ready: zeltodesk://localhost/pages/installed-packages-list.html")) << home_.log_text();
  x_.focus_elsewhere();
  second_start({link()});
  EXPECT_TRUE(opened_count_reaches(1)) << home_.log_text();
  EXPECT_EQ(read_text(record_), installed_file().string() + "\n");
  EXPECT_EQ(read_text(installed_file()), "hello from the bucket\n");
  EXPECT_TRUE(log_has("Page is ready: zeltodesk://localhost/pages/remote-package.html#uri=")) << home_.log_text();
  EXPECT_TRUE(eventually([&] { return x_.focused_top_level() == w; }, 10s));
  EXPECT_EQ(x_.windows_named("Zeltodesk"), std::vector<Window>{w});
  EXPECT_NE(read_text(home_.data_root() / ".zelto" / "data.json").find("team/data"), std::string::npos);
}

TEST_F(DeskProgramWithPackage, AColdStartWithALinkLandsOnThePackage) {
  auto first = start({link()});
  ASSERT_TRUE(first);
  ASSERT_NE(main_window(*first), 0u);
  EXPECT_TRUE(opened_count_reaches(1)) << home_.log_text();
  EXPECT_EQ(read_text(record_), installed_file().string() + "\n");
  // The page is ready once painted, which may come after the file has been opened.
  EXPECT_TRUE(eventually([&] { return log_has("Page is ready: zeltodesk://localhost/pages/remote-package.html#uri="); },
                         kStartLimit))
      << home_.log_text();
  EXPECT_NE(read_text(home_.data_root() / ".zelto" / "data.json").find("team/data"), std::string::npos);
  EXPECT_TRUE(capture_painted(x_.windows_named("Zeltodesk").at(0), ZELTO_BINARY_DIR "/zelto-desk-package.png"))
      << "the window never showed the page";
}

constexpr const char* kListPageReady = "Page is ready: zeltodesk://localhost/pages/installed-packages-list.html";
constexpr const char* kRemotePageReady = "Page is ready: zeltodesk://localhost/pages/remote-package.html#uri=";
// Long enough for a second load of a page, had one been started, to have opened its file.
constexpr auto kSettle = 3s;

// Each hand-over of a link opens its file once: the shell moves the window to the link's route, and the
// page script, told of the same link, does not load that route a second time, however each of them
// writes the route.
TEST_F(DeskProgramWithPackage, TheSameLinkHandedTwiceOpensItsFileOncePerHandOver) {
  const struct Case {
    const char* name;
    std::string link;
    fs::path file;
  } cases[] = {
      {"a link as its package URI prints it", link(), installed_file()},
      {"a link printed otherwise", copy_link(), working_folder() / "notes (copy).txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    const std::size_t lists = log_count(kListPageReady), shown = log_count(kRemotePageReady);
    auto first = start();
    ASSERT_TRUE(first);
    ASSERT_NE(main_window(*first), 0u);
    ASSERT_TRUE(log_count_reaches(kListPageReady, lists + 1)) << home_.log_text();
    for (std::size_t hand_over = 1; hand_over <= 2; ++hand_over) {
      second_start({c.link});
      EXPECT_TRUE(opened_count_reaches(hand_over)) << home_.log_text();
      EXPECT_TRUE(log_count_reaches(kRemotePageReady, shown + hand_over)) << home_.log_text();
      std::this_thread::sleep_for(kSettle);
      EXPECT_EQ(opened(), std::vector<std::string>(hand_over, c.file.string())) << "hand-over " << hand_over;
    }
    first->stop();
    EXPECT_EQ(first->wait(10s), 0);
  }
}

// The page process (WebKit's web process) that program `program` has started, or 0.
pid_t web_process_of(pid_t program) {
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid: parent, command name
  for (const pid_t pid : process_ids()) {
    const auto stat = read_proc_file(pid, "stat");
    if (!stat) continue;  // it ended meanwhile
    const auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat->size()) continue;
    processes[pid] = {std::atoi(stat->c_str() + close + 4), stat->substr(open + 1, close - open - 1)};
  }
  for (const auto& [pid, info] : processes) {
    if (info.second.rfind("WebKitWebProc", 0) != 0) continue;
    for (pid_t up = info.first; up > 1 && processes.contains(up); up = processes[up].first) {
      if (up == program) return pid;
    }
  }
  return 0;
}

// A link handed over while the first start's own link still waits for the first page replaces it: the
// window stays on the later link, and the earlier link's file is never opened.
TEST_F(DeskProgramWithPackage, ALinkHandedOverBeforeTheFirstPageHasLoadedReplacesTheFirstStartsLink) {
  auto first = start({link()});
  ASSERT_TRUE(first);
  // The page process is held still from its start, so no page of the window can load before the second
  // start has handed its link over.
  pid_t page = 0;
  ASSERT_TRUE(eventually([&] { return (page = web_process_of(first->pid())) != 0; }, kStartLimit))
      << "no page process";
  ASSERT_EQ(::kill(page, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{page};
  ASSERT_NE(main_window(*first), 0u);
  second_start({copy_link()});
  ASSERT_EQ(::kill(page, SIGCONT), 0);
  EXPECT_TRUE(opened_count_reaches(1)) << home_.log_text();
  EXPECT_TRUE(log_has(kRemotePageReady)) << home_.log_text();
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(opened(), std::vector<std::string>{(working_folder() / "notes (copy).txt").string()}) << home_.log_text();
  EXPECT_FALSE(fs::exists(installed_file())) << "the first start's link was followed after the later one";
}

// The link of the last remote-package page shown after log offset `from`, as its "Page is ready" line
// names it: the "uri" value of its fragment, form-decoded by Python.
std::optional<std::string> last_link_shown(const std::string& log, std::size_t from) {
  const auto at = log.rfind(kRemotePageReady);
  if (at == std::string::npos || at < from) return std::nullopt;
  const auto start = at + std::string_view(kRemotePageReady).size();
  // The line may go on with the time the page took to paint, after a blank that a URL never holds.
  const auto end = log.find_first_of(" \n", start);
  std::string decoded;
  if (run_capture({"python3", "-c", "import sys, urllib.parse; print(urllib.parse.unquote_plus(sys.stdin.read()), end='')"},
                  log.substr(start, end - start), &decoded) != 0) {
    return std::nullopt;
  }
  return decoded;
}

// A link the shell cannot read ends on the error page with its reason, whatever page is shown: also over
// a package's page, whose page file is the link's route's own.
TEST_F(DeskProgramWithPackage, ARefusedLinkEndsOnTheErrorPageWithItsReasonOverAPackagesPage) {
  const struct Case {
    const char* name;
    std::string link;
    std::string reason;
  } cases[] = {
      {"a catalog host with a port", "zelto+s3://" + bucket_ + "#package=team/data&catalog=127.0.0.1:1",
       "Invalid host"},
      {"a catalog host with an encoded slash",
       "zelto+s3://" + bucket_ + "#package=team/data&catalog=evil.example%2F..", "Invalid host"},
      {"a package of 4,000 characters", "zelto+s3://" + bucket_ + "#package=team/" + std::string(3995, 'p'),
       "Hash is required for that conversion"},
  };
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_NE(main_window(*first), 0u);
  ASSERT_TRUE(log_has(kListPageReady)) << home_.log_text();
  std::size_t opens = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The package's page first.
    second_start({link()});
    ASSERT_TRUE(opened_count_reaches(++opens)) << home_.log_text();
    ASSERT_TRUE(eventually([&] { return last_link_shown(home_.log_text(), 0) == link(); }, kStartLimit))
        << home_.log_text();
    const std::string shot = std::string(ZELTO_BINARY_DIR "/zelto-desk-refused-") + std::to_string(opens);
    EXPECT_TRUE(capture_painted(x_.windows_named("Zeltodesk").at(0), shot + "-before.png"));
    const std::size_t from = home_.log_text().size();
    second_start({c.link});
    EXPECT_TRUE(eventually([&] {
      const std::string log = home_.log_text();
      return last_link_shown(log, from) == c.link && log.find("ERROR", from) != std::string::npos &&
             log.find(c.reason, from) != std::string::npos;
    }, kStartLimit)) << home_.log_text().substr(from);
    EXPECT_TRUE(capture_painted(x_.windows_named("Zeltodesk").at(0), shot + ".png"));
  }
}

TEST_F(DeskProgram, WindowHasItsTitleAndSizeAndShowsTheListPage) {
  auto first = start();
  ASSERT_TRUE(first);
  const Window w = main_window(*first);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(x_.size(w).width, 1280);
  EXPECT_EQ(x_.size(w).height, 900);
  EXPECT_TRUE(eventually([&] { return x_.focused_top_level() == w; }, 10s)) << "the window is not focused at start";
  auto icon = x_.icon_size(w);
  ASSERT_TRUE(icon) << "the window has no icon";
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  // The link scheme is registered at every start.
  EXPECT_TRUE(fs::exists(home_.data_home() / "applications" / "com.oxbrindle.zelto-desk.desktop"));
  if (pages_available()) {
    EXPECT_TRUE(log_has("Page is ready: zeltodesk://localhost/pages/installed-packages-list.html"))
        << home_.log_text();
  } else {
    std::this_thread::sleep_for(2s);
  }
  if (pages_available()) {
    EXPECT_TRUE(capture_painted(w, ZELTO_BINARY_DIR "/zelto-desk-window.png")) << "the window never showed the page";
  }
  EXPECT_TRUE(first->running());
  first->stop();
  EXPECT_EQ(first->wait(10s), 0) << "a termination signal ends the program as closing the window does";
  if (!pages_available()) GTEST_SKIP() << "the page loader is not in this build: the list page was not checked";
}

TEST_F(DeskProgram, ASecondStartWithoutALinkLeavesTheFirstRunningWithTheFocus) {
  auto first = start();
  ASSERT_TRUE(first);
  const Window w = main_window(*first);
  ASSERT_NE(w, 0u);
  struct Case {
    std::vector<std::string> args;
    std::string logged;
  } cases[] = {
      {{}, "Second start without a link: showing the window"},
      {{"s3://bucket/key"}, "Not a package link"},
      {{"zelto+s3://bucket"}, "Not a package link"},
      {{"just words"}, "Not a package link"},
  };
  for (const auto& c : cases) {
    x_.focus_elsewhere();
    ASSERT_TRUE(eventually([&] { return x_.focused_top_level() == x_.decoy(); }, 5s));
    second_start(c.args);
    EXPECT_TRUE(first->running()) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_TRUE(eventually([&] { return x_.focused_top_level() == w; }, 10s))
        << "focus not given back for " << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_TRUE(log_has(c.logged, 10s)) << home_.log_text();
  }
  EXPECT_EQ(x_.windows_named("Zeltodesk"), std::vector<Window>{w});
}

TEST_F(DeskProgram, XdgOpenWithALinkReachesTheRunningInstance) {
  auto first = start();
  ASSERT_TRUE(first);
  const Window w = main_window(*first);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.data_home() / "applications" / "com.oxbrindle.zelto-desk.desktop"); }, 10s));
  x_.focus_elsewhere();
  std::string cmd = "env";
  for (const auto& [k, v] : home_.environment()) cmd += " '" + k + "=" + v + "'";
  // As on a GNOME desktop, xdg-open hands the link to GIO. (Without a desktop, xdg-utils' generic mode
  // takes any scheme with a digit in it for a file name.)
  cmd += " XDG_CURRENT_DESKTOP=GNOME xdg-open 'zelto+s3://open-bucket#package=team/data&path=notes.txt'";
  ASSERT_EQ(run_shell(cmd), 0);
  EXPECT_TRUE(log_has("Opening the link's page zeltodesk://localhost/pages/remote-package.html"
                      "#uri=zelto%2Bs3%3A%2F%2Fopen-bucket%23package%3Dteam%2Fdata%26path%3Dnotes.txt"))
      << home_.log_text();
  EXPECT_TRUE(eventually([&] { return x_.focused_top_level() == w; }, 10s));
  EXPECT_EQ(x_.windows_named("Zeltodesk"), std::vector<Window>{w});
}

TEST_F(DeskProgram, ALinkGivenAtTheFirstStartIsFollowedOnceThePageHasLoaded) {
  auto first = start({"zelto+s3://cold-bucket#package=team/data"});
  ASSERT_TRUE(first);
  ASSERT_NE(main_window(*first), 0u);
  EXPECT_TRUE(log_has("Opening the link's page zeltodesk://localhost/pages/remote-package.html"
                      "#uri=zelto%2Bs3%3A%2F%2Fcold-bucket%23package%3Dteam%2Fdata"))
      << home_.log_text();
}

TEST_F(DeskProgram, WithoutASessionBusEveryStartIsAnInstanceOfItsOwn) {
  const std::vector<std::pair<std::string, std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.home() / "no-bus").string()}};
  auto first = start({}, no_bus);
  ASSERT_TRUE(first);
  ASSERT_NE(main_window(*first), 0u);
  EXPECT_TRUE(log_has("No session bus: running as a non-unique instance")) << home_.log_text();
  auto second = start({}, no_bus);
  ASSERT_TRUE(second);
  EXPECT_TRUE(eventually([&] { return x_.windows_named("Zeltodesk").size() == 2; }, kStartLimit))
      << second->stderr_text();
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(second->running());
}

TEST_F(DeskProgram, ALogFolderThatCannotBeMadeLeavesTheProgramWorkingWithoutLogs) {
  write_text(home_.data_root() / "logs", "a file where the folder would be");
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_NE(main_window(*first), 0u);
  second_start({});
  EXPECT_TRUE(first->running());
  EXPECT_EQ(read_text(home_.data_root() / "logs"), "a file where the folder would be");
  EXPECT_EQ(first->stderr_text().find("log"), std::string::npos) << first->stderr_text();
}

TEST_F(DeskProgram, AFailedRegistrationIsLoggedAndStartUpGoesOn) {
  write_text(home_.data_home() / "applications", "a file where the folder would be");
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_NE(main_window(*first), 0u);
  EXPECT_TRUE(log_has("ERROR zelto_desk: Failed to register deep link: ")) << home_.log_text();
  EXPECT_TRUE(first->running());
}

TEST_F(DeskProgram, WithoutADataRootStartUpStops) {
  auto p = start_without({"HOME", "XDG_DATA_HOME"});
  ASSERT_TRUE(p);
  auto code = p->wait(kStartLimit);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 101);
  EXPECT_NE(p->stderr_text().find("Failed to resolve data dir"), std::string::npos) << p->stderr_text();
  EXPECT_TRUE(x_.windows_named("Zeltodesk").empty());
}

TEST_F(DeskProgram, WithoutADisplayOneLineSaysAGraphicalSessionIsNeeded) {
  auto p = start_without({"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(p);
  auto code = p->wait(kStartLimit);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  const std::string text = p->stderr_text();
  EXPECT_NE(text.find("needs a graphical session"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(p->stdout_text(), "");
}

}  // namespace
}  // namespace zelto::testing
