// Every flow stopped at each step that changes the disk, as a process killed right there leaves it
// (FaultyStorage::die_at_change: that step and every later one fail), then the program opened anew
// on the same folders. Its package page shows no half-done file as the user's change (no
// half-copied file as new, no half-swapped one as modified or deleted), and the same action tried
// again ends exactly where an uninterrupted run ends, with no temporary file left behind.
#include <algorithm>
#include <climits>
#include <functional>
#include <set>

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

struct World {
  std::string bucket;
  Namespace ns;
  std::string first;   // the revision installed
  std::string second;  // another client's, when the scenario has one
};

struct Scenario {
  std::string name;
  // Brings the package to the state before the flow, through the program on the real disk.
  std::function<void(class StoppedFlowTest&, CommandHarness&, World&)> prepare;
  // The flow as the page asks for it; true when it answered a success.
  std::function<bool(class StoppedFlowTest&, CommandHarness&, const World&)> flow;
  // The changes that the package page shows before the flow.
  Changes before;
  bool installed_before = true;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class StoppedFlowTest : public PagesTest, public ::testing::WithParamInterface<Scenario> {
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
};

TEST_P(StoppedFlowTest, EveryStopLeavesNoHalfDoneWorkAndTheSameActionFinishes) {
  const Scenario& s = GetParam();
  zelto::testing::TempDir dir("zelto-stopped-");
  const fs::path live = dir / "live";
  const fs::path before = dir / "before";
  World w;
  w.bucket = make_bucket();
  w.ns = ns_of("team/" + s.name);
  w.first = seed(w.bucket, w.ns, {{"a.txt", "a one"}, {"b.txt", "b one"}, {"sub/c.txt", "c one"}});
  {
    CommandHarness prep(CommandHarness::At{live});
    ASSERT_TRUE(lineage::set_home(storage, lineage::DomainLineageIo{prep.lineage_file()}, prep.home));
    s.prepare(*this, prep, w);
    if (HasFatalFailure()) return;
  }
  copy_tree(live, before);
  // The state before the flow: these files, and `latest` where the bucket had it.
  const std::string latest_before = latest_of(w);
  auto restore = [&] {
    copy_tree(before, live);
    put_object(w.bucket, ".zelto/named_packages/" + w.ns.to_string() + "/latest", latest_before);
  };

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
    // The program, started again on what the stopped one left.
    CommandHarness again(CommandHarness::At{live});
    auto domain = lineage::read_domain_lineage(storage, lineage::DomainLineageIo{again.lineage_file()});
    ASSERT_TRUE(domain) << domain.error().message();
    if (domain->packages.contains(w.ns)) {
      const Changes shown = page_changes(again, w);
      EXPECT_TRUE(shown == s.before || shown == after) << "the page shows " << json(shown).dump();
    } else {
      EXPECT_FALSE(s.installed_before) << "the package is gone";
    }
    ASSERT_TRUE(s.flow(*this, again, w)) << "the same action tried again fails";
    EXPECT_EQ(outcome(again, w), expected);
    EXPECT_EQ(page_changes(again, w), after);
    EXPECT_EQ(temporaries_in(again.home), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(again.root / ".zelto" / "objects"), std::vector<std::string>{});
    auto record = paths::pending_swap_path(again.root, w.ns);
    ASSERT_TRUE(record);
    EXPECT_FALSE(fs::exists(*record)) << "a swap record is left";
    if (HasFailure()) break;  // one stop's story is enough to read
  }
}

const std::vector<std::string> kAll = {"a.txt", "b.txt", "sub/c.txt"};

