// Pull, reset to latest and certify latest against the moto server, with the refusals, the moved
// `latest`, and the tag bodies that are not manifest hashes.
#include <gtest/gtest.h>

#include "faulty_storage.hpp"
#include "flow/browse.hpp"
#include "sync_fixture.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;

// Fixture for pull, reset, certify and browse against moto; most tests call SetUpMoved first,
// which fills ns_, bucket_, rev1_ and rev2_ for the rest of the test and leaves the installed
// package one revision behind the bucket's `latest`.
class PullResetTest : public SyncTest {
 protected:
  // Installs revision 1 of a package, then another client publishes revision 2 as `latest`.
  void SetUpMoved(const Namespace& ns) {
    ns_ = ns;
    bucket_ = make_bucket();
    // Revision 1 holds three files chosen so revision 2 covers each case: a.txt changes, same.txt
    // keeps its content and gone.txt is dropped; seed's JSON result gives the revision's top hash.
    rev1_ = seed(bucket_, ns, {{"a.txt", "a1"}, {"gone.txt", "dropped in 2"}, {"same.txt", "same"}})["top_hash"];
    auto remote = make_remote(ws_);
    // The install happens before revision 2 is seeded, so the working folder and lineage name
    // revision 1 while the bucket's `latest` will name revision 2.
    install(ws_, remote, revision(bucket_, ns, rev1_));
    rev2_ = seed(bucket_, ns, {{"a.txt", "a2"}, {"same.txt", "same"}, {"added.txt", "new in 2"}}, true, "two")["top_hash"];
  }
  // What the model does when it shows the package: records what `latest` names now.
  void refresh_latest() {
    auto lin = ws_.read(ns_);
    // Only latest_hash is replaced; base_hash keeps naming the installed revision, which makes the
    // lineage read as behind. A failed ASSERT here returns from this helper only, not from the
    // calling test.
    lin.latest_hash = latest_body(bucket_, ns_);
    ASSERT_TRUE(lineage::write_package_lineage(ws_.storage, ws_.package_io(ns_), lin));
  }

  Namespace ns_;
  std::string bucket_, rev1_, rev2_;
};

TEST_F(PullResetTest, PullMovesACleanBehindPackageToLatest) {
  SetUpMoved({"p", "pull"});
  // Without this the stored latest_hash still equals base_hash, the state the "up to date" refusal
  // case below builds, and the pull would be refused.
  refresh_latest();
  auto remote = make_remote(ws_);
  // Cleared so the log checks below see only this pull's lines.
  logs_.clear();
  auto out = do_pull(ws_, remote, ns_);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->remote.hash, rev2_);
  EXPECT_EQ(out->base_hash, rev2_);
  EXPECT_EQ(out->latest_hash, rev2_);
  EXPECT_EQ(out->upstream_state(), lineage::UpstreamState::UpToDate);
  // The files of the paths that were installed, as revision 2 has them; the dropped one is gone.
  EXPECT_EQ(tree_files(ws_.working(ns_)), (Files{{"a.txt", "a2"}, {"same.txt", "same"}}));
  // a.txt and same.txt: the two installed paths that revision 2 still has. added.txt was never
  // installed, so the pull does not add it.
  EXPECT_EQ(out->paths.size(), 2u);
  EXPECT_TRUE(fs::exists(*paths::installed_manifest_path(ws_.root, ns_, rev2_)));
  EXPECT_TRUE(logs_.contains(Level::Warn, kPullTarget, "❌ Path no longer exists in manifest: gone.txt"));
  EXPECT_TRUE(logs_.contains(Level::Info, kPullTarget, "⏳ Reinstalling 2 paths"));
  EXPECT_TRUE(logs_.contains(Level::Info, kPullTarget, "✔️ Successfully pulled and updated package"));
  // An empty change list shows the files on disk match the newly installed manifest.
  auto st = run_status(ws_, ns_);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->changes.empty());
}

