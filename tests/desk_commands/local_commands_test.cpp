// Commands whose work stays on this machine: setup, the opening commands, the folder picker and
// the data-folder command, and the package commands up to where they would reach a bucket.
#include <sys/stat.h>

#include <fstream>

#include "fixture.hpp"

namespace zelto::desk::test {
namespace {

using Kind = testing::FakeOpener::Kind;
using Call = testing::FakeOpener::Call;

// Setup calls go through `setup`, which quotes the path with q, so separators and quotes in it
// reach the command as one JSON string.
class SetupTest : public CommandTest {
 protected:
  testing::Reply setup(const fs::path& dir) { return h.call("setup", R"({"directory": )" + q(dir.string()) + "}"); }
};

TEST_F(SetupTest, FirstStartCreatesTheHomeAndANewLineage) {
  // Two levels below a folder that does not exist yet, so setup must create the missing parents as
  // well.
  const fs::path dir = h.dir.path() / "new" / "Zeltodesk";
  auto r = setup(dir);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, success_fragment("Successfully set up directory: " + dir.string()));
  EXPECT_TRUE(fs::is_directory(dir));
  // A fresh data.json holds only an empty packages object and the home.
  EXPECT_EQ(nlohmann::json::parse(h.data_json()), (nlohmann::json{{"packages", nlohmann::json::object()}, {"home", dir.string()}}));
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Setup with directory " + dir.string()));
  // The success line is matched with contains_msg, the start line above with contains; in
  // log_test, contains_msg is what finds text sent as a "msg" field.
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully set up directory: " + dir.string()));
}

// A relative folder is stored made absolute; the answer names what was stored, not the text sent.
TEST_F(SetupTest, ARelativeFolderIsAnsweredAsStored) {
  const fs::path before = fs::current_path();
  // The working directory is process-wide; it is restored right after the call, before any check,
  // so a failing check cannot leave it changed for later tests.
  fs::current_path(h.dir.path());
  auto r = h.call("setup", R"({"directory": "rel/Zeltodesk"})");
  fs::current_path(before);
  // The absolute form, the relative text joined to the directory the call ran in.
  const fs::path stored = h.dir.path() / "rel" / "Zeltodesk";
  EXPECT_EQ(r.text, success_fragment("Successfully set up directory: " + stored.string()));
  EXPECT_EQ(nlohmann::json::parse(h.data_json())["home"], stored.string());
  EXPECT_TRUE(fs::is_directory(stored));
}

TEST_F(SetupTest, OnlyTheHomeChangesInAnExistingLineage) {
  set_home();
  const Namespace ns{"team", "data"};
  add_package(ns);
  // Taken after a package is added, so the comparison below shows the package list survives a
  // change of home.
  const auto before = nlohmann::json::parse(h.data_json());
  const fs::path dir = h.dir.path() / "elsewhere";
  ASSERT_TRUE(setup(dir).ok);
  auto after = nlohmann::json::parse(h.data_json());
  EXPECT_EQ(after["home"], dir.string());
  EXPECT_EQ(after["packages"], before["packages"]);
}

TEST_F(SetupTest, ADamagedLineageFailsTheCallAndStaysAsItWas) {
  // Three ways to damage data.json: text that is not JSON, JSON of the wrong shape, and an empty
  // file.
  for (std::string damaged : {"{not json", R"({"packages": [], "home": 3})", ""}) {
    SCOPED_TRACE(damaged);
    testing::write_text(h.lineage_file(), damaged);
    // Cleared on each row, so the count below covers only this call.
    logs.clear();
    auto r = setup(h.home);
    EXPECT_FALSE(r.ok);
    // A lineage that cannot be read fails the call itself (ok false), not with a fragment.
    EXPECT_TRUE(r.text.starts_with("Zelto error: JSON error: ")) << r.text;
    // Byte for byte the same as what was written: setup does not rewrite a file it could not read.
    EXPECT_EQ(h.data_json(), damaged);
    EXPECT_EQ(logs.records(kCommands).size(), 1u);  // the start line only
  }
}

// A file is not a home: storing it would make every package's folder fail later.
TEST_F(SetupTest, AFileOrAFolderThatCannotBeMadeIsRefusedAndTheLineageUntouched) {
  const fs::path file = h.dir.path() / "a-file";
  testing::write_text(file, "x");
  struct Row {
    fs::path dir;
    std::string why;
  };
  // A path that is a file fails to be created with "File exists" (os error 17); a path below that
  // file fails with "Not a directory" (os error 20).
  for (const Row& row : {Row{file, "File exists (os error 17)"}, Row{file / "sub", "Not a directory (os error 20)"}}) {
    SCOPED_TRACE(row.dir);
    logs.clear();
    auto r = setup(row.dir);
    // ok with an error fragment: the failure comes from making the folder, after the arguments
    // were decoded.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, error_fragment("Failed to create Zeltodesk directory: " + row.why));
    // No data.json is written, so a failed setup leaves no home recorded.
    EXPECT_FALSE(fs::exists(h.lineage_file()));
    EXPECT_EQ(logs.records(kCommands).size(), 1u);  // the start line only
  }
}

// All package tests use team/data; its working folder is home/team/data.
class PackageCommandTest : public CommandTest {
 protected:
  const Namespace ns{"team", "data"};
};

// A working folder kept for safety must not read as gone: the answer is the error notification,
// naming the folder, while the package has left data.json.
TEST_F(PackageCommandTest, UninstallThatKeepsTheFolderSaysSoWithItsPath) {
  set_home();
  // team/data encloses the folder of another installed package.
  add_package(ns, {"a.txt"});
  // Its working folder, home/team/data/inner, lies inside that of team/data.
  add_package(Namespace{"team", "data/inner"});
  // A link lies on the way to the folder of link/data.
  const Namespace linked{"link", "data"};
  add_package(linked, {"b.txt"});
  const fs::path elsewhere = h.dir.path() / "elsewhere";
  // The link package's parent folder is moved away and replaced by a symlink to it, so
  // home/link/data is reached through a link.
  fs::rename(h.home / "link", elsewhere);
  fs::create_directory_symlink(elsewhere, h.home / "link");
  for (const Namespace& kept : {ns, linked}) {
    SCOPED_TRACE(kept.to_string());
    auto r = h.call("package_uninstall", R"({"namespace": )" + q(kept.to_string()) + "}");
    // working(kept) is the path under home as recorded, so for the linked package the folder named
    // is home/link/data, not its real place under "elsewhere".
    EXPECT_EQ(r.text, error_fragment("Package " + kept.to_string() + " is no longer installed, but its folder was kept: " +
                                     working(kept).string()));
    EXPECT_FALSE(nlohmann::json::parse(h.data_json())["packages"].contains(kept.to_string()));
  }
  // The files of both kept folders are still there, at the real locations.
  EXPECT_EQ(testing::read_text(working(ns) / "a.txt"), "content of a.txt");
  EXPECT_EQ(testing::read_text(elsewhere / "data" / "b.txt"), "content of b.txt");
  // A plain uninstall still answers success.
  add_package(Namespace{"solo", "data"});
  EXPECT_EQ(h.call("package_uninstall", R"({"namespace": "solo/data"})").text,
            success_fragment("Package uninstalled successfully, solo/data"));
}

TEST_F(PackageCommandTest, UninstallOfAPackageThatIsNotInstalled) {
  set_home();
  auto r = h.call("package_uninstall", R"({"namespace": "team/data"})");
  // The package was never added, so the lookup fails.
  EXPECT_EQ(r.text, error_fragment("Failed to uninstall package: Zelto error: The given package is not installed: team/data"));
  // The folders that the uninstall makes before it looks stay, empty.
  EXPECT_TRUE(fs::is_directory(working(ns)));
  EXPECT_TRUE(fs::is_directory(h.root / ".zelto/installed/team/data"));
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Uninstall package for team/data namespace"));
  // The start line appears twice: once under the commands target and once under the model target.
  EXPECT_TRUE(logs.contains(Level::Debug, kModel, "Uninstall package for team/data namespace"));
  EXPECT_TRUE(logs.contains_msg(Level::Error, kCommands,
                                "Failed to uninstall package: Zelto error: The given package is not installed: team/data"));
}

// No set_home here, so there is no data.json at all.
TEST_F(PackageCommandTest, WithoutALineageNothingIsCreated) {
  for (const std::string command : {"package_uninstall", "package_push", "package_pull", "reset_local", "certify_latest"}) {
    SCOPED_TRACE(command);
    const auto before = tree();
    auto r = h.call(command, R"({"namespace": "team/data"})");
    // Only the end is compared because each command puts its own prefix before the shared error;
    // the error fragment's text ends with "</div>\r".
    EXPECT_TRUE(r.text.ends_with("Zelto error: Domain lineage missing, including missing Home directory</div>\r"))
        << r.text;
    // Unlike the not-installed case above, no folder is made when the lineage itself is missing.
    EXPECT_EQ(tree(), before);
  }
  EXPECT_EQ(h.call("package_uninstall", R"({"namespace": "team/data"})").text,
            error_fragment("Failed to uninstall package: Zelto error: Domain lineage missing, including missing Home "
                           "directory"));
}

TEST_F(PackageCommandTest, APushWithoutACommitStopsBeforeTheBucket) {
  set_home();
  add_package(ns, {"a.txt"});
  // The working folder is removed after the package is listed, so its presence afterwards shows
  // push made it again.
  fs::remove_all(working(ns));
  const std::string before = h.data_json();
  auto r = h.call("package_push", R"({"namespace": "team/data"})");
  // The package entry has never been committed, so push stops here and no bucket is contacted.
  EXPECT_EQ(r.text, error_fragment("Failed to push package: Zelto error: Push error: No commits to push"));
  EXPECT_EQ(h.data_json(), before);
  // The package folders are made before the refusal.
  EXPECT_TRUE(fs::is_directory(working(ns)));
  EXPECT_TRUE(fs::is_directory(h.root / ".zelto/installed/team/data"));
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Push package for team/data namespace"));
  EXPECT_TRUE(logs.contains_msg(Level::Error, kCommands,
                                "Failed to push package: Zelto error: Push error: No commits to push"));
}

TEST_F(PackageCommandTest, TheStartLinesShowTheArgumentAsReceived) {
  struct Row {
    std::string command, start;
  };
  // Each command that logs a start line, with the line it logs for namespace "abc".
  for (const Row& row : {Row{"package_push", "Push package for abc namespace"},
                         Row{"package_pull", "Pull package for abc namespace"}, Row{"reset_local", "Reset local for abc"},
                         Row{"certify_latest", "Certify latest for abc"},
                         Row{"package_uninstall", "Uninstall package for abc namespace"},
                         Row{"open_in_file_browser", "Open file manager for abc"},
                         Row{"open_in_default_application", "Open default application for abc"}}) {
    logs.clear();
    // "path" is sent as well so the commands that need one decode; then "abc", lacking a slash,
    // fails to parse as a namespace.
    auto r = h.call(row.command, R"({"namespace": "abc", "path": "x"})");
    EXPECT_EQ(r.text, "Invalid namespace: Failed to parse namespace");
    auto events = logs.records(kCommands);
    // Exactly one line: the Debug start line, written before the namespace was parsed and so
    // showing "abc" as received.
    ASSERT_EQ(events.size(), 1u) << row.command;
    EXPECT_EQ(events[0].level, Level::Debug);
    EXPECT_EQ(events[0].message, row.start);
  }
  // These two have no start line.
  for (const std::string command : {"reveal_in_file_browser", "package_commit"}) {
    logs.clear();
    // The extra keys let both commands decode, so they reach the same namespace failure without
    // logging anything.
    h.call(command, R"({"namespace": "abc", "path": "x", "message": "m", "metadata": ""})");
    EXPECT_TRUE(logs.records(kCommands).empty()) << command;
  }
}

class OpeningTest : public PackageCommandTest {
 protected:
  void SetUp() override {
    set_home();
    // team/data holds a top-level file and one in a subfolder, for the path arguments below.
    add_package(ns, {"data.txt", "sub/inner.txt"});
  }
  testing::Reply open(const std::string& command, const std::string& path) {
    // Sends the namespace together with the path quoted by q.
    return h.call(command, R"({"namespace": "team/data", "path": )" + q(path) + "}");
  }
};

TEST_F(OpeningTest, EachCommandOpensItsTargetAndNamesIt) {
  const fs::path folder = working(ns);
  // This command takes only a namespace and opens the whole working folder.
  EXPECT_EQ(h.call("open_in_file_browser", R"({"namespace": "team/data"})").text,
            success_fragment("Successfully opened " + folder.string()));
  EXPECT_EQ(open("reveal_in_file_browser", "sub/inner.txt").text,
            success_fragment("Successfully opened " + (folder / "sub/inner.txt").string()));
  EXPECT_EQ(open("open_in_default_application", "data.txt").text,
            success_fragment("Successfully opened " + (folder / "data.txt").string()));
  EXPECT_EQ(h.call("open_in_web_browser", R"({"url": "https://catalog.example/b/bucket?x=1"})").text,
            success_fragment("Successfully opened https://catalog.example/b/bucket?x=1"));
  // The fake opener records every call in order, with its kind and the exact path or URL.
  EXPECT_EQ(h.opener.calls(), (std::vector<Call>{{Kind::Folder, folder.string()},
                                                 {Kind::Reveal, (folder / "sub/inner.txt").string()},
                                                 {Kind::File, (folder / "data.txt").string()},
                                                 {Kind::Url, "https://catalog.example/b/bucket?x=1"}}));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully opened " + folder.string()));
  // The URL command logs "Opening URL" as plain message text before it opens.
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Opening URL https://catalog.example/b/bucket?x=1"));
}

// A path must name a file inside the package's working folder: rooted paths, ".." and links out of
// the folder are refused as missing, and nothing is opened.
TEST_F(OpeningTest, PathsThatLeaveTheWorkingFolderAreNotOpened) {
  const fs::path outside = h.dir.path() / "outside";
  testing::write_text(outside / "secret.txt", "secret");
  // A link inside the working folder pointing out of it, to test that following a link does not
  // count as inside.
  fs::create_directory_symlink(outside, working(ns) / "link");
  const std::string folder = working(ns).string();
  struct Row {
    std::string path, shown;
  };
  // `shown` is the working folder, a slash and the path exactly as sent: nothing is normalised, so
  // "/etc/passwd" shows as folder + "//etc/passwd" and the empty path as folder + "/". missing.txt
  // is inside but absent and gets the same answer.
  for (const Row& row : {Row{"../../../outside/secret.txt", folder + "/../../../outside/secret.txt"},
                         Row{"/etc/passwd", folder + "//etc/passwd"}, Row{"sub/../../data/data.txt", folder + "/sub/../../data/data.txt"},
                         Row{"..", folder + "/.."}, Row{"sub\\..\\..\\x", folder + "/sub\\..\\..\\x"},
                         Row{"link/secret.txt", folder + "/link/secret.txt"}, Row{"", folder + "/"},
                         Row{"missing.txt", folder + "/missing.txt"}}) {
    // Both path-taking commands, each with the prefix its failure carries.
    for (const auto& [command, prefix] : {std::pair{"reveal_in_file_browser", "Failed to open directory: "},
                                          std::pair{"open_in_default_application", "Failed to open application: "}}) {
      SCOPED_TRACE(std::string(command) + " " + row.path);
      auto r = open(command, row.path);
      // The apostrophe in "doesn't" is escaped as &#39; inside the fragment.
      EXPECT_EQ(r.text, error_fragment(std::string(prefix) + "Path " + row.shown + " doesn&#39;t exist"));
    }
  }
  // Not one of the sixteen calls reached the opener.
  EXPECT_TRUE(h.opener.calls().empty());
}

TEST_F(OpeningTest, AMissingPackageOrFolderAndAFailingDesktopAreErrorFragments) {
  // team/other was never added, so the lookup fails before any opening.
  EXPECT_EQ(h.call("open_in_file_browser", R"({"namespace": "team/other"})").text,
            error_fragment("Failed to open file manager: Zelto error: The given package is not installed: team/other"));
  // From here on, opening a file makes the fake opener fail with that text.
  h.opener.fail(Kind::File, "IO error");
  EXPECT_EQ(open("open_in_default_application", "data.txt").text,
            error_fragment("Failed to open application: Failed to open: IO error"));
  // The package is still listed but its working folder is gone.
  fs::remove_all(working(ns));
  EXPECT_EQ(h.call("open_in_file_browser", R"({"namespace": "team/data"})").text,
            error_fragment("Failed to open file manager: Path " + working(ns).string() + " doesn&#39;t exist"));
  // The log keeps the plain apostrophe; only the fragment escapes it.
  EXPECT_TRUE(logs.contains_msg(Level::Error, kCommands,
                                "Failed to open file manager: Path " + working(ns).string() + " doesn't exist"));
}

class FolderCommandTest : public CommandTest {
 protected:
  // The folder the picker proposes: Zeltodesk under the harness profile folder.
  fs::path proposed() const { return h.profile / "Zeltodesk"; }
  testing::Reply pick() { return h.call("open_directory_picker", "{}"); }
};

TEST_F(FolderCommandTest, ThePickerProposesAFolderAndRemovesItWhenNotChosen) {
  // Cancelled: made for the dialog, gone afterwards.
  auto r = pick();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "No directory selected");
  // dialog_starts records the folder each dialog opened on: one dialog, on the proposal.
  EXPECT_EQ(h.desktop.dialog_starts(), std::vector<fs::path>{proposed()});
  EXPECT_FALSE(fs::exists(proposed()));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "No directory selected"));

  // Another folder chosen: answered, the proposal removed.
  const fs::path other = h.dir.path() / "Data";
  // The proposal must exist while the dialog is open; the chooser then picks a different folder.
  h.desktop.chooser = [&](Window&, const fs::path& start) {
    EXPECT_TRUE(fs::is_directory(start));
    return std::optional(other);
  };
  r = pick();
  EXPECT_TRUE(r.ok);
  // The chosen path is answered as plain text, not as a fragment.
  EXPECT_EQ(r.text, other.string());
  EXPECT_FALSE(fs::exists(proposed()));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully selected " + other.string()));

  // The proposal chosen (with a trailing separator): it stays.
  h.desktop.chooser = [&](Window&, const fs::path& start) { return std::optional(fs::path(start.string() + "/")); };
  r = pick();
  EXPECT_EQ(r.text, proposed().string() + "/");
  EXPECT_TRUE(fs::is_directory(proposed()));
}

