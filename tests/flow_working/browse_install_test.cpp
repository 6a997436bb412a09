// Browse and install package against moto, with packages seeded by boto3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "faulty_storage.hpp"
#include "fixture.hpp"
#include "flow/browse.hpp"
#include "flow/install_package.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;
// Log targets that the log assertions filter on; a line logged under any other target is invisible
// to logs_.contains and logs_.messages.
constexpr std::string_view kBrowse = "zelto_core::flow::browse";
constexpr std::string_view kInstall = "zelto_core::flow::install_package";

// An empty subclass so these tests get FlowTest's per-test bucket, data root, home folder and
// domain_ under their own suite name.
class BrowseTest : public FlowTest {};

// The first browse fetches the Parquet manifest and caches it. The second runs after the server's
// request record and the captured logs are cleared, so it must be answered from the cache alone.
TEST_F(BrowseTest, ParquetRoadCachesTheObjectAndAHitMakesNoRequest) {
  auto seeded = seed(kPkg, {{"a.csv", "1,2\n"}, {"sub/b.txt", "bee"}});
  auto table = domain_->browse(seeded.uri);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(*table, seeded.table);
  const auto cache = *paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash);
  // The peer op reports the sha256 of the object as the server holds it. Comparing that with a
  // hash of the cache file proves the cache keeps the downloaded bytes unchanged.
  const std::string remote = peer({{"op", "get_object"}, {"bucket", bucket_},
                                   {"key", uri::parquet_manifest_key(seeded.uri.hash)}})["sha256"];
  EXPECT_EQ(sha256_of(read_text(cache)).digest_hex(), remote);  // stored as fetched
  const std::string shortened = seeded.uri.display_short();
  EXPECT_TRUE(logs_.contains(Level::Info, kBrowse, "⏳ Caching remote manifest: " + shortened));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "🔍 Manifest does not exist in cache, fetching from remote"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse,
                             "⏳ Manifest " + shortened + " stored remotely in Parquet format. Fetching…"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "✔️ Manifest has written to " + cache.string()));

  // From here on, library_requests() and logs_ see only what the second browse did.
  moto().reset();
  logs_.clear();
  auto again = domain_->browse(seeded.uri);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, seeded.table);
  EXPECT_TRUE(library_requests().empty());
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "✔️ Manifest exists already in " + cache.string()));
  EXPECT_TRUE(logs_.contains(Level::Info, kBrowse, "✔️ Manifest " + shortened + " was written …"));
}

// Only a JSON Lines manifest is seeded, and a.txt has a chunked hash, so browse must take the JSON
// Lines road, convert it, recompute the top hash and cache the result.
TEST_F(BrowseTest, JsonLinesRoadConvertsAndChecksTheTopHash) {
  auto seeded = seed(kPkg, {{"z.txt", "zed"}, {"a.txt", "ay", true}}, /*parquet=*/false, /*jsonl=*/true);
  auto table = domain_->browse(seeded.uri);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(*table, seeded.table);
  EXPECT_TRUE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash)));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "✔️ Fetched JSONL manifest"));
  // The build's temporary folder is gone.
  for (const auto& e : std::filesystem::directory_iterator(root_.path())) EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u);
}

TEST_F(BrowseTest, JsonLinesWithAnotherTopHashFailsAndStaysUnderItsOwnHash) {
  auto seeded = seed(kPkg, {{"a.txt", "ay"}}, false, true);
  // The same manifest published under a name it does not have.
  const std::string wrong(64, 'b');
  // The requested hash is 64 lowercase hex characters, so it passes the name checks, and the
  // failure can only come from comparing the computed top hash with it.
  put(uri::jsonl_manifest_key(wrong), *manifest_io::write_jsonl_manifest(*manifest_io::JsonlManifest::from_table(seeded.table)));
  auto uri = seeded.uri;
  uri.hash = wrong;
  auto table = domain_->browse(uri);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind(), ErrorKind::ManifestPath);
  EXPECT_EQ(table.error().message(),
            "Manifest path error: Top hash mismatch: expected " + wrong + ", got " + seeded.uri.hash);
  // The failed browse leaves no cache entry under the requested hash. It does leave one under the
  // hash the content actually has, which the next check confirms.
  EXPECT_FALSE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, wrong)));
  EXPECT_TRUE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash)));
}

