// Every flow stopped at each step that changes the disk, as a process killed right there leaves it
// (FaultyStorage::die_at_change: that step and every later one fail), then the program opened anew
// on the same folders. Its package page shows no half-done file as the user's change (no
// half-copied file as new, no half-swapped one as modified or deleted), and the same action tried
// again ends exactly where an uninterrupted run ends, with no temporary file left behind; a file
// that the user added between the stop and the next try is shown and kept. A pull or reset is
// stopped so with the user working on the folder before the start, too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <future>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>

#include "faulty_storage.hpp"
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;
using zelto::testing::FaultyStorage;
using Changes = std::map<std::string, std::string>;  // path -> the entry state the page shows

// What a flow leaves that the user (and other programs) can see.
struct Outcome {
  json entry;     // the package's data.json entry, its times left out (the copies' and the commit's)
  Files working;  // every file of the working folder, hidden ones included
  std::string latest;

  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << o.entry.dump() << " latest=" << o.latest << " files:";
  for (const auto& [k, v] : o.working) os << " " << k << "=" << v;
  return os;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// What the user does to the working folder between a stopped or refused flow and the next try.
enum class UserAct { None, EditChanged, EditShared, Add };

// The files of every package of these tables, as the revision installed first has them.
const Files kFirst = {{"a.txt", "a one"}, {"b.txt", "b one"}, {"sub/c.txt", "c one"}};
const std::vector<std::string> kAll = {"a.txt", "b.txt", "sub/c.txt"};

struct World {
  std::string bucket;
  Namespace ns;
  std::string first;   // the revision installed
  std::string second;  // another client's, when the scenario has one
};

struct Scenario {
  std::string name;
  // Brings the package to the state before the flow, through the program on the real disk.
  std::function<void(class StoppedBase&, CommandHarness&, World&)> prepare;
  // The flow as the page asks for it; true when it answered a success.
  std::function<bool(class StoppedBase&, CommandHarness&, const World&)> flow;
  // The changes that the package page shows before the flow.
  Changes before;
  bool installed_before = true;
  // Whether the user adds a file to the working folder between the stop and the next try; not
  // where the flow takes in what the folder holds (a commit).
  bool user_adds = true;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// What the stopped-flow tests share: the commands on a harness of their own, the package page's
// entries and what the user and other programs can see of a package.
class StoppedBase : public PagesTest {
 public:
  using PagesTest::package_uri;
  using PagesTest::seed;

  static Reply call_on(CommandHarness& harness, const std::string& command, const json& args) {
    return harness.call(command, args.dump());
  }
  static bool succeeded(const Reply& r) { return r.ok && r.text.find("js-success") != std::string::npos; }

  void install_on(CommandHarness& harness, const World& w, const std::vector<std::string>& files) {
    Reply r = call_on(harness, "package_install_paths",
                      {{"uri", package_uri(w.bucket, w.ns, w.first).to_string()}, {"paths", files}});
    ASSERT_TRUE(succeeded(r)) << r.text;
  }
  void commit_on(CommandHarness& harness, const World& w) {
    Reply r = call_on(harness, "package_commit", {{"namespace", w.ns.to_string()}, {"message", "mine"}, {"metadata", ""}});
    ASSERT_TRUE(succeeded(r)) << r.text;
  }
  // The package page, as REFRESH loads it; its changed entries.
  Changes page_changes(CommandHarness& harness, const World& w) {
    Reply r = call_on(harness, "load_page", {{"location", package_location("installed-package.html", w.ns)}});
    EXPECT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    EXPECT_TRUE(doc.root().first("div", "zel-page-installed-package")) << r.text;
    Changes out;
    for (const auto& e : entries_of(doc.root())) {
      if (e.state == "modified" || e.state == "added" || e.state == "deleted") out[e.name] = e.state;
    }
    return out;
  }
  Outcome outcome(const CommandHarness& harness, const World& w) {
    Outcome o;
    json data = json::parse(harness.data_json());
    o.entry = data["packages"].value(w.ns.to_string(), json());
    if (o.entry.is_object()) {
      for (auto& [path, state] : o.entry["paths"].items()) state.erase("timestamp");
      if (o.entry["commit"].is_object()) o.entry["commit"].erase("timestamp");
    }
    o.working = files_below(harness.home / w.ns.prefix / w.ns.name);
    o.latest = latest_of(w);
    return o;
  }
  std::string latest_of(const World& w) {
    auto r = moto().peer(json::array(
        {{{"op", "get_object"}, {"bucket", w.bucket}, {"key", ".zelto/named_packages/" + w.ns.to_string() + "/latest"}}}))[0];
    if (!r.contains("body_b64")) return "<none>";
    auto bytes = checksum::base64_decode(r["body_b64"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64>";
  }

  // The files of the working folder that are not the library's own temporary files.
  static Files visible_files(const fs::path& dir) {
    Files out;
    for (auto& [name, content] : files_below(dir)) {
      if (!storage::is_temporary_name(fs::path(name).filename().string())) out.emplace(name, std::move(content));
    }
    return out;
  }
  // Every entry of the package page, by name.
  std::map<std::string, std::string> page_states(CommandHarness& harness, const World& w) {
    Reply r = call_on(harness, "load_page", {{"location", package_location("installed-package.html", w.ns)}});
    EXPECT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    EXPECT_TRUE(doc.root().first("div", "zel-page-installed-package")) << r.text;
    std::map<std::string, std::string> out;
    for (const auto& e : entries_of(doc.root())) out[e.name] = e.state;
    return out;
  }
  // What a true page shows, read off the disk: the rows of the revision that data.json names,
  // installed or not, against the files as they are, and every other file as added.
  static std::map<std::string, std::string> truth(const CommandHarness& harness, const World& w,
                                                  const std::map<std::string, Files>& revisions) {
    const json entry = json::parse(harness.data_json())["packages"][w.ns.to_string()];
    const std::string current = entry["commit"].is_object() ? entry["commit"]["hash"] : entry["remote"]["hash"];
    const Files& revision = revisions.at(current);
    const Files disk = visible_files(harness.home / w.ns.prefix / w.ns.name);
    std::map<std::string, std::string> out;
    for (const auto& [name, content] : revision) {
      const auto found = disk.find(name);
      if (entry["paths"].contains(name)) {
        out[name] = found == disk.end() ? "deleted" : found->second == content ? "pristine" : "modified";
      } else {
        out[name] = found == disk.end() || found->second == content ? "remote" : "modified";
      }
    }
    for (const auto& [name, content] : disk) {
      if (!revision.contains(name)) out[name] = "added";
    }
    return out;
  }
  static std::string current_hash(const CommandHarness& harness, const World& w) {
    const json entry = json::parse(harness.data_json())["packages"][w.ns.to_string()];
    return entry["commit"].is_object() ? entry["commit"]["hash"] : entry["remote"]["hash"];
  }

  // What the user does to the folder, as with an editor, before the next try: appends a line to
  // `changed` (a file that the new revision changes) or to sub/c.txt (one that both share), or adds
  // n.txt. Gives the file and what it holds then.
  static std::optional<std::pair<std::string, std::string>> act_on(const fs::path& working, UserAct act,
                                                                  const std::string& changed) {
    std::optional<std::pair<std::string, std::string>> mine;
    switch (act) {
      case UserAct::None: return mine;
      case UserAct::EditChanged:
      case UserAct::EditShared: {
        const std::string name = act == UserAct::EditChanged ? changed : "sub/c.txt";
        const fs::path file = working / name;
        mine.emplace(name, (fs::exists(file) ? testing::read_text(file) : std::string()) + "+ mine\n");
        break;
      }
      case UserAct::Add: mine.emplace("n.txt", "mine\n"); break;
    }
    testing::write_text(working / mine->first, mine->second);
    return mine;
  }

  // Whether the package has a swap record.
  static bool has_swap_record(const CommandHarness& harness, const World& w) {
    auto record = paths::pending_swap_path(harness.root, w.ns);
    EXPECT_TRUE(record);
    return record && fs::exists(*record);
  }
  // Nothing of a flow's own is left: no temporary file in the working folders (and the object store,
  // with `objects`), none of data.json's beside it, no manifest build's folder, no swap record.
  static void expect_nothing_left(const CommandHarness& harness, const World& w, bool objects = true) {
    EXPECT_EQ(temporaries_in(harness.home), std::vector<std::string>{});
    if (objects) {
      EXPECT_EQ(temporaries_in(harness.root / ".zelto" / "objects"), std::vector<std::string>{});
    }
    EXPECT_EQ(temporaries_beside_data_json(harness.root), std::vector<std::string>{})
        << "a save of data.json left its temporary file";
    EXPECT_EQ(build_folders_in(harness.root), std::vector<std::string>{}) << "a manifest build left its folder";
    EXPECT_EQ(temporaries_in(harness.root / ".zelto" / "installed"), std::vector<std::string>{})
        << "a copy of an installed manifest left its temporary file";
    EXPECT_FALSE(has_swap_record(harness, w)) << "a swap record is left";
  }

  // The folders of a table's runs: each run works on `live`, which `restore` brings back first to
  // what `before` keeps, the package as `set_up` prepared it, with `latest` as the bucket had it.
  struct Stage {
    explicit Stage(const char* prefix) : dir(prefix) {}
    zelto::testing::TempDir dir;
    fs::path live = dir / "live";
    fs::path before = dir / "before";
    std::string latest_before;
  };
  // The package `ns_text` of kFirst's files, brought on `live` through the program to the state
  // before the flow by `prepare`.
  void set_up(Stage& stage, World& w, const std::string& ns_text, const std::function<void(CommandHarness&)>& prepare) {
    w.bucket = make_bucket();
    w.ns = ns_of(ns_text);
    w.first = seed(w.bucket, w.ns, kFirst);
    {
      CommandHarness prep(CommandHarness::At{stage.live});
      ASSERT_TRUE(lineage::set_home(storage, lineage::DomainLineageIo{prep.lineage_file()}, prep.home));
      prepare(prep);
      if (HasFatalFailure()) return;
    }
    copy_tree(stage.live, stage.before);
    stage.latest_before = latest_of(w);
  }
  // The package before a PULL or RESET LOCAL: kFirst's files installed, for a reset with a.txt
  // edited and committed (diverged), then another client's revision `second` seeded as latest and the
  // page loaded as REFRESH loads it, so its status run records the new latest. `revisions` gets the
  // files of each revision by its hash.
  void set_up_swap(Stage& stage, World& w, const std::string& ns_text, bool reset, const Files& second,
                   std::map<std::string, Files>& revisions) {
    set_up(stage, w, ns_text, [&](CommandHarness& prep) {
      revisions[w.first] = kFirst;
      install_on(prep, w, kAll);
      if (reset) {
        testing::write_text(prep.home / w.ns.prefix / w.ns.name / "a.txt", "a mine");
        commit_on(prep, w);
        Files committed = kFirst;
        committed["a.txt"] = "a mine";
        revisions[current_hash(prep, w)] = committed;
      }
      if (HasFatalFailure()) return;
      w.second = seed(w.bucket, w.ns, second, true, "theirs");
      revisions[w.second] = second;
      (void)page_changes(prep, w);
    });
  }
  void restore(const Stage& stage, const World& w) {
    copy_tree(stage.before, stage.live);
    put_object(w.bucket, ".zelto/named_packages/" + w.ns.to_string() + "/latest", stage.latest_before);
  }
  // As `set_up_swap`, with another client's revision that changes a.txt alone, and the package
  // brought to the state before the button on `stage.live`. Gives its working folder.
  fs::path set_up_behind(Stage& stage, World& w, const std::string& ns_text, bool reset,
                         std::map<std::string, Files>& revisions) {
    set_up_swap(stage, w, ns_text, reset, kChangesA, revisions);
    if (!HasFatalFailure()) restore(stage, w);
    return stage.live / "home" / w.ns.prefix / w.ns.name;
  }
  static inline const Files kChangesA = {{"a.txt", "a two"}, {"b.txt", "b one"}, {"sub/c.txt", "c one"}};
};

class StoppedFlowTest : public StoppedBase, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StoppedFlowTest, EveryStopLeavesNoHalfDoneWorkAndTheSameActionFinishes) {
  const Scenario& s = GetParam();
  Stage stage("zelto-stopped-");
  const fs::path& live = stage.live;
  World w;
  set_up(stage, w, "team/" + s.name, [&](CommandHarness& prep) { s.prepare(*this, prep, w); });
  if (HasFatalFailure()) return;
  auto restore = [&] { StoppedBase::restore(stage, w); };