// A pull whose objects the store holds already (another package of the data root has the same
// files) reads each object it copies once, as the copy is made and checked, downloads none, and
// leaves a file whose content stays as it was.
TEST_F(PullResetTest, PullReadsEachStoredObjectOnceAndLeavesAnUnchangedFileAlone) {
  SetUpMoved({"p", "once"});
  refresh_latest();
  auto remote = make_remote(ws_);
  // A second package with the same three files as revision 2; installing it puts their objects in
  // the shared store before the pull runs.
  const Namespace other{"p", "once-too"};
  const std::string copy = seed(bucket_, other, {{"a.txt", "a2"}, {"same.txt", "same"}, {"added.txt", "new in 2"}},
                                true, "the same files")["top_hash"];
  install(ws_, remote, revision(bucket_, other, copy));
  // install may fail through its own ASSERTs, which only leave install itself, so the test stops
  // here.
  ASSERT_FALSE(HasFatalFailure());
  const fs::path same = ws_.working(ns_) / "same.txt";
  // Kept to show same.txt is not rewritten by the pull.
  const auto same_before = fs::last_write_time(same);

  auto [folder, lin] = *lineage::read_package_lineage(ws_.storage, ws_.package_io(ns_));
  auto manifest = ws_.current_manifest(ns_);
  ASSERT_TRUE(manifest) << manifest.error().message();
  // status and pull are called directly rather than through do_pull so that a counting
  // FaultyStorage can be handed to pull; the pair status returns becomes pull's first two
  // arguments.
  auto checked = status(std::move(lin), ws_.storage, *manifest, folder);
  ASSERT_TRUE(checked) << checked.error().message();
  // Clears moto's recorded requests so the loop at the end sees only the pull's requests.
  moto().reset();
  zelto::testing::FaultyStorage counting;
  auto out = pull(std::move(checked->first), std::move(checked->second), folder, ns_, *manifest, ws_.root, counting,
                  remote, ws_.package_io(ns_));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(tree_files(ws_.working(ns_)), (Files{{"a.txt", "a2"}, {"same.txt", "same"}}));

  const auto rows = ws_.installed_manifest(ns_, rev2_);
  ASSERT_TRUE(rows) << rows.error().message();
  for (const char* name : {"a.txt", "same.txt"}) {
    SCOPED_TRACE(name);
    const auto row = rows->get_record(manifest::LogicalPath(name));
    ASSERT_TRUE(row);
    const auto object = paths::object_path(ws_.root, row->hash.digest());
    ASSERT_TRUE(object);
    EXPECT_EQ(counting.count(storage::Op::OpenFile, zelto::testing::FaultyStorage::file(*object)),
              std::string(name) == "a.txt" ? 1 : 0);
  }
  EXPECT_EQ(fs::last_write_time(same), same_before) << "a file the pull does not change was rewritten";
  for (const auto& r : library_requests()) {
    // No GET for a key under "p/" means no object of this package was downloaded.
    EXPECT_FALSE(r["method"] == "GET" && std::string(r["key"]).starts_with("p/")) << r.dump();
  }
}

TEST_F(PullResetTest, PullInstallsTheRevisionItResolvedWhenLatestMovedAgain) {
  SetUpMoved({"p", "again"});
  refresh_latest();  // the stored latest is revision 2
  // Seeded after refresh_latest, so the stored latest_hash (revision 2) is already out of date
  // when the pull starts.
  const std::string rev3 = seed(bucket_, ns_, {{"a.txt", "a3"}, {"same.txt", "same3"}}, true, "three")["top_hash"];
  auto remote = make_remote(ws_);
  auto out = do_pull(ws_, remote, ns_);
  ASSERT_TRUE(out) << out.error().message();
  // One revision throughout: lineage, installed manifest and files.
  EXPECT_EQ(out->remote.hash, rev3);
  EXPECT_EQ(out->base_hash, rev3);
  EXPECT_EQ(out->latest_hash, rev3);
  EXPECT_EQ(tree_files(ws_.working(ns_)), (Files{{"a.txt", "a3"}, {"same.txt", "same3"}}));
  auto installed = ws_.current_manifest(ns_);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(installed->contains_record("a.txt"));
  auto st = run_status(ws_, ns_);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->changes.empty());
}

