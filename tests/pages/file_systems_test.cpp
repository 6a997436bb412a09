// PULL and RESET LOCAL on file systems that other users keep their homes on: a FUSE mount of a local
// folder through bindfs (no rename flag that refuses to replace, but hard links) and through rclone
// (neither, and a file's inode number follows its name). A swap there must succeed as it does on
// a local disk and leave the package as an uninterrupted run leaves it. The mounts are made by the
// tests themselves; where the machine cannot mount (no FUSE device, no tool), the test says so and
// is skipped.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;

// Runs a program with its arguments, without a shell; its exit status (-1 when it cannot run).
int run(const std::vector<std::string>& argv) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_mounted(const fs::path& dir) {
  return run({"mountpoint", "-q", dir.string()}) == 0;
}

enum class Mount { Bindfs, Rclone };
void PrintTo(Mount m, std::ostream* os) { *os << (m == Mount::Bindfs ? "bindfs" : "rclone"); }

// A FUSE mount of `source` at `target` for the test's life.
class FuseMount {
 public:
  FuseMount(Mount kind, const fs::path& source, const fs::path& target) : target_(target) {
    fs::create_directories(source);
    fs::create_directories(target);
    if (kind == Mount::Bindfs) {
      status_ = run({"bindfs", source.string(), target.string()});
    } else {
      // Writes cached while a file is open, as programs that read a file they are writing need (and
      // so every program that saves safely): the setting rclone's own guide gives for them.
      status_ = run({"rclone", "mount", source.string(), target.string(), "--daemon", "--daemon-wait", "20s",
                     "--config", "/dev/null", "--log-level", "ERROR", "--vfs-cache-mode", "writes", "--cache-dir",
                     (source.parent_path() / "rclone-cache").string()});
    }
    if (status_ != 0) return;
    // rclone's daemon returns once the mount is up; bindfs before, at times.
    for (int i = 0; i < 100 && !is_mounted(target); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mounted_ = is_mounted(target);
  }
  ~FuseMount() {
    if (!mounted_) return;
    for (int i = 0; i < 50 && run({"fusermount3", "-u", target_.string()}) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool mounted() const { return mounted_; }
  int status() const { return status_; }

 private:
  fs::path target_;
  int status_ = -1;
  bool mounted_ = false;
};

class FileSystemsTest : public PagesTest, public ::testing::WithParamInterface<Mount> {
 protected:
  static Reply call_on(CommandHarness& h, const std::string& command, const json& args) {
    return h.call(command, args.dump());
  }
  static bool succeeded(const Reply& r) { return r.ok && r.text.find("js-success") != std::string::npos; }
  std::map<std::string, std::string> states(CommandHarness& h, const Namespace& ns) {
    Reply r = call_on(h, "load_page", {{"location", package_location("installed-package.html", ns)}});
    EXPECT_TRUE(r.ok) << r.text;
    std::map<std::string, std::string> out;
    for (const auto& e : entries_of(HtmlDoc(r.text).root())) out[e.name] = e.state;
    return out;
  }
};

TEST_P(FileSystemsTest, APullAndAResetOnTheMountEndAtTheNewRevision) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no FUSE device on this machine";
  zelto::testing::TempDir dir("zelto-mount-");
  FuseMount mount(GetParam(), dir / "below", dir / "mounted");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount here (status " << mount.status() << ")";

  const std::string bucket = make_bucket();
  const Namespace pulled = ns_of("team/pulled");
  const Namespace reset = ns_of("team/reset");
  const Files first = {{"a.txt", "a one"}, {"b.txt", "b one"}, {"sub/c.txt", "c one"}};
  const Files second = {{"a.txt", "a two"}, {"sub/c.txt", "c two"}, {"d.txt", "d"}};
  const std::string first_pulled = seed(bucket, pulled, first);
  const std::string first_reset = seed(bucket, reset, first);
  CommandHarness h(CommandHarness::At{dir / "mounted"});
  {
    auto homed = lineage::set_home(storage, lineage::DomainLineageIo{h.lineage_file()}, h.home);
    ASSERT_TRUE(homed) << homed.error().message();
  }
  for (const auto& [ns, hash] : {std::pair{pulled, first_pulled}, std::pair{reset, first_reset}}) {
    Reply r = call_on(h, "package_install_paths",
                      {{"uri", package_uri(bucket, ns, hash).to_string()}, {"paths", {"a.txt", "b.txt", "sub/c.txt"}}});
    ASSERT_TRUE(succeeded(r)) << r.text;
  }
  // A reset of a local commit of a.txt; a pull of a clean package.
  testing::write_text(h.home / "team" / "reset" / "a.txt", "a mine");
  Reply committed = call_on(h, "package_commit", {{"namespace", "team/reset"}, {"message", "mine"}, {"metadata", ""}});
  ASSERT_TRUE(succeeded(committed)) << committed.text;
  const std::string second_pulled = seed(bucket, pulled, second, true, "theirs");
  const std::string second_reset = seed(bucket, reset, second, true, "theirs");
  (void)states(h, pulled);  // REFRESH: the status run records the new latest
  if (GetParam() == Mount::Rclone) {
    // rclone holds a file written through the mount in its cache and copies it below 5 s after
    // the file was last closed; until then every close, a reader's too, moves the modification time
    // it reports, so no look can tell the file unchanged. Once written back, it reports it steadily.
    std::this_thread::sleep_for(std::chrono::seconds(6));
  }

  for (const auto& [ns, command, target] : {std::tuple{pulled, "package_pull", second_pulled},
                                            std::tuple{reset, "reset_local", second_reset}}) {
    SCOPED_TRACE(command);
    const Reply r = call_on(h, command, {{"namespace", ns.to_string()}});
    EXPECT_TRUE(succeeded(r)) << r.text;
    const json entry = json::parse(h.data_json())["packages"][ns.to_string()];
    EXPECT_EQ(entry["remote"]["hash"], target);
    EXPECT_TRUE(entry["commit"].is_null());
    EXPECT_EQ(files_below(h.home / ns.prefix / ns.name), (Files{{"a.txt", "a two"}, {"sub/c.txt", "c two"}}));
    EXPECT_EQ(states(h, ns), (std::map<std::string, std::string>{
                                 {"a.txt", "pristine"}, {"d.txt", "remote"}, {"sub/c.txt", "pristine"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Fuse, FileSystemsTest, ::testing::Values(Mount::Bindfs, Mount::Rclone),
                         [](const ::testing::TestParamInfo<Mount>& info) {
                           return info.param == Mount::Bindfs ? "bindfs" : "rclone";
                         });

}  // namespace
}  // namespace zelto::desk::pages::test