// Each value is malformed as a hash: it contains path separators, is upper case, or is three
// characters long. Each must fail as a PackageURI error before any request reaches the server.
TEST_F(BrowseTest, AHashThatIsNoFileNameIsRefusedBeforeAnyRequest) {
  for (const std::string& hash : {std::string("../../../etc/passwd"), std::string(64, 'A'), std::string("abc")}) {
    // Reset on every pass so the emptiness check covers only this hash's browse.
    moto().reset();
    auto table = domain_->browse(uri::ManifestUri{std::nullopt, bucket_, kPkg, hash});
    ASSERT_FALSE(table) << hash;
    EXPECT_EQ(table.error().kind(), ErrorKind::PackageURI) << table.error().message();
    EXPECT_TRUE(library_requests().empty()) << hash;
  }
}

// Two ways a Parquet download can go wrong: the body is cut off mid-transfer, or it arrives whole
// but is not a manifest. Neither may leave a cache entry. A later browse of the first URI must
// succeed once the fault is spent.
TEST_F(BrowseTest, AnInterruptedOrDamagedParquetDownloadLeavesNoCacheEntry) {
  auto seeded = seed(kPkg, {{"a.txt", "ay"}});
  const auto cache = *paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash);
  // "times" 1 limits the fault to a single GET of this key, so the healing browse below reaches a
  // server that answers normally.
  moto().add_fault({{"action", "drop_mid_body"}, {"method", "GET"}, {"key", uri::parquet_manifest_key(seeded.uri.hash)},
                    {"times", 1}});
  auto cut = domain_->browse(seeded.uri);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(std::filesystem::exists(cache));

  // Bytes that are not a manifest at all under a Parquet key.
  auto other = seed(Namespace{"team", "other"}, {{"b.txt", "bee"}});
  // The second package keeps a valid URI and hash, but its Parquet key now holds a short body that
  // cannot be read as a manifest.
  put(uri::parquet_manifest_key(other.uri.hash), "PAR1 truncated");
  auto damaged = domain_->browse(other.uri);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, other.uri.hash)));

  // The next browse fetches again and succeeds.
  auto healed = domain_->browse(seeded.uri);
  // Success here shows the earlier cut download left nothing behind that blocks or corrupts a
  // fresh fetch.
  ASSERT_TRUE(healed) << healed.error().message();
  EXPECT_TRUE(std::filesystem::exists(cache));
  // Nothing temporary was left beside the cache entries.
  for (const auto& e : std::filesystem::directory_iterator(cache.parent_path())) {
    // Checks every name in the cache folder after two failed downloads and one successful one.
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

// 64 'c' characters make a well-formed hash with nothing seeded under it, so both keys are
// missing. The error surfaced is the GetObject failure of the JSON Lines attempt, not the Parquet
// one.
TEST_F(BrowseTest, NeitherFormGivesTheJsonLinesGetFailure) {
  auto table = domain_->browse(uri::ManifestUri{std::nullopt, bucket_, kPkg, std::string(64, 'c')});
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind(), ErrorKind::S3);
  ASSERT_TRUE(table.error().s3_kind());
  EXPECT_EQ(table.error().s3_kind()->kind, S3ErrorKind::Kind::GetObject);
}

// Same fixture as BrowseTest, grouped under its own suite name.
class InstallPackageTest : public FlowTest {};

