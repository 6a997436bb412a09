// The deep-link scheme's registration, checked by GIO's own resolver: with temporary XDG folders,
// `gio mime` names our desktop entry as the scheme's default, and `gio open` with a link starts the
// registered program, even when its path holds a blank and quotes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/startup/desktop_entry.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"

namespace zelto::desk::startup {
namespace {

namespace fs = std::filesystem;
using zelto::testing::read_text;
using zelto::testing::run_capture;
using zelto::testing::TempDir;
using zelto::testing::write_text;

class Registration : public ::testing::Test {
 public:
  // GLib reads the XDG folders once per process, so they are set before anything calls it.
  static void SetUpTestSuite() {
    home_ = new TempDir("zelto-registration-");
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (home_->path() / "system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home_->path() / "system-config").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  static void TearDownTestSuite() { delete home_; }

 protected:
  // A program that records its arguments, one a line, into `record`.
  static fs::path recorder(const fs::path& folder, const std::string& name, const fs::path& record) {
    const fs::path program = folder / name;
    write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" + record.string() +
                            ".part' '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  static std::string wait_for(const fs::path& file) {
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_text(file);
  }

  static TempDir* home_;
};

TempDir* Registration::home_ = nullptr;

TEST_F(Registration, GioResolvesTheSchemeToOurEntryAndStartsTheProgram) {
  const fs::path folder = home_->path() / "it's a \"program\" folder";
  fs::create_directories(folder);
  const fs::path record = home_->path() / "args.txt";
  const fs::path program = recorder(folder, "zelto desk", record);

  auto entry = register_deep_link(program);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, home_->path() / "data" / "applications" / "com.oxbrindle.zelto-desk.desktop");

  std::string out;
  // gio words its answer in the locale's language and, outside UTF-8, writes its quotes as "?".
  ASSERT_EQ(run_capture({"env", "LC_ALL=C.UTF-8", "gio", "mime", "x-scheme-handler/zelto+s3"}, "", &out), 0) << out;
  EXPECT_NE(out.find("Default application for “x-scheme-handler/zelto+s3”: com.oxbrindle.zelto-desk.desktop"),
            std::string::npos)
      << out;

  const std::string link = "zelto+s3://bucket#package=a/b&path=c.txt";
  ASSERT_EQ(run_capture({"gio", "open", link}, "", &out), 0) << out;
  EXPECT_EQ(wait_for(record), link + "\n");
}

TEST_F(Registration, EveryStartRenewsTheEntryForTheProgramThatRuns) {
  const fs::path record = home_->path() / "renewed.txt";
  const fs::path first = recorder(home_->path(), "first", home_->path() / "unused.txt");
  const fs::path second = recorder(home_->path(), "second", record);
  ASSERT_TRUE(register_deep_link(first));
  ASSERT_TRUE(register_deep_link(second));
  const std::string text = read_text(home_->path() / "data" / "applications" / "com.oxbrindle.zelto-desk.desktop");
  EXPECT_NE(text.find("Exec=\"" + second.string() + "\" %u\n"), std::string::npos) << text;
  std::string out;
  ASSERT_EQ(run_capture({"gio", "open", "zelto+s3://b2#package=x/y"}, "", &out), 0) << out;
  EXPECT_EQ(wait_for(record), "zelto+s3://b2#package=x/y\n");
}

TEST_F(Registration, ARelativeProgramPathIsRefused) {
  auto entry = register_deep_link("zelto-desk");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "program path zelto-desk is not absolute");
}

}  // namespace
}  // namespace zelto::desk::startup