  // What an uninterrupted run leaves, and how many changes of the disk it makes.
  restore();
  Outcome expected;
  Changes after;
  {
    CommandHarness run(CommandHarness::At{live});
    ASSERT_TRUE(s.flow(*this, run, w)) << "the flow does not succeed uninterrupted";
    expected = outcome(run, w);
    after = page_changes(run, w);
  }
  restore();
  int changes = 0;
  {
    auto counting = std::make_shared<FaultyStorage>();
    counting->die_at_change(INT_MAX);
    CommandHarness run(CommandHarness::At{live}, counting);
    ASSERT_TRUE(s.flow(*this, run, w));
    changes = counting->changes();
    EXPECT_EQ(outcome(run, w), expected);
  }
  ASSERT_GT(changes, 3);

  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE("stopped at change " + std::to_string(n) + " of " + std::to_string(changes));
    restore();
    {
      auto dying = std::make_shared<FaultyStorage>();
      dying->die_at_change(n);
      CommandHarness run(CommandHarness::At{live}, dying);
      (void)s.flow(*this, run, w);
    }
    // The user adds a file to the working folder, where there is one, before starting the program
    // again: it is shown as added and kept through the next try.
    const fs::path working = live / "home" / w.ns.prefix / w.ns.name;
    const bool added = s.user_adds && fs::is_directory(working);
    if (added) testing::write_text(working / "mine.txt", "mine\n");
    const auto with_mine = [&](Changes changes) {
      if (added) changes["mine.txt"] = "added";
      return changes;
    };
    // The program, started again on what the stopped one left.
    CommandHarness again(CommandHarness::At{live});
    auto domain = lineage::read_domain_lineage(storage, lineage::DomainLineageIo{again.lineage_file()});
    ASSERT_TRUE(domain) << domain.error().message();
    if (domain->packages.contains(w.ns)) {
      const Changes shown = page_changes(again, w);
      EXPECT_TRUE(shown == with_mine(s.before) || shown == with_mine(after)) << "the page shows " << json(shown).dump();
    } else {
      EXPECT_FALSE(s.installed_before) << "the package is gone";
    }
    ASSERT_TRUE(s.flow(*this, again, w)) << "the same action tried again fails";
    Outcome want = expected;
    if (added) want.working["mine.txt"] = "mine\n";
    EXPECT_EQ(outcome(again, w), want);
    EXPECT_EQ(page_changes(again, w), with_mine(after));
    expect_nothing_left(again, w);
    if (HasFailure()) break;  // one stop's story is enough to read
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, StoppedFlowTest,
    ::testing::Values(
        // A deep link with a path: the package is installed and the file downloaded and opened.
        Scenario{"install",
                 [](StoppedBase&, CommandHarness&, World&) {},
                 [](StoppedBase&, CommandHarness& h, const World& w) {
                   Reply r = StoppedFlowTest::call_on(
                       h, "load_page", {{"location", deep_link(StoppedFlowTest::package_uri(w.bucket, w.ns, w.first, "a.txt"))}});
                   return r.ok && HtmlDoc(r.text).root().first("div", "zel-page-installed-package").has_value() &&
                          fs::exists(h.home / w.ns.prefix / w.ns.name / "a.txt");
                 },
                 {},
                 false},
        // DOWNLOAD of two remote files from the package page.
        Scenario{"paths",
                 [](StoppedBase& t, CommandHarness& h, World& w) { t.install_on(h, w, {"a.txt"}); },
                 [](StoppedBase&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(StoppedFlowTest::call_on(
                       h, "package_install_paths",
                       {{"uri", StoppedFlowTest::package_uri(w.bucket, w.ns, w.first).to_string()},
                        {"paths", {"b.txt", "sub/c.txt"}}}));
                 },
                 {},
                 true},
        // COMMIT of an edited and a new file.
        Scenario{"commit",
                 [](StoppedBase& t, CommandHarness& h, World& w) {
                   t.install_on(h, w, kAll);
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "a.txt", "a mine");
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "n.txt", "new of mine");
                 },
                 [](StoppedBase&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(StoppedFlowTest::call_on(
                       h, "package_commit", {{"namespace", w.ns.to_string()}, {"message", "mine"}, {"metadata", ""}}));
                 },
                 {{"a.txt", "modified"}, {"n.txt", "added"}},
                 true,
                 false},
        // PUSH of a local commit whose base is still `latest`, so the push certifies it.
        Scenario{"push",
                 [](StoppedBase& t, CommandHarness& h, World& w) {
                   t.install_on(h, w, kAll);
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "a.txt", "a mine");
                   t.commit_on(h, w);
                 },
                 [](StoppedBase&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(
                       StoppedFlowTest::call_on(h, "package_push", {{"namespace", w.ns.to_string()}}));
                 },
                 {},
                 true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// PULL and RESET LOCAL stopped at each step that changes the disk, then the user works on the
// folder before the program starts again: edits a file that the new revision changes, edits one
// that both revisions share, adds one, or does nothing. The package page then shows every file as
// it is on disk, and the same button ends at the new revision with the user's files as written,
// which the page lists. The one exception is a flow stopped before its swap began: the user's
// files are then pending changes as any others, which a pull refuses and a reset discards.
struct SwapCase {
  std::string name;
  bool reset = false;  // RESET LOCAL of a diverged package, else PULL of a package that is behind
  UserAct act = UserAct::None;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class StoppedSwapTest : public StoppedBase, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(StoppedSwapTest, AtEveryStopThePageShowsTheFilesAsTheyAreAndTheUsersWorkIsKept) {
  const SwapCase& c = GetParam();
  Stage stage("zelto-stopped-swap-");
  const fs::path& live = stage.live;
  World w;
  std::map<std::string, Files> revisions;  // the files of each revision by its hash
  // RESET of a local commit of a.txt while another client changed b.txt; PULL of another client's
  // revision that changes a.txt, drops b.txt and adds d.txt. sub/c.txt is the same throughout.
  const Files second = c.reset ? Files{{"a.txt", "a one"}, {"b.txt", "b two"}, {"sub/c.txt", "c one"}}
                               : Files{{"a.txt", "a two"}, {"sub/c.txt", "c one"}, {"d.txt", "d"}};
  const std::string changed = c.reset ? "b.txt" : "a.txt";
  set_up_swap(stage, w, "team/swap-" + c.name, c.reset, second, revisions);
  if (HasFatalFailure()) return;
  auto restore = [&] { StoppedBase::restore(stage, w); };
  const std::string command = c.reset ? "reset_local" : "package_pull";
  const json args = {{"namespace", w.ns.to_string()}};
  const fs::path working = live / "home" / w.ns.prefix / w.ns.name;

  restore();
  int changes = 0;
  {
    auto counting = std::make_shared<FaultyStorage>();
    counting->die_at_change(INT_MAX);
    CommandHarness run(CommandHarness::At{live}, counting);
    ASSERT_EQ(run.home / w.ns.prefix / w.ns.name, working);
    ASSERT_TRUE(succeeded(call_on(run, command, args))) << "the flow does not succeed uninterrupted";
    changes = counting->changes();
  }
  ASSERT_GT(changes, 3);

  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE("stopped at change " + std::to_string(n) + " of " + std::to_string(changes));
    restore();
    bool swapped = false;  // the stop came once the swap had begun
    {
      auto dying = std::make_shared<FaultyStorage>();
      dying->die_at_change(n);
      CommandHarness run(CommandHarness::At{live}, dying);
      (void)call_on(run, command, args);
      swapped = has_swap_record(run, w) || current_hash(run, w) == w.second;
    }
    // The user works on the folder, as with an editor, before starting the program again.
    const auto mine = act_on(working, c.act, changed);  // the file and what the user wrote

    CommandHarness again(CommandHarness::At{live});
    const auto shown_at_start = page_states(again, w);  // before the disk is read: the start finishes a swap
    EXPECT_EQ(shown_at_start, truth(again, w, revisions)) << "the page right after the start";
    if (mine) {
      EXPECT_EQ(testing::read_text(working / mine->first), mine->second) << "the start changed the user's file";
    }

    const Reply retried = call_on(again, command, args);
    // A pull that was finished is up to date; one that was not refuses the user's changes.
    const bool refused = !c.reset && (swapped || mine);
    if (refused) {
      EXPECT_TRUE(retried.text.find("package has pending changes") != std::string::npos ||
                  retried.text.find("package is already up-to-date") != std::string::npos)
          << retried.text;
    } else {
      EXPECT_TRUE(succeeded(retried)) << retried.text;
    }
    const bool at_second = c.reset || swapped || !mine;
    EXPECT_EQ(current_hash(again, w), at_second ? w.second : w.first);
    // The revision's installed files, and the user's as written; a reset that had not begun
    // discards an edit of an installed file.
    Files expected;
    const json entry = json::parse(again.data_json())["packages"][w.ns.to_string()];
    for (const auto& [name, state] : entry["paths"].items()) expected[name] = revisions.at(current_hash(again, w)).at(name);
    const bool kept = mine && (swapped || !c.reset || c.act == UserAct::Add);
    if (kept) expected[mine->first] = mine->second;
    EXPECT_EQ(visible_files(working), expected);
    const auto shown = page_states(again, w);
    EXPECT_EQ(shown, truth(again, w, revisions)) << "the page after the retry";
    if (kept) {
      EXPECT_EQ(shown.at(mine->first), c.act == UserAct::Add ? "added" : "modified");
    }
    expect_nothing_left(again, w, !refused);
    if (HasFailure()) break;  // one stop's story is enough to read
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, StoppedSwapTest,
    ::testing::Values(SwapCase{"pull", false, UserAct::None}, SwapCase{"pull_edit_changed", false, UserAct::EditChanged},
                      SwapCase{"pull_edit_shared", false, UserAct::EditShared}, SwapCase{"pull_add", false, UserAct::Add},
                      SwapCase{"reset", true, UserAct::None}, SwapCase{"reset_edit_changed", true, UserAct::EditChanged},
                      SwapCase{"reset_edit_shared", true, UserAct::EditShared}, SwapCase{"reset_add", true, UserAct::Add}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

// PULL and RESET LOCAL when the disk refuses one of their steps: a full disk at any write, a
// permission error at any file creation, rename or removal, a folder of the package that is a link
// out of it, a folder where the package has a file. Each either ends where an uninterrupted run
// ends or leaves the working files, data.json and the page exactly as before the button, with no
// swap record, and its notice says why. Then the user works on, in turn doing nothing, editing a
// file that the new revision changes or adding one (and first putting a folder in the way back):
// the page shows the files as they are, and the same button, tried again, refuses the user's
// changes (PULL) or discards an edit of an installed file (RESET), and never touches an added one.
class RefusedSwapTest : public StoppedBase, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedSwapTest, ARefusedStepLeavesEverythingAsBeforeTheButtonAndTheNoticeSaysWhy) {
  const bool reset = GetParam();
  Stage stage("zelto-refused-swap-");
  const fs::path& live = stage.live;
  const fs::path& before = stage.before;
  const fs::path& dir = stage.dir.path();
  World w;
  std::map<std::string, Files> revisions;  // the files of each revision by its hash
  const Files second = reset ? Files{{"a.txt", "a one"}, {"b.txt", "b two"}, {"sub/c.txt", "c two"}}
                             : Files{{"a.txt", "a two"}, {"sub/c.txt", "c two"}, {"d.txt", "d"}};
  set_up_swap(stage, w, reset ? "team/refused-reset" : "team/refused-pull", reset, second, revisions);
  if (HasFatalFailure()) return;
  auto restore = [&] { StoppedBase::restore(stage, w); };
  const std::string command = reset ? "reset_local" : "package_pull";
  const json args = {{"namespace", w.ns.to_string()}};
  const fs::path working = live / "home" / w.ns.prefix / w.ns.name;
  const Files files_before = files_below(before / "home" / w.ns.prefix / w.ns.name);
  const std::string data_before = testing::read_text(before / "data" / ".zelto" / "data.json");

  restore();
  Outcome expected;
  std::map<storage::Op, int> calls;
  {
    auto counting = std::make_shared<FaultyStorage>();
    CommandHarness run(CommandHarness::At{live}, counting);
    ASSERT_TRUE(succeeded(call_on(run, command, args)));
    for (storage::Op op : {storage::Op::Write, storage::Op::CreateFile, storage::Op::Rename, storage::Op::RemoveFile}) {
      calls[op] = counting->count(op);
    }
    expected = outcome(run, w);
  }
  const Changes page_before = [&] {
    restore();
    CommandHarness look(CommandHarness::At{live});
    return page_changes(look, w);
  }();

  struct Refusal {
    std::string name;
    std::function<void(FaultyStorage&)> arm;  // the fault, or the working folder as the user left it
    std::string says;                          // in the notice of a run that fails
    bool in_the_way = false;                   // the user's folder: put back before the next try
  };
  std::vector<Refusal> refusals;
  for (int n = 1; n <= calls[storage::Op::Write]; ++n) {
    refusals.push_back({"a full disk at write " + std::to_string(n),
                        [n](FaultyStorage& s) { s.fail_nth(storage::Op::Write, n, {}, Error::io_errno(ENOSPC)); },
                        "No space left on device"});
  }
  for (storage::Op op : {storage::Op::CreateFile, storage::Op::Rename, storage::Op::RemoveFile}) {
    for (int n = 1; n <= calls[op]; ++n) {
      refusals.push_back({"no permission at " + std::string(storage::op_name(op)) + " " + std::to_string(n),
                          [op, n](FaultyStorage& s) { s.fail_nth(op, n, {}, Error::io_errno(EACCES)); },
                          "Permission denied"});
    }
  }
  // What the user may have done to the folder. A status run meets both as changes, so a pull
  // refuses them as pending changes; a reset, which takes the files as they are, says what is wrong.
  const fs::path outside = dir / "elsewhere";
  refusals.push_back({"a folder that is a link out of the working folder",
                      [&](FaultyStorage&) {
                        fs::create_directories(outside);
                        fs::rename(working / "sub", outside / "sub");
                        fs::create_directory_symlink(outside / "sub", working / "sub");
                      },
                      reset ? "would lie outside the working folder" : "package has pending changes", true});
  refusals.push_back({"a folder where the package has a file",
                      [&](FaultyStorage&) {
                        fs::remove(working / "b.txt");
                        fs::create_directories(working / "b.txt");
                      },
                      reset ? "is a folder where the package has a file" : "package has pending changes", true});

  constexpr UserAct kActs[] = {UserAct::None, UserAct::EditChanged, UserAct::Add};
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    const Refusal& refusal = refusals[i];
    const UserAct act = kActs[i % std::size(kActs)];
    SCOPED_TRACE(refusal.name + ", then the user " +
                 (act == UserAct::None ? "does nothing" : act == UserAct::Add ? "adds a file" : "edits a.txt"));
    restore();
    fs::remove_all(outside);
    auto faulty = std::make_shared<FaultyStorage>();
    refusal.arm(*faulty);
    const Files files_armed = files_below(working);
    const std::string links_armed = fs::is_symlink(working / "sub") ? "sub is a link" : "";
    CommandHarness run(CommandHarness::At{live}, faulty);
    const Reply r = call_on(run, command, args);
    ASSERT_TRUE(r.ok) << r.text;
    const bool done = succeeded(r);
    if (done) {
      // The fault came after the swap had taken effect: only tidying up was refused.
      EXPECT_TRUE(faulty->failures() > 0 && links_armed.empty());
    } else {
      EXPECT_NE(r.text.find(refusal.says), std::string::npos) << r.text;
      EXPECT_EQ(files_below(working), files_armed);
      EXPECT_EQ(fs::is_symlink(working / "sub") ? "sub is a link" : "", links_armed);
      EXPECT_EQ(testing::read_text(live / "data" / ".zelto" / "data.json"), data_before);
      EXPECT_FALSE(has_swap_record(run, w)) << "a refused flow left a swap record";
    }
    faulty->clear_faults();
    if (!done && refusal.in_the_way) {
      copy_tree(before / "home" / w.ns.prefix / w.ns.name, working);
      fs::remove_all(outside);
    }
    if (!done && links_armed.empty() && files_armed == files_before) {
      EXPECT_EQ(page_changes(run, w), page_before);
    }

    const auto mine = act_on(working, act, "a.txt");
    // The next look: it finishes what a fault after the swap left, and shows every file as it is.
    const auto shown = page_states(run, w);
    EXPECT_EQ(shown, truth(run, w, revisions)) << "the page after the refusal and the user's work";
    if (mine) {
      EXPECT_EQ(testing::read_text(working / mine->first), mine->second) << "the look changed the user's file";
      EXPECT_EQ(shown.at(mine->first), act == UserAct::Add ? "added" : "modified");
    }
    Outcome want = expected;
    const Reply retried = done ? Reply{} : call_on(run, command, args);
    if (!done && !reset && mine) {
      EXPECT_NE(retried.text.find("package has pending changes"), std::string::npos) << retried.text;
      want.working = files_before;
      want.entry = outcome(run, w).entry;
      EXPECT_EQ(testing::read_text(live / "data" / ".zelto" / "data.json"), data_before);
    } else if (!done) {
      EXPECT_TRUE(succeeded(retried)) << retried.text;
    }
    // A reset tried again discards the edit of an installed file, as any reset does; everything
    // else that the user wrote stays as written.
    const bool kept = mine && (done || !reset || act == UserAct::Add);
    if (kept) want.working[mine->first] = mine->second;
    EXPECT_EQ(outcome(run, w), want);
    EXPECT_EQ(page_states(run, w), truth(run, w, revisions)) << "the page after the next try";
    expect_nothing_left(run, w, false);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, RefusedSwapTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "reset" : "pull"; });

// A pull stopped once its swap was recorded, whose working folder then refuses renames (as a folder
// made read-only does): every opening of the package fails, the list page's too, which is then the
// error page. The page says which package, which flow stopped and when, which file and why, and
// what to do; once the folder takes renames again the same page finishes the pull and lists every
// package.
class UnfinishedSwapTest : public StoppedBase {};

TEST_F(UnfinishedSwapTest, TheListPageNamesThePackageAndTheFileThatCannotBeFinishedUntilItIsPutRight) {
  zelto::testing::TempDir dir("zelto-unfinished-swap-");
  World x{make_bucket(), ns_of("team/x"), {}, {}};
  World y{x.bucket, ns_of("team/y"), {}, {}};
  x.first = seed(x.bucket, x.ns, {{"a.txt", "a one"}});
  y.first = seed(y.bucket, y.ns, {{"b.txt", "b one"}});
  fs::path record;
  fs::path working_x;
  {
    // Killed right after the record was written: that rename is the last change of the disk.
    auto dying = std::make_shared<FaultyStorage>();
    CommandHarness run(CommandHarness::At{dir.path()}, dying);
    ASSERT_TRUE(lineage::set_home(storage, lineage::DomainLineageIo{run.lineage_file()}, run.home));
    install_on(run, x, {"a.txt"});
    install_on(run, y, {"b.txt"});
    x.second = seed(x.bucket, x.ns, {{"a.txt", "a two"}}, true, "theirs");
    (void)page_changes(run, x);  // REFRESH: the status run records the new latest
    record = *paths::pending_swap_path(run.root, x.ns);
    working_x = run.home / "team" / "x";
    auto armed = std::make_shared<bool>(false);
    dying->on_call([disk = dying.get(), armed, record](storage::Op op, const fs::path& p) {
      if (op == storage::Op::Rename && p == record && !*armed) {
        *armed = true;
        disk->die_at_change(2);
      }
    });
    EXPECT_FALSE(succeeded(call_on(run, "package_pull", {{"namespace", "team/x"}})));
    ASSERT_TRUE(fs::exists(record)) << "the pull was to stop with its swap recorded";
    ASSERT_EQ(testing::read_text(working_x / "a.txt"), "a one");
  }
  // The minute the record was written, as the page gives it.
  const auto stopped = std::chrono::floor<std::chrono::minutes>(std::chrono::file_clock::to_sys(fs::last_write_time(record)));
  const std::time_t stopped_at = std::chrono::system_clock::to_time_t(stopped);
  std::tm utc{};
  ASSERT_NE(gmtime_r(&stopped_at, &utc), nullptr);
  char when[32];
  ASSERT_GT(std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &utc), 0u);