// The first revision is seeded untagged and the second tagged latest. Installing the first should
// therefore record base = first, latest = second, and an upstream state of Behind.
TEST_F(InstallPackageTest, RecordsThePackageWithTheRemoteLatest) {
  auto old = seed(kPkg, {{"a.txt", "one"}}, true, false, false, "first");
  auto latest = seed(kPkg, {{"a.txt", "two"}}, true, false, true, "second");
  auto handle = domain_->install_package(old.uri);
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ(handle->namespace_(), kPkg);

  auto entry = package_lineage(kPkg);
  EXPECT_EQ(entry.remote, old.uri);
  EXPECT_EQ(entry.base_hash, old.uri.hash);
  EXPECT_EQ(entry.latest_hash, latest.uri.hash);
  // A fresh install has no commit and no tracked paths yet.
  EXPECT_FALSE(entry.commit);
  EXPECT_TRUE(entry.paths.empty());
  EXPECT_EQ(entry.upstream_state(), lineage::UpstreamState::Behind);
  EXPECT_EQ(installed_manifest(kPkg, old.uri.hash), old.table);
  EXPECT_TRUE(std::filesystem::is_directory(working(kPkg)));
  auto read = handle->read_manifest();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, old.table);

  const std::string s = old.uri.display_short();
  // The whole message list of the install target is compared. This fixes the order of the steps
  // and rules out any extra line.
  EXPECT_EQ(logs_.messages(kInstall),
            (std::vector<std::string>{"⏳ Installing package: " + s, "⏳ Caching remote manifest",
                                      "⏳ Creating installed copy of manifest",
                                      "✔️ Manifest installed at: " +
                                          paths::installed_manifest_path(root_.path(), kPkg, old.uri.hash)->string(),
                                      "⏳ Resolving latest hash for this package handle",
                                      "✔️ Latest hash is " + latest.uri.hash, "✔️ Successfully installed package: " + s}));
}

// A second install of the same namespace, even at another revision, is refused. Both the unchanged
// data.json text and the missing installed copy of the other revision show nothing was written.
TEST_F(InstallPackageTest, ASecondInstallIsRefusedAndChangesNothing) {
  auto first = seed(kPkg, {{"a.txt", "one"}});
  ASSERT_TRUE(domain_->install_package(first.uri));
  // Snapshot of the data.json text, taken before the refused install.
  const std::string before = read_text(paths::lineage_file(root_.path()));
  auto other = seed(kPkg, {{"a.txt", "other"}});
  auto again = domain_->install_package(other.uri);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "The package team/data is already installed");
  EXPECT_EQ(read_text(paths::lineage_file(root_.path())), before);
  EXPECT_FALSE(std::filesystem::exists(*paths::installed_manifest_path(root_.path(), kPkg, other.uri.hash)));
  EXPECT_TRUE(logs_.contains(Level::Debug, kInstall, "❌ Package already installed: team/data"));
}

// With no latest tag, the latest-hash lookup fails with an S3 error. By then the manifest is
// already cached and the installed copy made: those files remain, but no lineage entry is
// recorded.
TEST_F(InstallPackageTest, WithoutALatestTagNothingIsRecordedButTheManifestsStay) {
  auto seeded = seed(kPkg, {{"a.txt", "one"}}, true, false, /*tag_latest=*/false);
  auto handle = domain_->install_package(seeded.uri);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind(), ErrorKind::S3);
  EXPECT_TRUE(read_lineage().packages.empty());
  EXPECT_TRUE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash)));
  EXPECT_TRUE(std::filesystem::exists(*paths::installed_manifest_path(root_.path(), kPkg, seeded.uri.hash)));
}

TEST_F(InstallPackageTest, WithoutDataJsonItFailsWithLineageMissing) {
  // Without data.json the install fails as LineageMissing instead of creating the file.
  std::filesystem::remove(paths::lineage_file(root_.path()));
  auto seeded = seed(kPkg, {{"a.txt", "one"}});
  auto handle = domain_->install_package(seeded.uri);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind(), ErrorKind::LineageMissing);
}

// Working folders follow the namespace path under home, so a/b/c would sit inside a/b. Nesting is
// refused in both directions. a/bc shares only a text prefix with a/b and must still install, so
// the check works on path components, not on strings.
TEST_F(InstallPackageTest, AWorkingFolderInsideOrAroundAnotherPackageIsRefused) {
  auto outer = seed(Namespace{"a", "b"}, {{"x.txt", "x"}});
  ASSERT_TRUE(domain_->install_package(outer.uri));
  auto inner = seed(Namespace{"a", "b/c"}, {{"y.txt", "y"}});
  auto refused = domain_->install_package(inner.uri);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Package);
  EXPECT_EQ(refused.error().message(), "General error regarding package: the working folder of a/b/c would lie inside "
                                       "the working folder of the installed package a/b");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "a" / "b" / "c"));  // nothing made inside a/b
  EXPECT_EQ(read_lineage().packages.size(), 1u);

  // And the other way round: a/b installed after a/b/c.
  ASSERT_TRUE(domain_->uninstall_package(Namespace{"a", "b"}));
  // Once a/b is uninstalled, a/b/c installs, and then a/b is refused because its folder would
  // contain a/b/c.
  ASSERT_TRUE(domain_->install_package(inner.uri));
  auto around = domain_->install_package(outer.uri);
  ASSERT_FALSE(around);
  // Only the distinctive part of the message is matched here.
  EXPECT_NE(around.error().message().find("would contain the working folder of the installed package a/b/c"),
            std::string::npos);
  // Siblings that only share a text prefix are fine.
  auto sibling = seed(Namespace{"a", "bc"}, {{"z.txt", "z"}});
  // Succeeds even though "a/bc" starts with the text "a/b".
  EXPECT_TRUE(domain_->install_package(sibling.uri));
}