INSTANTIATE_TEST_SUITE_P(
    Flows, StoppedFlowTest,
    ::testing::Values(
        // A deep link with a path: the package is installed and the file downloaded and opened.
        Scenario{"install",
                 [](StoppedFlowTest&, CommandHarness&, World&) {},
                 [](StoppedFlowTest&, CommandHarness& h, const World& w) {
                   Reply r = StoppedFlowTest::call_on(
                       h, "load_page", {{"location", deep_link(StoppedFlowTest::package_uri(w.bucket, w.ns, w.first, "a.txt"))}});
                   return r.ok && HtmlDoc(r.text).root().first("div", "zel-page-installed-package").has_value() &&
                          fs::exists(h.home / w.ns.prefix / w.ns.name / "a.txt");
                 },
                 {},
                 false},
        // DOWNLOAD of two remote files from the package page.
        Scenario{"paths",
                 [](StoppedFlowTest& t, CommandHarness& h, World& w) { t.install_on(h, w, {"a.txt"}); },
                 [](StoppedFlowTest&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(StoppedFlowTest::call_on(
                       h, "package_install_paths",
                       {{"uri", StoppedFlowTest::package_uri(w.bucket, w.ns, w.first).to_string()},
                        {"paths", {"b.txt", "sub/c.txt"}}}));
                 },
                 {},
                 true},
        // COMMIT of an edited and a new file.
        Scenario{"commit",
                 [](StoppedFlowTest& t, CommandHarness& h, World& w) {
                   t.install_on(h, w, kAll);
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "a.txt", "a mine");
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "n.txt", "new of mine");
                 },
                 [](StoppedFlowTest&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(StoppedFlowTest::call_on(
                       h, "package_commit", {{"namespace", w.ns.to_string()}, {"message", "mine"}, {"metadata", ""}}));
                 },
                 {{"a.txt", "modified"}, {"n.txt", "added"}},
                 true},
        // PUSH of a local commit whose base is still `latest`, so the push certifies it.
        Scenario{"push",
                 [](StoppedFlowTest& t, CommandHarness& h, World& w) {
                   t.install_on(h, w, kAll);
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "a.txt", "a mine");
                   t.commit_on(h, w);
                 },
                 [](StoppedFlowTest&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(
                       StoppedFlowTest::call_on(h, "package_push", {{"namespace", w.ns.to_string()}}));
                 },
                 {},
                 true},
        // PULL of another client's revision: a.txt changed, b.txt dropped, sub/c.txt the same.
        Scenario{"pull",
                 [](StoppedFlowTest& t, CommandHarness& h, World& w) {
                   t.install_on(h, w, kAll);
                   w.second = t.seed(w.bucket, w.ns, {{"a.txt", "a two"}, {"sub/c.txt", "c one"}, {"d.txt", "d"}},
                                     true, "theirs");
                   (void)t.page_changes(h, w);  // REFRESH: the page's status run records the new latest
                 },
                 [](StoppedFlowTest&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(
                       StoppedFlowTest::call_on(h, "package_pull", {{"namespace", w.ns.to_string()}}));
                 },
                 {},
                 true},
        // RESET LOCAL of a diverged package: a local commit, and another client's newer latest.
        Scenario{"reset",
                 [](StoppedFlowTest& t, CommandHarness& h, World& w) {
                   t.install_on(h, w, kAll);
                   testing::write_text(h.home / w.ns.prefix / w.ns.name / "a.txt", "a mine");
                   t.commit_on(h, w);
                   w.second = t.seed(w.bucket, w.ns, {{"a.txt", "a one"}, {"b.txt", "b two"}, {"sub/c.txt", "c one"}},
                                     true, "theirs");
                   (void)t.page_changes(h, w);
                 },
                 [](StoppedFlowTest&, CommandHarness& h, const World& w) {
                   return StoppedFlowTest::succeeded(
                       StoppedFlowTest::call_on(h, "reset_local", {{"namespace", w.ns.to_string()}}));
                 },
                 {},
                 true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace zelto::desk::pages::test

namespace zelto::desk::pages::test {
namespace {

// A push whose last step, the write of data.json, fails (a full disk) after `latest` has moved:
// tried again, it ends as an uninterrupted push does, up to date with the revision it pushed.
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