  // The program started again on a folder that refuses renames.
  auto refusing = std::make_shared<FaultyStorage>();
  refusing->fail_from(storage::Op::Rename, 1, FaultyStorage::under(working_x), Error::io_errno(EACCES));
  CommandHarness again(CommandHarness::At{dir.path()}, refusing);
  const std::string list = page_location("installed-packages-list.html");
  Reply refused = call_on(again, "load_page", {{"location", list}});
  ASSERT_TRUE(refused.ok) << refused.text;
  HtmlDoc error_page(refused.text);
  ASSERT_TRUE(error_page.root().first("div", "zel-page-error")) << refused.text;
  EXPECT_FALSE(error_page.root().first("li", "zel-installed-package-item"));
  const auto message = error_page.root().first("p", "message");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "team/x: could not finish the pull stopped on " + std::string(when) +
                                 ": a.txt: Permission denied (os error 13). Put it right, then press RELOAD PAGE.\n"
                                 "Zelto error: IO error: Permission denied (os error 13)");
  const auto labels = button_labels(error_page.root());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Reload page"), labels.end()) << "the button the text names";
  EXPECT_TRUE(fs::exists(record)) << "a failed finish keeps the record for the next try";

  // Put right: RELOAD PAGE finishes the pull and lists both packages.
  refusing->clear_faults();
  Reply listed = call_on(again, "load_page", {{"location", list}});
  HtmlDoc list_page(listed.text);
  std::vector<std::string> shown;
  for (const auto& item : list_page.root().all("li", "zel-installed-package-item")) {
    shown.push_back(item.first("span", "item-primary")->text());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"team/x", "team/y"})) << listed.text;
  EXPECT_EQ(testing::read_text(working_x / "a.txt"), "a two");
  EXPECT_EQ(json::parse(again.data_json())["packages"]["team/x"]["remote"]["hash"], x.second);
  expect_nothing_left(again, x);
}

}  // namespace
}  // namespace zelto::desk::pages::test