TEST_F(FolderCommandTest, AFolderThatAlreadyWasThereIsNeverRemoved) {
  // Present before the picker runs, so the picker did not make it and must not remove it.
  fs::create_directories(proposed());
  EXPECT_EQ(pick().text, "No directory selected");
  EXPECT_TRUE(fs::is_directory(proposed()));
  // A file of that name counts as there too: nothing is made, the dialog opens on it.
  fs::remove(proposed());
  // The folder is replaced by a regular file of the same name.
  testing::write_text(proposed(), "x");
  EXPECT_EQ(pick().text, "No directory selected");
  EXPECT_TRUE(fs::is_regular_file(proposed()));
}

TEST_F(FolderCommandTest, AProposalTheUserFilledIsKeptAndTheFailureLogged) {
  // The chooser makes a folder inside the proposal and picks it, so the proposal is no longer
  // empty.
  h.desktop.chooser = [&](Window&, const fs::path& start) {
    fs::create_directory(start / "new");
    return std::optional(start / "new");
  };
  auto r = pick();
  EXPECT_EQ(r.text, (proposed() / "new").string());
  EXPECT_TRUE(fs::is_directory(proposed() / "new"));
  // Removing the proposal fails with "Directory not empty" (os error 39); that is only logged, and
  // the chosen path is still answered.
  EXPECT_TRUE(logs.contains(Level::Error, kCommands,
                            "Failed to remove temporary Zeltodesk directory: Directory not empty (os error 39)"));
}

