// The files of a working folder that are named like the library's temporary files. Such a name
// proves nothing: a file of another program, or one synced from another machine, is the user's, and
// a page load shows it and leaves it. Only the copies that a flow noted before making them are the
// program's: a page load in a second window while the first window's PULL has staged its copies
// neither lists nor takes them, and the copies of a pull killed while staging are taken by the next
// opening of the package, and nothing else with them.
#include <condition_variable>
#include <mutex>
#include <set>

#include "api/installed_package.hpp"
#include "faulty_storage.hpp"
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;
using zelto::testing::FaultyStorage;

constexpr const char* kForeign = ".x.0123456789abcdef.tmp";

class WorkingTemporariesTest : public PagesTest {
 protected:
  // Every entry of the package page, as REFRESH loads it on `harness`, by name; "(status)" holds
  // the package's description.
  static std::map<std::string, std::string> page_on(CommandHarness& harness, const Namespace& ns) {
    Reply r = harness.call("load_page", json{{"location", package_location("installed-package.html", ns)}}.dump());
    EXPECT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    std::map<std::string, std::string> out;
    for (const auto& e : entries_of(doc.root())) out[e.name] = e.state;
    const auto description = doc.root().first("h2", "description");
    out["(status)"] = description ? description->text() : "up to date";
    return out;
  }
  // A package with a.txt and b.txt installed, behind another client's revision that changes both.
  Namespace behind(const std::string& name) {
    const Namespace ns = ns_of("team/" + name);
    const std::string bucket = make_bucket();
    const std::string first = seed(bucket, ns, {{"a.txt", "a one"}, {"b.txt", "b one"}});
    page(deep_link(package_uri(bucket, ns, first, "a.txt")));
    EXPECT_TRUE(call("package_install_paths", {{"uri", package_uri(bucket, ns, first).to_string()}, {"paths", {"b.txt"}}}).ok);
    seed(bucket, ns, kTheirs, true, "theirs");
    return ns;
  }
  std::set<std::string> temporaries_of(const Namespace& ns) {
    const auto found = temporaries_in(working(ns));
    return {found.begin(), found.end()};
  }

  const Files kTheirs = {{"a.txt", "a two"}, {"b.txt", "b two"}};
  const std::map<std::string, std::string> kBehind = {
      {"a.txt", "pristine"}, {"b.txt", "pristine"}, {"(status)", "Your commits are behind the remote"}};
};

TEST_F(WorkingTemporariesTest, AFileNamedLikeATemporaryFileIsTheUsersOnThePage) {
  set_home();
  const Namespace ns = behind("draft");
  const fs::path draft = working(ns) / "notes" / ".draft.0123456789abcdef.tmp";
  testing::write_text(draft, "a draft of mine");
  auto shown = page_on(h, ns);
  EXPECT_EQ(shown["notes/.draft.0123456789abcdef.tmp"], "added") << json(shown).dump();
  ASSERT_TRUE(fs::exists(draft)) << "a page load deleted a file the program did not make";
  EXPECT_EQ(testing::read_text(draft), "a draft of mine");
}