// An install makes its requests without data.json's lock, so another program window on the data
// root (here a second domain, on another thread) installs while this one is held in its download.
// Under the lock the held install then finds what the other wrote: the same revision is a success
// that writes nothing; anything else fails it, writing nothing, and the installed copy it made goes
// unless the entry there names that revision (a pull of it may be under way). The manifest cache,
// which every package shares, stays.
TEST_F(InstallPackageTest, WhatAnotherWindowInstalledDuringTheDownloadDecidesUnderTheLock) {
  // The message for the cases where the other window installed a different revision under the same
  // namespace.
  const std::string changed = "General error regarding package: the package changed while the install was running";
  // Each case fixes the namespace of the held install, what the other window installs meanwhile,
  // what the latest tag names, and how the held install must end. In "whose latest is ours", the
  // other's entry names "ours" as its latest, so the held install fails but its installed copy
  // stays.
  struct Case {
    std::string name;
    Namespace held;            // installed at revision "ours" by the held install
    Namespace other;           // installed by the other window meanwhile
    bool other_takes_ours;     // at revision "ours" too, else at its own "theirs"
    bool latest_is_ours;       // the tag that the other reads names "ours", else "theirs"
    std::string error;         // the held install's failure; empty: it succeeds
    bool copy_stays;           // the held install's installed copy of "ours"
  };
  const std::vector<Case> cases = {
      {"another revision", {"c1", "data"}, {"c1", "data"}, false, false, changed, false},
      {"another revision whose latest is ours", {"c2", "data"}, {"c2", "data"}, false, true, changed, true},
      {"the same revision", {"c3", "data"}, {"c3", "data"}, true, true, "", true},
      {"a package around its working folder", {"c4", "data/inner"}, {"c4", "data"}, false, false,
       "General error regarding package: the working folder of c4/data/inner would lie inside the working folder "
       "of the installed package c4/data",
       false},
  };
  // The manifest cache folder of this bucket. The storage hook below fires only for files created
  // under it.
  const std::filesystem::path cache_dir = root_.path() / ".zelto" / "packages" / bucket_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "ours" is tagged latest first. "theirs" overwrites the tag only when latest_is_ours is
    // false, so the tag the other install reads names the intended revision.
    const Seeded ours = seed(c.held, {{"a.txt", "ours: " + c.name}}, true, false, true);
    const Seeded theirs = seed(c.other, {{"a.txt", "theirs: " + c.name}}, true, false, !c.latest_is_ours);
    const uri::ManifestUri other_uri = c.other_takes_ours ? ours.uri : theirs.uri;

    // Only the held domain goes through FaultyStorage, so only its install can be paused. domain_
    // plays the other window on plain disk storage.
    auto faulty = std::make_shared<zelto::testing::FaultyStorage>();
    api::LocalDomain held(root_.path(), zelto::testing::real_remote_options(false, faulty));
    std::promise<void> reached;
    std::future<void> reached_future = reached.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // exchange(true) lets the first cache file creation pause and lets every later one pass
    // straight through.
    std::atomic<bool> once{false};
    // Held where the download is stored in the cache.
    faulty->on_call([&](storage::Op op, const std::filesystem::path& p) {
      // Returns immediately for any operation that is not a file creation under the cache, and for
      // any call after the first matching one.
      if (op != storage::Op::CreateFile || !zelto::testing::FaultyStorage::under(cache_dir)(p) || once.exchange(true)) {
        return;
      }
      // Signals the test thread, then blocks the install inside its download until release is set
      // or 60 seconds pass, so a broken test cannot hang forever.
      reached.set_value();
      (void)released.wait_for(std::chrono::seconds(60));
    });
    // Written only by the install thread and read only after join, so no extra synchronisation is
    // needed.
    std::optional<Result<api::InstalledPackageHandle>> got;
    std::thread install([&] { got.emplace(held.install_package(ours.uri)); });
    // False if the held install never reached the cache write within a minute; the expectations
    // below then report it.
    const bool in_download = reached_future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The other window installs while the held one is blocked inside its download.
    auto other = std::async(std::launch::async, [&] { return domain_->install_package(other_uri).has_value(); });
    // A guard only: the other install needs no more than its own requests.
    const bool other_done = in_download && other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Both the text and the inode of data.json are recorded after the other install and before the
    // held one resumes. The inode also catches a rewrite that puts a new file in place with the
    // same text.
    const std::string data_before = read_text(paths::lineage_file(root_.path()));
    struct stat before {};
    ::stat(paths::lineage_file(root_.path()).c_str(), &before);
    // Unblocks the held install. Join comes before reading got, and get() on the other future
    // comes after.
    release.set_value();
    install.join();
    const bool other_ok = other.get();

    EXPECT_TRUE(in_download) << "the held install never stored its download";
    EXPECT_TRUE(other_done) << "the other window's install waited for the held one";
    EXPECT_TRUE(other_ok);
    ASSERT_TRUE(got);
    if (c.error.empty()) {
      EXPECT_TRUE(*got) << got->error().message();
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error().message(), c.error);
    }
    struct stat after {};
    ::stat(paths::lineage_file(root_.path()).c_str(), &after);
    // In every case the held install leaves data.json exactly as the other window wrote it.
    EXPECT_EQ(read_text(paths::lineage_file(root_.path())), data_before);
    EXPECT_EQ(after.st_ino, before.st_ino) << "data.json was written again";
    // The installed copy of "ours" is removed unless the case expects it to stay.
    EXPECT_EQ(std::filesystem::exists(*paths::installed_manifest_path(root_.path(), c.held, ours.uri.hash)),
              c.copy_stays);
    // The shared manifest cache keeps "ours" whatever the held install's outcome.
    EXPECT_TRUE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, ours.uri.hash)));
    const auto lines = logs_.messages(kInstall);
    // On success, both the other window and the held install log the success line for "ours",
    // giving two. Every failing case has the other window install a different revision or
    // namespace, giving zero. Lines from earlier cases name other namespaces, so they do not add
    // to the count.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "✔️ Successfully installed package: " + ours.uri.display_short()),
              c.error.empty() ? 2 : 0)
        << "the success line, each time the revision is installed";
  }
}