TEST_F(FolderCommandTest, ThePickerFailsWithoutWindowProfileOrFolder) {
  // With no main window the picker cannot open a dialog.
  h.desktop.window = nullptr;
  EXPECT_EQ(pick().text, "Main window not found");
  EXPECT_TRUE(fs::is_directory(proposed()));  // made before the window was looked for
  // Removed so the next case starts without the proposal.
  fs::remove(proposed());
  // Without a profile folder there is nowhere to propose, and the answer is "unknown path".
  h.desktop.profile = std::nullopt;
  EXPECT_EQ(pick().text, "unknown path");
  // The profile is a regular file, so making Zeltodesk under it fails with "Not a directory".
  h.desktop.profile = h.dir.path() / "a-file";
  testing::write_text(h.dir.path() / "a-file", "x");
  EXPECT_EQ(pick().text, "Failed to create Zeltodesk directory: Not a directory (os error 20)");
  // In all three cases the picker failed before any dialog opened.
  EXPECT_TRUE(h.desktop.dialog_starts().empty());
}

TEST_F(FolderCommandTest, AChosenPathThatIsNotUtf8IsRefused) {
  // The chosen name holds a byte that is not valid UTF-8.
  h.desktop.chooser = [&](Window&, const fs::path&) { return std::optional(h.dir.path() / "bad\xff"); };
  auto r = pick();
  EXPECT_FALSE(r.ok);
  // Refused as a failed call, not as a fragment.
  EXPECT_EQ(r.text, "path contains invalid UTF-8 characters");
}