namespace zelto::desk::pages::test {
namespace {

// A push whose last step, the write of data.json, fails (a full disk) after `latest` has moved: its
// notice is a success that says so, and tried again, it ends as an uninterrupted push does, up to
// date with the revision it pushed.
class PushRetryTest : public PagesTest {};

TEST_F(PushRetryTest, APushTriedAgainAfterItMovedLatestEndsUpToDate) {
  zelto::testing::TempDir dir("zelto-push-retry-");
  const Namespace ns = ns_of("team/retry");
  const std::string bucket = make_bucket();
  const std::string first = seed(bucket, ns, {{"a.txt", "a one"}});
  auto disk = std::make_shared<FaultyStorage>();
  CommandHarness run(CommandHarness::At{dir.path()}, disk);
  ASSERT_TRUE(lineage::set_home(storage, lineage::DomainLineageIo{run.lineage_file()}, run.home));
  ASSERT_TRUE(run.call("package_install_paths", json{{"uri", package_uri(bucket, ns, first).to_string()},
                                                     {"paths", {"a.txt"}}}.dump()).ok);
  testing::write_text(run.home / "team" / "retry" / "a.txt", "a mine");
  Reply committed = run.call("package_commit", json{{"namespace", "team/retry"}, {"message", "m"}, {"metadata", ""}}.dump());
  ASSERT_NE(committed.text.find("js-success"), std::string::npos) << committed.text;
  const std::string pushed = json::parse(run.data_json())["packages"]["team/retry"]["commit"]["hash"];

  disk->fail_nth(storage::Op::Rename, 1, FaultyStorage::file(run.lineage_file()), Error::io_errno(ENOSPC));
  Reply full = run.call("package_push", json{{"namespace", "team/retry"}}.dump());
  EXPECT_NE(full.text.find("No space left on device"), std::string::npos) << full.text;
  // The revision is in the bucket: a success that says what data.json could not take.
  EXPECT_NE(full.text.find("js-success"), std::string::npos) << full.text;
  EXPECT_NE(full.text.find("The push took effect, but data.json could not be written: "), std::string::npos) << full.text;
  const auto read_latest = [&] {
    auto r = moto().peer(json::array(
        {{{"op", "get_object"}, {"bucket", bucket}, {"key", ".zelto/named_packages/team/retry/latest"}}}))[0];
    auto bytes = checksum::base64_decode(r.value("body_b64", ""));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  ASSERT_EQ(read_latest(), pushed) << "the bucket was to be right already";
  EXPECT_TRUE(json::parse(run.data_json())["packages"]["team/retry"]["commit"].is_object());

  disk->clear_faults();
  Reply again = run.call("package_push", json{{"namespace", "team/retry"}}.dump());
  ASSERT_NE(again.text.find("js-success"), std::string::npos) << again.text;
  const json entry = json::parse(run.data_json())["packages"]["team/retry"];
  EXPECT_TRUE(entry["commit"].is_null());
  EXPECT_EQ(entry["remote"]["hash"], pushed);
  EXPECT_EQ(entry["base_hash"], pushed);
  EXPECT_EQ(entry["latest_hash"], pushed);
  EXPECT_EQ(read_latest(), pushed);
  Reply shown = run.call("load_page", json{{"location", package_location("installed-package.html", ns)}}.dump());
  HtmlDoc doc(shown.text);
  ASSERT_TRUE(doc.root().first("div", "zel-page-installed-package")) << shown.text;
  EXPECT_FALSE(doc.root().first("div", "zel-status")) << "the package is to be up to date, not diverged";
}

}  // namespace
}  // namespace zelto::desk::pages::test

namespace zelto::desk::pages::test {
namespace {

// The user's work while a PULL or RESET LOCAL runs. At one moment of the flow an editor writes
// a.txt, a file that the new revision changes: it appends a line through a descriptor it opened
// before the button, or saves by writing a new file and renaming it over the old one. Whatever the
// moment, the flow neither overwrites nor removes what was written: a running flow fails with
// "a.txt changed while the pull was running" and leaves data.json as before the button; the
// finishing of a stopped one keeps the file. a.txt then holds the user's bytes, the page shows it
// modified, and nothing of the flow's own is left.
// Both: the line appended through the open file, then the file saved under its name as well (two
// programs on one file); the appended text is kept too, beside a.txt under a name of its own.
// AppendedAfterStopThenSave: the line appended through the open file after the stop, when the file
// had moved aside, and the name saved while the next start finishes: both are kept, as with Both.
enum class Editor { AppendThroughOpenFile, SaveByRename, Both, AppendedAfterStopThenSave };

struct WorkMeanwhileCase {
  std::string name;
  bool reset = false;
  // Which primitive call on a.txt (or its temporary names) the editor writes before, counted in an
  // uninterrupted run's calls by `pick` (which gives the call's index in them).
  std::function<std::optional<std::size_t>(const std::vector<FaultyStorage::Call>&, const fs::path& a)> pick;
  // The flow was stopped at that call, and the editor writes while the next start finishes it.
  bool finishing = false;
  Editor editor = Editor::AppendThroughOpenFile;
  // The call on a.txt's names before which the editor writes while the next start finishes; the
  // moment's own call when absent.
  std::optional<storage::Op> finishing_op = std::nullopt;
  // After the editor's write, every rename in the working folder to another name than a.txt fails
  // (EACCES): what the user wrote cannot be given a name of its own.
  bool keeping_fails = false;
};
void PrintTo(const WorkMeanwhileCase& c, std::ostream* os) { *os << c.name; }

using Calls = std::vector<FaultyStorage::Call>;

// The pull's look at `a`: the last look at the file itself before its copy is staged (after the
// status run that hashed it, and the request for `latest`).
std::optional<std::size_t> pulls_look(const Calls& calls, const fs::path& a) {
  const auto family = FaultyStorage::file(a);
  std::optional<std::size_t> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == storage::Op::CreateFile && family(calls[i].path)) break;
    if (calls[i].op == storage::Op::LinkMetadata && calls[i].path == a) out = i;
  }
  return out;
}
// The nth (from 1) call of `op` on `a` or one of its temporary names.
std::optional<std::size_t> nth_on(const Calls& calls, storage::Op op, int nth, const fs::path& a) {
  const auto family = FaultyStorage::file(a);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == op && family(calls[i].path) && --nth == 0) return i;
  }
  return std::nullopt;
}