TEST_F(InstallPackageTest, DomainListsAndFindsPackagesByExactNamespace) {
  auto listed = domain_->list_installed_packages();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // The packages are installed in reverse order, yet the list below comes back ordered by
  // namespace.
  ASSERT_TRUE(domain_->install_package(seed(Namespace{"z", "last"}, {{"a", "1"}}).uri));
  ASSERT_TRUE(domain_->install_package(seed(Namespace{"a", "first"}, {{"a", "2"}}).uri));
  listed = domain_->list_installed_packages();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].namespace_(), (Namespace{"a", "first"}));
  EXPECT_EQ((*listed)[1].namespace_(), (Namespace{"z", "last"}));
  auto found = domain_->get_installed_package(Namespace{"a", "first"});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->has_value());
  // Lookup is exact and case-sensitive. A miss is a successful result holding an empty optional,
  // not an error.
  auto other_case = domain_->get_installed_package(Namespace{"A", "first"});
  ASSERT_TRUE(other_case);
  EXPECT_FALSE(other_case->has_value());

  // A domain on a root that does not exist fails to list with LineageMissing and does not create
  // the folder.
  api::LocalDomain fresh(root_.path() / "nowhere");
  auto missing = fresh.list_installed_packages();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::LineageMissing);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "nowhere"));
}

}  // namespace
}  // namespace zelto::flow::test