// The dialog holds the application-handle lock: another command that needs it waits until the
// dialog has closed.
TEST_F(FolderCommandTest, WhileTheDialogIsOpenOtherHandleCommandsWait) {
  testing::Latch in_dialog, close_dialog;
  // The dialog signals that it is open, then blocks until the test lets it close, and returns no
  // choice.
  h.desktop.chooser = [&](Window&, const fs::path&) {
    in_dialog.open();
    close_dialog.wait();
    return std::optional<fs::path>();
  };
  testing::Inbox picker, other;
  ASSERT_TRUE(h.start("open_directory_picker", "{}", picker));
  // Waiting here makes sure the picker holds the lock before the second command starts.
  ASSERT_TRUE(in_dialog.wait());
  ASSERT_TRUE(h.start("debug_dot_zelto", "{}", other));
  // No answer within 300 ms: the second command is blocked behind the open dialog.
  EXPECT_FALSE(other.wait(std::chrono::milliseconds(300)));
  close_dialog.open();
  // Once the dialog closes, both calls are answered.
  EXPECT_TRUE(picker.wait());
  EXPECT_TRUE(other.wait());
}

TEST_F(FolderCommandTest, TheDataFolderIsOpenedAndNamed) {
  // The data folder is .zelto under the harness root.
  const fs::path folder = h.root / ".zelto";
  EXPECT_EQ(h.call("debug_dot_zelto", "{}").text, success_fragment("Successfully opened " + folder.string()));
  EXPECT_EQ(h.opener.calls(), (std::vector<Call>{{Kind::Folder, folder.string()}}));
  // Opening goes ahead even though the folder does not exist.
  EXPECT_FALSE(fs::exists(folder));  // not created for the opening
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully opened " + folder.string()));

  // Opening a folder now fails with the given text.
  h.opener.fail(Kind::Folder, "error spawning command(s) 'no-such-browser'");
  EXPECT_EQ(h.call("debug_dot_zelto", "{}").text,
            error_fragment("Failed to open directory: error spawning command(s) &#39;no-such-browser&#39;"));
  // As with the other openers, the log has the unescaped quotes and the fragment the escaped ones.
  EXPECT_TRUE(logs.contains_msg(Level::Error, kCommands,
                                "Failed to open directory: error spawning command(s) 'no-such-browser'"));

  // Without a data root there is no folder to open: the call fails with "unknown path", not with a
  // fragment.
  h.desktop.data_root = std::nullopt;
  auto r = h.call("debug_dot_zelto", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "unknown path");
}

}  // namespace
}  // namespace zelto::desk::test