// Two windows of the program on one data root: the first one's PULL is held once it has staged
// its copies, right before it takes the swap lock; the second loads the package page meanwhile.
TEST_F(WorkingTemporariesTest, APageLoadInASecondWindowLeavesTheStagedCopiesOfAPull) {
  set_home();
  const Namespace ns = behind("windows");
  ASSERT_EQ(page_on(h, ns), kBehind);

  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false, released = false;
  auto held = std::make_shared<FaultyStorage>();
  CommandHarness first(CommandHarness::At{h.base}, held);
  const fs::path swap_lock = paths::swap_lock_path(first.root);
  held->on_call([&](storage::Op op, const fs::path& p) {
    if (op != storage::Op::LockFile || p != swap_lock) return;
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  testing::Inbox inbox;
  ASSERT_TRUE(first.start("package_pull", json{{"namespace", ns.to_string()}}.dump(), inbox));
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached; })) {
      lock.unlock();
      release();
      FAIL() << "the pull never reached the swap lock";
    }
  }

  const std::set<std::string> staged = temporaries_of(ns);
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(page_on(h, ns), kBehind) << "the second window lists the first one's copies";
  EXPECT_EQ(temporaries_of(ns), staged) << "the second window took the first one's copies";
  std::set<std::string> contents;
  for (const auto& file : staged) contents.insert(testing::read_text(file));
  EXPECT_EQ(contents, (std::set<std::string>{"a two", "b two"}));

  release();
  auto answer = inbox.wait();
  ASSERT_TRUE(answer);
  const Reply pulled = testing::reply_of(*answer);
  EXPECT_NE(pulled.text.find("js-success"), std::string::npos) << pulled.text;
  for (const auto& [name, content] : kTheirs) EXPECT_EQ(testing::read_text(working(ns) / name), content);
  EXPECT_EQ(temporaries_of(ns), std::set<std::string>{});
  EXPECT_EQ(page_on(h, ns), (std::map<std::string, std::string>{{"a.txt", "pristine"}, {"b.txt", "pristine"}, {"(status)", "up to date"}}));
}

// A PULL killed as it writes its second staged copy (the first is whole): the copies stay until the
// package is opened again, and a status run meanwhile lists neither; that opening takes them and
// leaves a file of another program named like them.
TEST_F(WorkingTemporariesTest, TheCopiesOfAPullKilledWhileStagingGoWithTheNextOpening) {
  set_home();
  const Namespace ns = behind("killed");
  ASSERT_EQ(page_on(h, ns), kBehind);

  auto dying = std::make_shared<FaultyStorage>();
  std::set<fs::path> written;  // the staged copies written into so far
  const fs::path folder = working(ns);
  dying->on_call([&, raw = dying.get()](storage::Op op, const fs::path& p) {
    if (op != storage::Op::Write || p.parent_path() != folder || !storage::is_temporary_name(p.filename().string())) return;
    if (written.insert(p).second && written.size() == 2) raw->die_at_change(1);  // killed right here
  });
  {
    CommandHarness run(CommandHarness::At{h.base}, dying);
    Reply r = run.call("package_pull", json{{"namespace", ns.to_string()}}.dump());
    EXPECT_EQ(r.text.find("js-success"), std::string::npos) << r.text;
  }
  ASSERT_TRUE(dying->dead()) << "the pull was not stopped at its second copy";
  // Meanwhile another program puts a file of such a name beside them.
  testing::write_text(folder / kForeign, "another program's");
  const std::map<std::string, std::string> with_foreign = {{"a.txt", "pristine"}, {"b.txt", "pristine"}, {kForeign, "added"}};
  const auto entries_on_page = [&] {
    auto out = page_on(h, ns);
    out.erase("(status)");
    return out;
  };
  std::set<std::string> left;
  for (const auto& file : written) left.insert(file.string());
  EXPECT_EQ(temporaries_of(ns), [&] {
    auto out = left;
    out.insert((folder / kForeign).string());
    return out;
  }());

  // A status run before the package is opened again lists what the user has, not the copies.
  {
    auto handle = [&] {
      auto guard = model.lock();
      return api::InstalledPackageHandle::create(guard.domain(), ns);
    }();
    ASSERT_TRUE(handle) << handle.error().message();
    auto st = model.get_package_status(*handle);
    ASSERT_TRUE(st) << st.error().text();
    std::vector<std::string> changed;
    for (const auto& [path, change] : st->changes) changed.push_back(path.text());
    EXPECT_EQ(changed, std::vector<std::string>{kForeign});
    EXPECT_EQ(temporaries_of(ns).size(), 3u) << "a status run removed files";
  }

  EXPECT_EQ(entries_on_page(), with_foreign);
  EXPECT_EQ(temporaries_of(ns), std::set<std::string>{(folder / kForeign).string()});
  EXPECT_EQ(testing::read_text(folder / kForeign), "another program's");
  EXPECT_EQ(temporaries_in(root / ".zelto" / "pending"), std::vector<std::string>{}) << "a dead note is left";
}

}  // namespace
}  // namespace zelto::desk::pages::test