TEST_F(PullResetTest, PullRefusalsComeInOrderAndTouchNothing) {
  SetUpMoved({"p", "refuse"});
  refresh_latest();
  auto remote = make_remote(ws_);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string line, text;
  };
  // Every case starts from this lineage; store writes whatever lineage a case builds.
  const lineage::PackageLineage clean = ws_.read(ns_);
  auto store = [&](lineage::PackageLineage l) {
    ASSERT_TRUE(lineage::write_package_lineage(ws_.storage, ws_.package_io(ns_), std::move(l)));
  };
  // The first case sets up both pending changes and a pending commit, yet expects the changes
  // message, so that check must run before the commit check.
  std::vector<Case> cases = {
      {"changes before commits",
       [&] {
         spit(ws_.working(ns_) / "a.txt", "edited");
         auto l = clean;
         l.commit = lineage::CommitState{SystemClock::instance().now(), rev1_, {}};
         store(l);
       },
       "❌ Found pending changes, cannot pull", "package has pending changes"},
      {"commit", [&] { auto l = clean; l.commit = lineage::CommitState{SystemClock::instance().now(), rev1_, {}}; store(l); },
       "❌ Found pending commits, cannot pull", "package has pending commits"},
      {"diverged", [&] { auto l = clean; l.base_hash = std::string(64, 'b'); store(l); },
       "❌ Package has diverged from remote", "package has diverged"},
      {"up to date", [&] { auto l = clean; l.latest_hash = l.base_hash; store(l); },
       "❌ Package is already up-to-date", "package is already up-to-date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put the lineage and a.txt back before each case so nothing arranged by the previous case
    // carries over.
    store(clean);
    spit(ws_.working(ns_) / "a.txt", "a1");
    c.arrange();
    const std::string before = ws_.data_json();
    const Files files = tree_files(ws_.working(ns_));
    // With moto's log cleared, the empty request list at the end shows that each refusal happens
    // before any bucket call.
    moto().reset();
    logs_.clear();
    auto out = do_pull(ws_, remote, ns_);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Package);
    // The error text is the package error prefix followed by the case's reason.
    EXPECT_EQ(out.error().message(), "General error regarding package: " + c.text);
    EXPECT_TRUE(logs_.contains(Level::Error, kPullTarget, c.line));
    EXPECT_EQ(ws_.data_json(), before);
    EXPECT_EQ(tree_files(ws_.working(ns_)), files);
    EXPECT_TRUE(library_requests().empty());
  }
}

TEST_F(PullResetTest, ResetDiscardsEditsKeepsNewFilesAndFollowsLatest) {
  // No refresh_latest: reset finds revision 2 itself even though the stored latest_hash still
  // names revision 1.
  SetUpMoved({"p", "reset"});
  spit(ws_.working(ns_) / "a.txt", "my edit");
  spit(ws_.working(ns_) / "mine.txt", "untracked");
  auto remote = make_remote(ws_);
  logs_.clear();
  auto out = do_reset(ws_, remote, ns_);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->remote.hash, rev2_);
  EXPECT_EQ(out->base_hash, rev2_);
  EXPECT_EQ(out->latest_hash, rev2_);
  // The edit to a.txt is overwritten with revision 2's content, gone.txt goes, and the untracked
  // mine.txt stays.
  EXPECT_EQ(tree_files(ws_.working(ns_)), (Files{{"a.txt", "a2"}, {"mine.txt", "untracked"}, {"same.txt", "same"}}));
  EXPECT_TRUE(logs_.contains(Level::Debug, kResetToLatestTarget, "ℹ️ Path no longer exists in manifest: gone.txt"));
  // Three paths, all of revision 1's (a.txt, gone.txt, same.txt), are uninstalled before revision
  // 2 is installed.
  EXPECT_TRUE(logs_.contains(Level::Debug, kResetToLatestTarget, "⏳ Uninstalling 3 paths"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kResetToLatestTarget, "✔️ Updated lineage to latest hash: " + rev2_));
  EXPECT_TRUE(logs_.contains(Level::Info, kResetToLatestTarget, "✔️ Successfully reset package to latest version"));

  // Again: already there, nothing touched.
  spit(ws_.working(ns_) / "a.txt", "edited again");
  logs_.clear();
  auto again = do_reset(ws_, remote, ns_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *out);
  EXPECT_EQ(slurp(ws_.working(ns_) / "a.txt"), "edited again");
  EXPECT_TRUE(logs_.contains(Level::Info, kResetToLatestTarget, "✔️ Package is already at latest version"));
}