class WorkMeanwhileTest : public StoppedBase, public ::testing::WithParamInterface<WorkMeanwhileCase> {};

TEST_P(WorkMeanwhileTest, WhatTheUserWritesWhileTheFlowRunsIsKept) {
  const WorkMeanwhileCase& c = GetParam();
  Stage stage("zelto-meanwhile-");
  const fs::path& live = stage.live;
  World w;
  std::map<std::string, Files> revisions;
  const Files second = c.reset ? Files{{"a.txt", "a two"}, {"b.txt", "b two"}, {"sub/c.txt", "c one"}}
                               : Files{{"a.txt", "a two"}, {"b.txt", "b one"}, {"sub/c.txt", "c one"}};
  set_up_swap(stage, w, "team/meanwhile-" + c.name, c.reset, second, revisions);
  if (HasFatalFailure()) return;
  const std::string command = c.reset ? "reset_local" : "package_pull";
  const json args = {{"namespace", w.ns.to_string()}};
  const fs::path working = live / "home" / w.ns.prefix / w.ns.name;
  const fs::path a = working / "a.txt";
  const std::string data_before = testing::read_text(stage.before / "data" / ".zelto" / "data.json");

  // Where the moment lies in an uninterrupted run, and the change count up to it.
  StoppedBase::restore(stage, w);
  Calls calls;
  {
    auto counting = std::make_shared<FaultyStorage>();
    CommandHarness run(CommandHarness::At{live}, counting);
    ASSERT_TRUE(succeeded(call_on(run, command, args)));
    calls = counting->calls();
  }
  const auto at = c.pick(calls, a);
  ASSERT_TRUE(at) << "the moment is not in the flow";
  // Counted on a.txt and its temporary names, whose random parts differ from run to run.
  const auto on_a = FaultyStorage::file(a);
  const storage::Op op = calls[*at].op;
  int nth = 0;  // which call of that op on a.txt's names
  int change = 0;
  for (std::size_t i = 0; i <= *at; ++i) {
    if (calls[i].op == op && on_a(calls[i].path)) ++nth;
    if (FaultyStorage::changes_disk(calls[i].op)) ++change;
  }

  StoppedBase::restore(stage, w);
  const std::string found = testing::read_text(a);
  const int open_fd = ::open(a.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(open_fd, 0);
  std::string mine;
  std::string appended;  // Both: what went through the open file
  auto append = [&] {
    mine = appended = found + "+ mine\n";
    ASSERT_EQ(::write(open_fd, "+ mine\n", 7), 7);
  };
  FaultyStorage* running = nullptr;  // the storage of the run the editor writes in
  auto write_now = [&] {
    if (c.editor == Editor::AppendThroughOpenFile || c.editor == Editor::Both) append();
    if (c.editor != Editor::AppendThroughOpenFile) {
      mine = "a saved by the editor\n";
      testing::write_text(working / "a.txt~", mine);
      fs::rename(working / "a.txt~", a);
    }
    if (c.keeping_fails) {
      // From now on no file of the folder gets a new name, but a.txt.
      running->fail_from(storage::Op::Rename, 1, [&](const fs::path& to) {
        return to.parent_path() == working && to != a;
      }, Error::io_errno(EACCES));
    }
  };
  // Runs the editor right before the moment's call, once. The storage copies its hook for each
  // call: the count lives out here.
  int seen = 0;
  bool done = false;
  std::mutex hook_mutex;  // the status run hashes on the pool's threads
  storage::Op editor_op = op;
  auto editor_at = [&](storage::Op call, const fs::path& path) {
    std::lock_guard guard(hook_mutex);
    if (done || call != editor_op || !on_a(path) || ++seen < nth) return;
    done = true;
    write_now();
  };

  Reply r;
  {
    auto faulty = std::make_shared<FaultyStorage>();
    if (c.finishing) {
      faulty->die_at_change(change);
    } else {
      faulty->on_call(editor_at);
      running = faulty.get();
    }
    CommandHarness run(CommandHarness::At{live}, faulty);
    r = call_on(run, command, args);
  }
  if (c.finishing) {
    if (c.editor == Editor::AppendedAfterStopThenSave) append();
    // The next start finishes the stopped flow; the editor writes before its first call of the
    // chosen kind on a.txt's names (by default its first move of them, the same step again).
    auto faulty = std::make_shared<FaultyStorage>();
    nth = 1;
    seen = 0;
    editor_op = c.finishing_op.value_or(op);
    faulty->on_call(editor_at);
    running = faulty.get();
    CommandHarness again(CommandHarness::At{live}, faulty);
    (void)page_states(again, w);
    EXPECT_TRUE(done) << "the finishing did not reach the moment";
    EXPECT_EQ(current_hash(again, w), w.second);
  } else {
    ASSERT_FALSE(mine.empty()) << "the flow did not reach the moment";
    const std::string says = "a.txt changed while the " + std::string(c.reset ? "reset" : "pull") + " was running";
    EXPECT_NE(r.text.find(says), std::string::npos) << r.text;
    if (c.keeping_fails) {
      EXPECT_NE(r.text.find("that may hold your changes stays as"), std::string::npos) << r.text;
    }
    EXPECT_EQ(testing::read_text(live / "data" / ".zelto" / "data.json"), data_before);
  }
  ::close(open_fd);

  CommandHarness look(CommandHarness::At{live});
  EXPECT_EQ(testing::read_text(a), mine) << "the user's write is lost";
  const auto shown = page_states(look, w);
  auto expected = truth(look, w, revisions);
  const bool kept_beside = !appended.empty() && appended != mine;
  if (kept_beside) {
    // The appended text, under a name of its own (or the one it had, where no other could be given)
    // that the page lists as added.
    std::vector<std::string> kept;
    for (const auto& [name, content] : files_below(working)) {
      if (content == appended) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u) << "the text appended through the open file is lost";
    expected[kept.front()] = "added";
    EXPECT_FALSE(has_swap_record(look, w));
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.at("a.txt"), "modified");
  if (!kept_beside) expect_nothing_left(look, w, false);
}

using Pick = std::function<std::optional<std::size_t>(const Calls&, const fs::path&)>;

std::vector<WorkMeanwhileCase> work_meanwhile_cases() {
  // A pull looks at the file once its status run has hashed it. A reset only looks at a file that
  // the new revision replaces (a.txt), whatever it holds: the moment right after that look is the
  // making of a.txt's copy.
  const Pick pull_look = pulls_look;
  const Pick reset_look = [](const Calls& calls, const fs::path& a) { return nth_on(calls, storage::Op::CreateFile, 1, a); };
  const Pick move_aside = [](const Calls& calls, const fs::path& a) { return nth_on(calls, storage::Op::Rename, 1, a); };
  const Pick copys_rename = [](const Calls& calls, const fs::path& a) { return nth_on(calls, storage::Op::Rename, 2, a); };
  std::vector<WorkMeanwhileCase> out;
  // Once the found file has moved aside, the open file writes to it while the name is saved anew.
  out.push_back({"pull_at_the_copys_rename_both", false, copys_rename, false, Editor::Both});
  out.push_back({"pull_finishing_at_the_copys_rename_both", false, copys_rename, true, Editor::Both});
  // As those, where the appended text cannot be given a name of its own: it stays where it is.
  out.push_back({"pull_at_the_copys_rename_both_keeping_fails", false, copys_rename, false, Editor::Both,
                 std::nullopt, true});
  out.push_back({"pull_finishing_at_the_copys_rename_both_keeping_fails", false, copys_rename, true, Editor::Both,
                 std::nullopt, true});
  // Stopped once data.json names the revision, before the moved-aside file leaves; the user appends
  // to it, then saves the name while the next start reads a file of a.txt's names to give the name
  // back to it.
  const Pick after_the_record = [](const Calls& calls, const fs::path& a) {
    return nth_on(calls, storage::Op::RemoveFile, 1, a);
  };
  for (const bool reset : {false, true}) {
    out.push_back({std::string(reset ? "reset" : "pull") + "_finishing_appended_after_the_record_then_saved", reset,
                   after_the_record, true, Editor::AppendedAfterStopThenSave, storage::Op::Read});
  }
  for (const Editor editor : {Editor::AppendThroughOpenFile, Editor::SaveByRename}) {
    const std::string e = editor == Editor::SaveByRename ? "_save_by_rename" : "_append";
    for (const bool reset : {false, true}) {
      const std::string f = reset ? "reset" : "pull";
      out.push_back({f + "_at_the_first_look" + e, reset, reset ? reset_look : pull_look, false, editor});
      out.push_back({f + "_at_the_move_aside" + e, reset, move_aside, false, editor});
      out.push_back({f + "_at_the_copys_rename" + e, reset, copys_rename, false, editor});
      out.push_back({f + "_finishing_at_the_move_aside" + e, reset, move_aside, true, editor});
      out.push_back({f + "_finishing_at_the_copys_rename" + e, reset, copys_rename, true, editor});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Swaps, WorkMeanwhileTest, ::testing::ValuesIn(work_meanwhile_cases()),
                         [](const ::testing::TestParamInfo<WorkMeanwhileCase>& info) { return info.param.name; });

// PULL and RESET LOCAL on the file systems whose renames cannot refuse to replace a file: one with
// hard links (bindfs, an NFS home), where a file goes to a free name by a link and an unlink, and
// one without (an rclone mount), which also numbers a file anew under each name. Both end as on
// the local disk, and a reset reads no file that the revision replaces. Killed between a link and
// its unlink, the flow is finished at the next opening: the two names of the one file are the file
// it found, never one the user saved.
struct FileSystemCase {
  std::string name;
  FaultyStorage::FileSystem kind;
  bool reset = false;
};
void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.name; }

class FileSystemKindTest : public StoppedBase, public ::testing::WithParamInterface<FileSystemCase> {
 protected:
  void SetUp() override {
    StoppedBase::SetUp();
    command = GetParam().reset ? "reset_local" : "package_pull";
  }
  std::shared_ptr<FaultyStorage> disk() const {
    auto out = std::make_shared<FaultyStorage>();
    out->like_file_system(GetParam().kind);
    return out;
  }
  // The folder as the flow leaves it uninterrupted: the new revision's files, each shown as
  // installed, and nothing of the flow's own.
  void expect_at_the_new_revision(CommandHarness& harness, const World& w, const fs::path& working,
                                  const std::map<std::string, Files>& revisions) {
    // The page first: an opening finishes a stopped flow as it loads.
    const auto shown = page_states(harness, w);
    EXPECT_EQ(current_hash(harness, w), w.second);
    EXPECT_EQ(visible_files(working), kChangesA);
    EXPECT_EQ(shown, truth(harness, w, revisions));
    for (const auto& [name, state] : shown) EXPECT_EQ(state, "pristine") << name;
    expect_nothing_left(harness, w);
  }
  std::string command;
  // The package `team/<name>-<case>` behind another client's revision on `stage.live`, in `w`.
  Stage stage{"zelto-fs-kind-"};
  World w;
  std::map<std::string, Files> revisions;
  fs::path working;
  void set_up_package(const std::string& name) {
    working = set_up_behind(stage, w, "team/" + name + "-" + GetParam().name, GetParam().reset, revisions);
  }
};

TEST_P(FileSystemKindTest, APullAndAResetEndAsOnTheLocalDisk) {
  const FileSystemCase& c = GetParam();
  set_up_package("kind");
  if (HasFatalFailure()) return;

  auto storage = disk();
  CommandHarness run(CommandHarness::At{stage.live}, storage);
  const Reply r = call_on(run, command, {{"namespace", w.ns.to_string()}});
  EXPECT_TRUE(succeeded(r)) << r.text;
  if (c.reset) {
    EXPECT_EQ(storage->count(storage::Op::OpenFile, FaultyStorage::file(working / "a.txt")), 0)
        << "the reset read the file that it replaces";
  }
  expect_at_the_new_revision(run, w, working, revisions);
}

// Only where links are made, so the kind is the one with hard links; a pull or a reset.
class LinkKilledTest : public FileSystemKindTest {};

TEST_P(LinkKilledTest, KilledBetweenALinkAndItsUnlinkTheNextOpeningFinishes) {
  set_up_package("kill");
  if (HasFatalFailure()) return;
  const json args = {{"namespace", w.ns.to_string()}};
  const std::string first = [&] {
    CommandHarness before(CommandHarness::At{stage.live});
    return current_hash(before, w);
  }();

  // The change counts of the unlinks that follow a link, in an uninterrupted run.
  std::vector<int> unlinks;
  {
    auto counting = disk();
    counting->die_at_change(INT_MAX);
    CommandHarness run(CommandHarness::At{stage.live}, counting);
    ASSERT_TRUE(succeeded(call_on(run, command, args)));
    int change = 0;
    bool linked = false;
    for (const auto& call : counting->calls()) {
      if (!FaultyStorage::changes_disk(call.op)) continue;
      ++change;
      if (linked && call.op == storage::Op::RemoveFile) unlinks.push_back(change);
      linked = call.op == storage::Op::Link && !call.failed;
    }
  }
  ASSERT_FALSE(unlinks.empty()) << "no file moved by a link";

  bool finished_one = false;
  for (const int n : unlinks) {
    SCOPED_TRACE("stopped at change " + std::to_string(n));
    StoppedBase::restore(stage, w);
    bool swapped = false;
    {
      auto dying = disk();
      dying->die_at_change(n);
      CommandHarness run(CommandHarness::At{stage.live}, dying);
      (void)call_on(run, command, args);
      swapped = has_swap_record(run, w) || current_hash(run, w) == w.second;
    }
    CommandHarness again(CommandHarness::At{stage.live}, disk());
    if (swapped) {
      finished_one = true;
      expect_at_the_new_revision(again, w, working, revisions);
    } else {
      // Stopped while the copies were being made: as before the button.
      const auto shown = page_states(again, w);
      EXPECT_EQ(current_hash(again, w), first);
      EXPECT_EQ(shown, truth(again, w, revisions));
      expect_nothing_left(again, w);
    }
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished_one) << "no stop came once the swap had begun";
}

INSTANTIATE_TEST_SUITE_P(Swaps, LinkKilledTest,
                         ::testing::Values(FileSystemCase{"pull", FaultyStorage::FileSystem::NoRenameFlag, false},
                                           FileSystemCase{"reset", FaultyStorage::FileSystem::NoRenameFlag, true}),
                         [](const ::testing::TestParamInfo<FileSystemCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Swaps, FileSystemKindTest,
    ::testing::Values(FileSystemCase{"local_pull", FaultyStorage::FileSystem::Local, false},
                      FileSystemCase{"local_reset", FaultyStorage::FileSystem::Local, true},
                      FileSystemCase{"no_rename_flag_pull", FaultyStorage::FileSystem::NoRenameFlag, false},
                      FileSystemCase{"no_rename_flag_reset", FaultyStorage::FileSystem::NoRenameFlag, true},
                      FileSystemCase{"no_hard_links_pull", FaultyStorage::FileSystem::NoHardLinks, false},
                      FileSystemCase{"no_hard_links_reset", FaultyStorage::FileSystem::NoHardLinks, true}),
    [](const ::testing::TestParamInfo<FileSystemCase>& info) { return info.param.name; });

// Two program windows on one home (two programs on one data root, each with its own package
// locks). While one window's PULL stages its copies, the other commits and pushes, or a commit in
// the other window straddles the pull: whichever writes data.json second finds the package's entry
// changed since it began and fails with "the package changed while the <flow> was running", so
// neither erases the other's work, and the folder and data.json agree.
class TwoWindowsTest : public StoppedBase {
 protected:
  // Holds a window's flow before its first call that `at` picks, until `release`.
  struct Hold {
    std::function<bool(storage::Op, const fs::path&)> at;
    std::promise<void> reached_promise;
    std::future<void> reached = reached_promise.get_future();
    std::shared_future<void> released;
    std::promise<void> release_promise;
    std::atomic<bool> done{false};
    explicit Hold(std::function<bool(storage::Op, const fs::path&)> pick) : at(std::move(pick)) {
      released = release_promise.get_future().share();
    }
    void arm(FaultyStorage& storage) {
      storage.on_call([this](storage::Op op, const fs::path& path) {
        if (done || !at(op, path) || done.exchange(true)) return;
        reached_promise.set_value();
        // Bounded, so that a test whose other side never comes fails instead of hanging.
        (void)released.wait_for(std::chrono::seconds(60));
      });
    }
    // Whether the flow got to its hold within a minute.
    bool held() { return reached.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
    void release() { release_promise.set_value(); }
  };

  void SetUpPackage(const std::string& name) { (void)set_up_behind(stage_, w_, "team/two-windows-" + name, false, revisions_); }
  fs::path working() const { return stage_.live / "home" / w_.ns.prefix / w_.ns.name; }
  json args() const { return {{"namespace", w_.ns.to_string()}}; }
  Reply commit(CommandHarness& h) {
    return call_on(h, "package_commit", {{"namespace", w_.ns.to_string()}, {"message", "window two"}, {"metadata", ""}});
  }

  Stage stage_{"zelto-two-windows-"};
  World w_;
  std::map<std::string, Files> revisions_;
};

TEST_F(TwoWindowsTest, ACommitAndPushInTheOtherWindowWhileAPullStagesFailThePullAndStay) {
  SetUpPackage("commit-push");
  if (HasFatalFailure()) return;
  auto one_disk = std::make_shared<FaultyStorage>();
  const auto a_names = FaultyStorage::file(working() / "a.txt");
  Hold staging([&](storage::Op op, const fs::path& p) { return op == storage::Op::CreateFile && a_names(p); });
  staging.arm(*one_disk);
  CommandHarness one(CommandHarness::At{stage_.live}, one_disk);
  CommandHarness two(CommandHarness::At{stage_.live});

  Reply pulled;
  std::thread pull([&] { pulled = call_on(one, "package_pull", args()); });
  ASSERT_TRUE(staging.held()) << "the pull did not stage";
  testing::write_text(working() / "b.txt", "b one, and mine\n");
  ASSERT_TRUE(succeeded(commit(two)));
  const Reply pushed = call_on(two, "package_push", args());
  ASSERT_TRUE(succeeded(pushed)) << pushed.text;
  const json after_push = json::parse(two.data_json())["packages"][w_.ns.to_string()];
  staging.release();
  pull.join();

  EXPECT_NE(pulled.text.find("the package changed while the pull was running"), std::string::npos) << pulled.text;
  const json entry = json::parse(two.data_json())["packages"][w_.ns.to_string()];
  EXPECT_EQ(entry, after_push) << "the pull wrote over the other window's push";
  EXPECT_TRUE(entry["commit"].is_null());
  EXPECT_EQ(visible_files(working()),
            (Files{{"a.txt", "a one"}, {"b.txt", "b one, and mine\n"}, {"sub/c.txt", "c one"}}));
  EXPECT_EQ(page_changes(two, w_), Changes{});
  expect_nothing_left(two, w_, false);
}

TEST_F(TwoWindowsTest, ACommitThatStraddlesAPullInTheOtherWindowFailsAndTheEditStaysModified) {
  SetUpPackage("straddle");
  if (HasFatalFailure()) return;
  auto one_disk = std::make_shared<FaultyStorage>();
  auto two_disk = std::make_shared<FaultyStorage>();
  const auto a_names = FaultyStorage::file(working() / "a.txt");
  Hold staging([&](storage::Op op, const fs::path& p) { return op == storage::Op::CreateFile && a_names(p); });
  staging.arm(*one_disk);
  // The commit has read data.json and hashed the folder; it holds before it stores its manifest.
  const auto data_root = FaultyStorage::under(stage_.live / "data" / ".zelto");
  Hold storing([&](storage::Op op, const fs::path& p) { return op == storage::Op::CreateFile && data_root(p); });
  storing.arm(*two_disk);
  CommandHarness one(CommandHarness::At{stage_.live}, one_disk);
  CommandHarness two(CommandHarness::At{stage_.live}, two_disk);

  Reply pulled, committed;
  std::thread pull([&] { pulled = call_on(one, "package_pull", args()); });
  ASSERT_TRUE(staging.held()) << "the pull did not stage";
  testing::write_text(working() / "b.txt", "b one, and mine\n");
  std::thread commit_thread([&] { committed = commit(two); });
  if (!storing.held()) {
    staging.release();
    pull.join();
    commit_thread.join();
    FAIL() << "the commit did not store its manifest: " << committed.text;
  }
  staging.release();
  pull.join();
  ASSERT_TRUE(succeeded(pulled)) << pulled.text;
  storing.release();
  commit_thread.join();

  EXPECT_NE(committed.text.find("the package changed while the commit was running"), std::string::npos)
      << committed.text;
  const json entry = json::parse(one.data_json())["packages"][w_.ns.to_string()];
  EXPECT_EQ(entry["remote"]["hash"], w_.second);
  EXPECT_TRUE(entry["commit"].is_null());
  EXPECT_EQ(visible_files(working()),
            (Files{{"a.txt", "a two"}, {"b.txt", "b one, and mine\n"}, {"sub/c.txt", "c one"}}));
  EXPECT_EQ(page_changes(one, w_), (Changes{{"b.txt", "modified"}}));
  expect_nothing_left(one, w_, false);
}

// PUSH and CERTIFY LATEST when, once the bucket has the change, another window (a second program on
// the data root) changes the package before this one writes data.json, or that write is not made
// durable. The change is on the server, so the notice is a success: data.json takes it on top of
// what the other window did where both can stand (a commit on top of the pushed one, downloaded
// files, a reset to the revision certified), else keeps the other window's entry (or the removal)
// and the notice says what to do. data.json then agrees with the bucket, and the page, as REFRESH
// loads it, offers what follows.
enum class Meanwhile { Commit, Download, CommitAndPush, Reset, Uninstall, FlushFails };
enum class Recorded { OnTop, Theirs, Removed };

struct SyncMeanwhileCase {
  std::string name;
  bool certify = false;       // CERTIFY LATEST (from the merge page), else PUSH
  bool theirs_first = false;  // another client's revision became latest before the button (REFRESH saw it)
  Meanwhile meanwhile = Meanwhile::Commit;
  Recorded recorded = Recorded::OnTop;
  std::string note;   // what the notice says after its success sentence ("" for nothing)
  std::string shown;  // the package page after REFRESH: "up to date" or the status block's button
};
void PrintTo(const SyncMeanwhileCase& c, std::ostream* os) { *os << c.name; }

class SyncMeanwhileTest : public TwoWindowsTest, public ::testing::WithParamInterface<SyncMeanwhileCase> {
 protected:
  bool in_bucket(const std::string& key) {
    auto r = moto().peer(json::array({{{"op", "get_object"}, {"bucket", w_.bucket}, {"key", key}}}))[0];
    return r.contains("body_b64");
  }
  // What the package page offers, as REFRESH loads it.
  std::string shown(CommandHarness& h) {
    Reply r = call_on(h, "load_page", {{"location", package_location("installed-package.html", w_.ns)}});
    HtmlDoc doc(r.text);
    EXPECT_TRUE(doc.root().first("div", "zel-page-installed-package")) << r.text;
    const auto status = doc.root().first("div", "zel-status");
    if (!status) return "up to date";
    if (status->first("button", "js-packages-push")) return "PUSH";
    if (status->first("button", "js-packages-pull")) return "PULL";
    const auto link = status->first("a");
    return link && link->attr("href") == "merge.html#namespace=" + w_.ns.to_string() ? "MERGE" : "?";
  }
};

TEST_P(SyncMeanwhileTest, AChangeOnTheServerIsASuccessAndDataJsonAgreesWithTheBucket) {
  const SyncMeanwhileCase& c = GetParam();
  set_up(stage_, w_, "team/sync-" + c.name, [&](CommandHarness& prep) {
    install_on(prep, w_, {"a.txt", "b.txt"});  // sub/c.txt stays in the bucket only
    testing::write_text(working() / "a.txt", "a mine");
    commit_on(prep, w_);
    if (!c.theirs_first || HasFatalFailure()) return;
    w_.second = seed(w_.bucket, w_.ns, kChangesA, true, "theirs");
    (void)page_changes(prep, w_);
  });
  if (HasFatalFailure()) return;
  const std::string ns = w_.ns.to_string();
  const json began = json::parse(testing::read_text(stage_.live / "data" / ".zelto" / "data.json"))["packages"][ns];
  // What the flow makes the bucket hold: the commit pushed, or the installed revision as latest.
  const std::string made = c.certify ? w_.first : began["commit"]["hash"].get<std::string>();

  auto one_disk = std::make_shared<FaultyStorage>();
  CommandHarness one(CommandHarness::At{stage_.live}, one_disk);
  const fs::path data_json = one.lineage_file();
  Hold writing([lock = fs::path(data_json) += ".lock"](storage::Op op, const fs::path& p) {
    return op == storage::Op::LockFile && p == lock;
  });
  writing.arm(*one_disk);
  // The other program: its own spelling of the data root gives it a lineage lock of its own in this
  // process, as a second process has, so only the file lock on the disk is shared.
  const fs::path same_root = stage_.dir / "same-root";
  fs::create_directory_symlink(stage_.live, same_root);
  CommandHarness two(CommandHarness::At{same_root});

  Reply answer;
  std::thread flow([&] { answer = call_on(one, c.certify ? "certify_latest" : "package_push", args()); });
  if (!writing.held()) {
    writing.done = true;
    flow.join();
    FAIL() << "the flow did not come to its write of data.json: " << answer.text;
  }
  if (c.certify) {
    EXPECT_EQ(latest_of(w_), made) << "the bucket was to have the change before data.json is written";
  } else {
    EXPECT_TRUE(in_bucket(".zelto/packages/" + made)) << "the bucket was to have the change before data.json is written";
  }
  std::optional<Reply> theirs;  // the other window's answer
  switch (c.meanwhile) {
    case Meanwhile::Commit:
      testing::write_text(working() / "b.txt", "b one, and mine\n");
      theirs = commit(two);
      break;
    case Meanwhile::Download:
      theirs = call_on(two, "package_install_paths",
                       {{"uri", package_uri(w_.bucket, w_.ns, w_.first).to_string()}, {"paths", {"sub/c.txt"}}});
      break;
    case Meanwhile::CommitAndPush:
      testing::write_text(working() / "b.txt", "b one, and mine\n");
      theirs = commit(two);
      if (succeeded(*theirs)) theirs = call_on(two, "package_push", args());
      break;
    case Meanwhile::Reset: theirs = call_on(two, "reset_local", args()); break;
    case Meanwhile::Uninstall: theirs = call_on(two, "package_uninstall", args()); break;
    case Meanwhile::FlushFails:
      one_disk->fail_nth(storage::Op::SyncDir, 1, [folder = data_json.parent_path()](const fs::path& f) { return f == folder; });
      break;
  }
  const json entry_then = json::parse(testing::read_text(data_json))["packages"].value(ns, json());
  writing.release();
  flow.join();
  one_disk->clear_faults();
  if (theirs) {
    ASSERT_TRUE(succeeded(*theirs)) << "the other window: " << theirs->text;
  }

  // A success, with what data.json keeps told after it.
  const std::string success = c.certify ? "Successfully certified the remote revision of " + ns + " as latest"
                                        : "Package pushed successfully, " + ns;
  EXPECT_TRUE(succeeded(answer)) << answer.text;
  if (c.note.empty()) {
    EXPECT_EQ(answer.text, testing::success_fragment(success));
  } else {
    EXPECT_NE(answer.text.find(success + ". "), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find(c.note), std::string::npos) << answer.text;
  }

  const json packages = json::parse(testing::read_text(data_json))["packages"];
  if (c.recorded == Recorded::Removed) {
    EXPECT_FALSE(packages.contains(ns)) << "the package uninstalled meanwhile is back";
    return;
  }
  ASSERT_TRUE(packages.contains(ns));
  const json entry = packages[ns];
  if (c.recorded == Recorded::Theirs) {
    EXPECT_EQ(entry, entry_then) << "the other window's entry was written over";
  } else {
    // The flow's revision, with the base and latest that the bucket has.
    EXPECT_EQ(latest_of(w_), made);
    EXPECT_EQ(entry["remote"]["hash"], made);
    EXPECT_EQ(entry["base_hash"], made);
    EXPECT_EQ(entry["latest_hash"], made);
    // What the other window did beside it is kept.
    EXPECT_EQ(entry["paths"], entry_then["paths"]);
    if (c.meanwhile == Meanwhile::Commit) {
      EXPECT_EQ(entry["commit"], entry_then["commit"]) << "the other window's commit is lost";
      EXPECT_EQ(entry["commit"]["prev_hashes"][0], began["commit"]["hash"]);
    } else if (c.certify && c.meanwhile != Meanwhile::Reset) {
      EXPECT_EQ(entry["commit"], began["commit"]);
    } else {
      EXPECT_TRUE(entry["commit"].is_null()) << entry.dump();
    }
  }
  EXPECT_TRUE(in_bucket(".zelto/packages/" + entry["remote"]["hash"].get<std::string>()));

  // REFRESH: the state that follows, with data.json's latest the bucket's.
  EXPECT_EQ(shown(one), c.shown);
  EXPECT_EQ(json::parse(testing::read_text(data_json))["packages"][ns]["latest_hash"], latest_of(w_));
}

const std::string kKept = "so data.json keeps that change: press REFRESH, then PULL or MERGE as the page offers.";

INSTANTIATE_TEST_SUITE_P(
    TwoWindows, SyncMeanwhileTest,
    ::testing::Values(
        SyncMeanwhileCase{"push_commit", false, false, Meanwhile::Commit, Recorded::OnTop,
                          "Another window committed to team/sync-push_commit while the push ran; that commit is kept, "
                          "not pushed yet.",
                          "PUSH"},
        SyncMeanwhileCase{"push_download", false, false, Meanwhile::Download, Recorded::OnTop, "", "up to date"},
        SyncMeanwhileCase{"push_commit_and_push", false, false, Meanwhile::CommitAndPush, Recorded::Theirs,
                          "Another window changed team/sync-push_commit_and_push while the push ran, " + kKept, "MERGE"},
        SyncMeanwhileCase{"push_reset", false, true, Meanwhile::Reset, Recorded::Theirs,
                          "Another window changed team/sync-push_reset while the push ran, " + kKept, "up to date"},
        // The other window's reset took the revision that the push had just made latest.
        SyncMeanwhileCase{"push_reset_to_the_pushed", false, false, Meanwhile::Reset, Recorded::OnTop, "",
                          "up to date"},
        SyncMeanwhileCase{"push_uninstall", false, false, Meanwhile::Uninstall, Recorded::Removed,
                          "Another window removed team/sync-push_uninstall while the push ran, so it stays removed: "
                          "install it again to work on it.",
                          ""},
        SyncMeanwhileCase{"certify_commit", true, true, Meanwhile::Commit, Recorded::OnTop,
                          "Another window committed to team/sync-certify_commit while the certification ran; that "
                          "commit is kept, not pushed yet.",
                          "PUSH"},
        SyncMeanwhileCase{"certify_reset", true, true, Meanwhile::Reset, Recorded::OnTop, "", "up to date"},
        SyncMeanwhileCase{"certify_commit_and_push", true, true, Meanwhile::CommitAndPush, Recorded::Theirs,
                          "Another window changed team/sync-certify_commit_and_push while the certification ran, " +
                              kKept,
                          "up to date"},
        SyncMeanwhileCase{"certify_flush_fails", true, true, Meanwhile::FlushFails, Recorded::OnTop,
                          "The certification took effect, but data.json could not be flushed to disk: IO error: "
                          "Input/output error (os error 5).",
                          "PUSH"}),
    [](const ::testing::TestParamInfo<SyncMeanwhileCase>& info) { return info.param.name; });

// A step whose failure is reported after it took effect: the new file has its name, but flushing
// its folder fails. The swap acts on what is on disk. A reset whose record could not be flushed
// leaves no record behind, so nothing later finishes the reset it reported as failed; a pull whose
// data.json is in place has taken effect: its files are the revision's and the notice says what
// failed. The page then shows each file as it is.
class FailedFlushTest : public StoppedBase, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedFlushTest, TheSwapActsOnWhatIsOnTheDisk) {
  const bool record = GetParam();  // the record's flush fails (a reset), else data.json's (a pull)
  Stage stage("zelto-failed-flush-");
  World w;
  std::map<std::string, Files> revisions;
  const Files& second = kChangesA;
  const fs::path working = set_up_behind(stage, w, record ? "team/flush-record" : "team/flush-data", record, revisions);
  if (HasFatalFailure()) return;
  const std::string data_before = testing::read_text(stage.live / "data" / ".zelto" / "data.json");
  const Files files_before = files_below(working);

  auto disk = std::make_shared<FaultyStorage>();
  CommandHarness run(CommandHarness::At{stage.live}, disk);
  const auto record_path = paths::pending_swap_path(run.root, w.ns);
  ASSERT_TRUE(record_path);
  const fs::path folder = record ? record_path->parent_path() : run.lineage_file().parent_path();
  // Armed once the swap has begun, so that earlier writes of the flow are not the ones failed.
  disk->on_call([&, armed = std::make_shared<bool>(false)](storage::Op op, const fs::path& p) {
    if (!*armed && op == storage::Op::Rename && p == *record_path) {
      *armed = true;
      disk->fail_nth(storage::Op::SyncDir, 1, [folder](const fs::path& f) { return f == folder; });
    }
  });
  const Reply r = call_on(run, record ? "reset_local" : "package_pull", {{"namespace", w.ns.to_string()}});
  EXPECT_FALSE(succeeded(r));
  EXPECT_NE(r.text.find("Input/output error"), std::string::npos) << r.text;
  disk->on_call({});
  disk->clear_faults();
  EXPECT_FALSE(has_swap_record(run, w)) << "a record stands that the next opening would finish";
  if (record) {
    EXPECT_EQ(testing::read_text(stage.live / "data" / ".zelto" / "data.json"), data_before);
    EXPECT_EQ(files_below(working), files_before);
  } else {
    EXPECT_NE(r.text.find("The pull took effect, but data.json could not be flushed to disk"), std::string::npos)
        << r.text;
    EXPECT_EQ(current_hash(run, w), w.second);
    EXPECT_EQ(visible_files(working), second);
  }
  const auto shown = page_states(run, w);
  EXPECT_EQ(shown, truth(run, w, revisions));
  // Nothing is modified that the user did not touch (a reset's own commit of a.txt stays).
  EXPECT_NE(shown.at("b.txt"), "modified");
  expect_nothing_left(run, w, false);
}

// A pull whose move of a.txt fails (permission) and whose record then cannot be removed once the
// files are back: the record stands, so the notice says that the next opening finishes the pull,
// and it does.
TEST_F(FailedFlushTest, AFailedPullWhoseRecordStaysSaysThatTheNextOpeningFinishesIt) {
  Stage stage("zelto-record-stays-");
  World w;
  std::map<std::string, Files> revisions;
  const fs::path working = set_up_behind(stage, w, "team/record-stays", false, revisions);
  if (HasFatalFailure()) return;
  auto disk = std::make_shared<FaultyStorage>();
  CommandHarness run(CommandHarness::At{stage.live}, disk);
  const fs::path record = *paths::pending_swap_path(run.root, w.ns);
  disk->fail_nth(storage::Op::Rename, 1, [&](const fs::path& p) { return p == working / "a.txt"; }, Error::io_errno(EACCES));
  disk->fail_from(storage::Op::RemoveFile, 1, [&](const fs::path& p) { return p == record; });
  const Reply r = call_on(run, "package_pull", {{"namespace", w.ns.to_string()}});
  EXPECT_FALSE(succeeded(r));
  EXPECT_NE(r.text.find("Permission denied"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("could not be undone completely; it is finished when the package is next opened"),
            std::string::npos)
      << r.text;
  EXPECT_TRUE(fs::exists(record));
  EXPECT_EQ(testing::read_text(working / "a.txt"), "a one");
  disk->clear_faults();
  const auto shown = page_states(run, w);
  EXPECT_EQ(current_hash(run, w), w.second);
  EXPECT_EQ(visible_files(working), kChangesA);
  EXPECT_EQ(shown, truth(run, w, revisions));
  expect_nothing_left(run, w, false);
}

INSTANTIATE_TEST_SUITE_P(Swaps, FailedFlushTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "record" : "data_json"; });

// A swap record is trusted only in the package's own working folder: one that names another folder
// (a data root copied from another machine, or a damaged record) is dropped at the next opening
// without renaming or removing any file, in that folder or in the package's.
class RecordElsewhereTest : public StoppedBase {};

TEST_F(RecordElsewhereTest, ARecordThatNamesAnotherFolderIsDroppedWithoutTouchingAnyFile) {
  Stage stage("zelto-record-elsewhere-");
  World w;
  std::map<std::string, Files> revisions;
  const fs::path working = set_up_behind(stage, w, "team/record-elsewhere", false, revisions);
  if (HasFatalFailure()) return;
  const Files files_before = files_below(working);
  // The pull stopped with its record written and nothing moved.
  Calls calls;
  {
    auto counting = std::make_shared<FaultyStorage>();
    CommandHarness run(CommandHarness::At{stage.live}, counting);
    ASSERT_TRUE(succeeded(call_on(run, "package_pull", {{"namespace", w.ns.to_string()}})));
    calls = counting->calls();
  }
  const auto at = nth_on(calls, storage::Op::Rename, 1, working / "a.txt");
  ASSERT_TRUE(at);
  int change = 0;
  for (std::size_t i = 0; i <= *at; ++i) change += FaultyStorage::changes_disk(calls[i].op);
  StoppedBase::restore(stage, w);
  fs::path record;
  {
    auto dying = std::make_shared<FaultyStorage>();
    dying->die_at_change(change);
    CommandHarness run(CommandHarness::At{stage.live}, dying);
    (void)call_on(run, "package_pull", {{"namespace", w.ns.to_string()}});
    record = *paths::pending_swap_path(run.root, w.ns);
  }
  ASSERT_TRUE(fs::exists(record));

  // The record now names another folder, which holds files of the names it gives.
  json swap = json::parse(testing::read_text(record));
  const fs::path elsewhere = stage.dir / "elsewhere";
  fs::create_directories(elsewhere);
  for (const auto& file : swap["files"]) {
    for (const char* name : {"staged", "aside"}) {
      if (file[name].is_string()) testing::write_text(elsewhere / file[name].get<std::string>(), "not the swap's\n");
    }
  }
  testing::write_text(elsewhere / "b.txt", "another b\n");
  swap["working_folder"] = elsewhere.string();
  testing::write_text(record, swap.dump(2));
  // So does the note of the copies that the stopped pull made.
  std::vector<std::string> noted;
  const fs::path notes = record.parent_path() / "temporaries";
  for (const auto& entry : fs::directory_iterator(notes)) {
    json note = json::parse(testing::read_text(entry.path()));
    for (const auto& name : note["files"]) {
      noted.push_back(name.get<std::string>());
      testing::write_text(elsewhere / name.get<std::string>(), "not the pull's\n");
    }
    note["working_folder"] = elsewhere.string();
    testing::write_text(entry.path(), note.dump());
  }
  ASSERT_FALSE(noted.empty());
  const Files elsewhere_before = files_below(elsewhere);

  CommandHarness again(CommandHarness::At{stage.live});
  const auto shown = page_states(again, w);
  EXPECT_FALSE(fs::exists(record)) << "the record was not dropped";
  EXPECT_TRUE(fs::is_empty(notes)) << "the note was not dropped";
  EXPECT_EQ(files_below(elsewhere), elsewhere_before) << "a file of the other folder was touched";
  EXPECT_EQ(visible_files(working), files_before);
  EXPECT_EQ(current_hash(again, w), w.first);
  // The copies that no trusted note names any more are files like any other.
  auto expected = truth(again, w, revisions);
  for (const std::string& name : noted) {
    if (fs::exists(working / name)) expected[name] = "added";
  }
  EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace zelto::desk::pages::test