// "Erase local commits": a pending commit goes, with its edits and its new files, and the files
// come back as latest has them; the commit's manifest and objects stay in the stores. That holds
// when `remote` already names latest too, where the reset would otherwise touch nothing.
TEST_F(PullResetTest, ResetErasesALocalCommitAndFollowsLatest) {
  struct Case {
    const char* name;
    bool latest_moved;  // another client published revision 2 after the install
  } cases[] = {{"diverged", true}, {"ahead of an unmoved latest", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate namespace per case keeps the two runs from sharing lineage or files.
    const Namespace ns{"p", std::string("erase-") + (c.latest_moved ? "moved" : "still")};
    ns_ = ns;
    bucket_ = make_bucket();
    rev1_ = seed(bucket_, ns, {{"a.txt", "a1"}, {"same.txt", "same"}})["top_hash"];
    auto remote = make_remote(ws_);
    install(ws_, remote, revision(bucket_, ns, rev1_));
    if (c.latest_moved) rev2_ = seed(bucket_, ns, {{"a.txt", "a2"}, {"same.txt", "same"}}, true, "two")["top_hash"];
    // The hash the reset must end on: revision 2 when one was published, otherwise revision 1.
    const std::string latest = c.latest_moved ? rev2_ : rev1_;

    spit(ws_.working(ns) / "a.txt", "committed");
    spit(ws_.working(ns) / "new.txt", "a committed new file");
    auto committed = do_commit(ws_, ns, "mine");
    ASSERT_TRUE(committed) << committed.error().message();
    ASSERT_TRUE(committed->commit);
    ASSERT_TRUE(committed->paths.contains(manifest::LogicalPath("new.txt")));
    // Written after the commit, so it stays untracked and the reset must keep it.
    spit(ws_.working(ns) / "mine.txt", "untracked");

    logs_.clear();
    auto out = do_reset(ws_, remote, ns);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_FALSE(out->commit.has_value());
    EXPECT_EQ(out->remote.hash, latest);
    EXPECT_EQ(out->base_hash, latest);
    EXPECT_EQ(out->latest_hash, latest);
    EXPECT_EQ(out->upstream_state(), lineage::UpstreamState::UpToDate);
    EXPECT_EQ(ws_.read(ns), *out);  // what data.json holds
    EXPECT_EQ(tree_files(ws_.working(ns)),
              (Files{{"a.txt", c.latest_moved ? "a2" : "a1"}, {"mine.txt", "untracked"}, {"same.txt", "same"}}));
    // a.txt and same.txt; new.txt existed only in the erased commit.
    EXPECT_EQ(out->paths.size(), 2u);
    EXPECT_TRUE(logs_.contains(Level::Debug, kResetToLatestTarget, "ℹ️ Path no longer exists in manifest: new.txt"));
    // Checked because, in the unmoved case, remote already names latest and the reset must still
    // replace the commit's files.
    EXPECT_FALSE(logs_.contains(Level::Info, kResetToLatestTarget, "✔️ Package is already at latest version"));

    // The commit's manifest and the new file's object stay where the commit put them.
    const auto commit_manifest = ws_.installed_manifest(ns, committed->commit->hash);
    ASSERT_TRUE(commit_manifest);
    EXPECT_TRUE(commit_manifest->contains_record(manifest::LogicalPath("new.txt")));
    bool object_kept = false;
    // Scans the object store's files for the new file's content, showing that its object was not
    // deleted.
    for (const auto& [name, content] : tree_files(ws_.root / ".zelto" / "objects")) {
      object_kept = object_kept || content == "a committed new file";
    }
    EXPECT_TRUE(object_kept);

    // Only the untracked file differs from latest, and nothing went to the bucket.
    auto st = run_status(ws_, ns);
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_EQ(st->changes.size(), 1u);
    EXPECT_EQ(st->changes.begin()->first.text(), "mine.txt");
    EXPECT_EQ(st->changes.begin()->second.kind, status::Change::Kind::Added);
    // The bucket's `latest` is unchanged, so nothing from the erased commit was published.
    EXPECT_EQ(latest_body(bucket_, ns), latest);
  }
}

TEST_F(PullResetTest, ATagBodyThatIsNotAHashFailsBeforeAnyFileIsTouched) {
  SetUpMoved({"p", "evil"});
  refresh_latest();
  const Files files = tree_files(ws_.working(ns_));
  const std::string before = ws_.data_json();
  // Each body fails the 64-lowercase-hex check: a relative path, 64 uppercase letters, and an
  // empty body.
  for (const std::string& body : std::vector<std::string>{"../../../../outside", std::string(64, 'A'), ""}) {
    SCOPED_TRACE(body);
    set_latest(bucket_, ns_, body);
    auto remote = make_remote(ws_);
    // Op 0 runs reset and op 1 runs pull against the same bad tag.
    for (int op = 0; op < 2; ++op) {
      auto out = op == 0 ? do_reset(ws_, remote, ns_) : do_pull(ws_, remote, ns_);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind(), ErrorKind::ManifestPath);
      EXPECT_NE(out.error().message().find("not a manifest hash (64 lowercase hexadecimal digits)"), std::string::npos)
          << out.error().message();
      EXPECT_EQ(tree_files(ws_.working(ns_)), files);
      EXPECT_EQ(ws_.data_json(), before);
    }
  }
  // The path-shaped body led to no file outside the workspace.
  EXPECT_FALSE(fs::exists(ws_.dir.path() / "outside"));
}

TEST_F(PullResetTest, CertifyMakesTheRemoteRevisionLatestEvenWithACommit) {
  SetUpMoved({"p", "cert"});
  spit(ws_.working(ns_) / "a.txt", "local");
  // Leaves a pending commit, which certify is expected to keep.
  ASSERT_TRUE(do_commit(ws_, ns_, "local"));
  auto remote = make_remote(ws_);
  logs_.clear();
  auto out = do_certify(ws_, remote, ns_);
  ASSERT_TRUE(out) << out.error().message();
  // Certify writes the installed base (revision 1) as `latest`, replacing revision 2, which
  // another client had published.
  EXPECT_EQ(latest_body(bucket_, ns_), rev1_);  // exactly the hash: no quotes, no line feed
  EXPECT_EQ(out->base_hash, rev1_);
  EXPECT_EQ(out->latest_hash, rev1_);
  EXPECT_TRUE(out->commit.has_value());
  const std::string shown = revision(bucket_, ns_, rev1_).display_short();
  EXPECT_TRUE(logs_.contains(Level::Info, kCertifyLatestTarget, "⏳ Certifying manifest " + shown + " as latest"));
  EXPECT_TRUE(logs_.contains(Level::Info, kCertifyLatestTarget,
                             "✔️ Successfully certified manifest " + shown + " as latest"));
}

TEST_F(PullResetTest, FailedCertifyReturnsTheErrorAndKeepsTheStoredHashes) {
  SetUpMoved({"p", "nocert"});
  const std::string before = ws_.data_json();
  // Only the PUT of this package's `latest` tag is refused, with a 403 AccessDenied reply.
  moto().add_fault({{"method", "PUT"}, {"bucket", bucket_}, {"key", ".zelto/named_packages/p/nocert/latest"},
                    {"action", "status"}, {"status", 403}, {"code", "AccessDenied"}, {"message", "no"}});
  auto remote = make_remote(ws_);
  auto out = do_certify(ws_, remote, ns_);
  // Cleared before any ASSERT can return early, so the fault never outlives this call.
  moto().reset();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ErrorKind::S3);
  EXPECT_EQ(ws_.data_json(), before);
  // `latest` still names revision 2 and data.json is unchanged, so the failed write left both
  // sides as they were.
  EXPECT_EQ(latest_body(bucket_, ns_), rev2_);
}

TEST_F(PullResetTest, BrowseConvertsJsonLinesAndRefusesAWrongTopHash) {
  bucket_ = make_bucket();
  const Namespace ns{"p", "jsonl"};
  auto seeded = seed(bucket_, ns, {{"x/y.txt", "why"}, {"a.txt", "a"}});
  const std::string hash = seeded["top_hash"];
  auto remote = make_remote(ws_);
  // Creates the bucket's manifest cache folders, where browse stores the manifest it reads.
  ASSERT_TRUE(paths::create_cache_dirs(ws_.storage, ws_.root, bucket_));
  auto table = browse(ws_.root, ws_.storage, remote, revision(bucket_, ns, hash));
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->size(), 2u);
  // "seed" is the message the first seed call gave the revision, since it was passed none.
  EXPECT_EQ(table->header().message(), "seed");
  EXPECT_TRUE(fs::exists(*paths::cached_manifest_path(ws_.root, bucket_, hash)));

  // A manifest stored under a hash that is not its own.
  const std::string wrong(64, 'c');
  // The explicit hash stores a manifest under a name that differs from its real top hash, which
  // seed returns in other["top_hash"].
  auto other = seed(bucket_, ns, {{"a.txt", "other"}}, false, "other", wrong);
  auto refused = browse(ws_.root, ws_.storage, remote, revision(bucket_, ns, wrong));
  ASSERT_FALSE(refused);
  // The message names both hashes: first the one asked for, then the one the manifest actually
  // has.
  EXPECT_EQ(refused.error().message(), "Manifest path error: Top hash mismatch: expected " + wrong + ", got " +
                                           other["top_hash"].get<std::string>());
  // A manifest refused for its hash is never written to the cache.
  EXPECT_FALSE(fs::exists(*paths::cached_manifest_path(ws_.root, bucket_, wrong)));
}

}  // namespace
}  // namespace zelto::flow::test
