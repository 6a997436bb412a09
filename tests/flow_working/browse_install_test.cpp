// Browse and install package against moto, with packages seeded by boto3.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "flow/browse.hpp"
#include "flow/install_package.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;
constexpr std::string_view kBrowse = "zelto_core::flow::browse";
constexpr std::string_view kInstall = "zelto_core::flow::install_package";

class BrowseTest : public FlowTest {};

TEST_F(BrowseTest, ParquetRoadCachesTheObjectAndAHitMakesNoRequest) {
  auto seeded = seed(kPkg, {{"a.csv", "1,2\n"}, {"sub/b.txt", "bee"}});
  auto table = domain_->browse(seeded.uri);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(*table, seeded.table);
  const auto cache = *paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash);
  const std::string remote = peer({{"op", "get_object"}, {"bucket", bucket_},
                                   {"key", uri::parquet_manifest_key(seeded.uri.hash)}})["sha256"];
  EXPECT_EQ(sha256_of(read_text(cache)).digest_hex(), remote);  // stored as fetched
  const std::string shortened = seeded.uri.display_short();
  EXPECT_TRUE(logs_.contains(Level::Info, kBrowse, "⏳ Caching remote manifest: " + shortened));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "🔍 Manifest does not exist in cache, fetching from remote"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse,
                             "⏳ Manifest " + shortened + " stored remotely in Parquet format. Fetching…"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "✔️ Manifest has written to " + cache.string()));

  moto().reset();
  logs_.clear();
  auto again = domain_->browse(seeded.uri);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, seeded.table);
  EXPECT_TRUE(library_requests().empty());
  EXPECT_TRUE(logs_.contains(Level::Debug, kBrowse, "✔️ Manifest exists already in " + cache.string()));
  EXPECT_TRUE(logs_.contains(Level::Info, kBrowse, "✔️ Manifest " + shortened + " was written …"));
}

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
  put(uri::jsonl_manifest_key(wrong), *manifest_io::write_jsonl_manifest(*manifest_io::JsonlManifest::from_table(seeded.table)));
  auto uri = seeded.uri;
  uri.hash = wrong;
  auto table = domain_->browse(uri);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind(), ErrorKind::ManifestPath);
  EXPECT_EQ(table.error().message(),
            "Manifest path error: Top hash mismatch: expected " + wrong + ", got " + seeded.uri.hash);
  EXPECT_FALSE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, wrong)));
  EXPECT_TRUE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash)));
}

TEST_F(BrowseTest, AHashThatIsNoFileNameIsRefusedBeforeAnyRequest) {
  for (const std::string& hash : {std::string("../../../etc/passwd"), std::string(64, 'A'), std::string("abc")}) {
    moto().reset();
    auto table = domain_->browse(uri::ManifestUri{std::nullopt, bucket_, kPkg, hash});
    ASSERT_FALSE(table) << hash;
    EXPECT_EQ(table.error().kind(), ErrorKind::PackageURI) << table.error().message();
    EXPECT_TRUE(library_requests().empty()) << hash;
  }
}

TEST_F(BrowseTest, AnInterruptedOrDamagedParquetDownloadLeavesNoCacheEntry) {
  auto seeded = seed(kPkg, {{"a.txt", "ay"}});
  const auto cache = *paths::cached_manifest_path(root_.path(), bucket_, seeded.uri.hash);
  moto().add_fault({{"action", "drop_mid_body"}, {"method", "GET"}, {"key", uri::parquet_manifest_key(seeded.uri.hash)},
                    {"times", 1}});
  auto cut = domain_->browse(seeded.uri);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(std::filesystem::exists(cache));

  // Bytes that are not a manifest at all under a Parquet key.
  auto other = seed(Namespace{"team", "other"}, {{"b.txt", "bee"}});
  put(uri::parquet_manifest_key(other.uri.hash), "PAR1 truncated");
  auto damaged = domain_->browse(other.uri);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(std::filesystem::exists(*paths::cached_manifest_path(root_.path(), bucket_, other.uri.hash)));

  // The next browse fetches again and succeeds.
  auto healed = domain_->browse(seeded.uri);
  ASSERT_TRUE(healed) << healed.error().message();
  EXPECT_TRUE(std::filesystem::exists(cache));
  // Nothing temporary was left beside the cache entries.
  for (const auto& e : std::filesystem::directory_iterator(cache.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

TEST_F(BrowseTest, NeitherFormGivesTheJsonLinesGetFailure) {
  auto table = domain_->browse(uri::ManifestUri{std::nullopt, bucket_, kPkg, std::string(64, 'c')});
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind(), ErrorKind::S3);
  ASSERT_TRUE(table.error().s3_kind());
  EXPECT_EQ(table.error().s3_kind()->kind, S3ErrorKind::Kind::GetObject);
}

class InstallPackageTest : public FlowTest {};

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
  EXPECT_FALSE(entry.commit);
  EXPECT_TRUE(entry.paths.empty());
  EXPECT_EQ(entry.upstream_state(), lineage::UpstreamState::Behind);
  EXPECT_EQ(installed_manifest(kPkg, old.uri.hash), old.table);
  EXPECT_TRUE(std::filesystem::is_directory(working(kPkg)));
  auto read = handle->read_manifest();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, old.table);

  const std::string s = old.uri.display_short();
  EXPECT_EQ(logs_.messages(kInstall),
            (std::vector<std::string>{"⏳ Installing package: " + s, "⏳ Caching remote manifest",
                                      "⏳ Creating installed copy of manifest",
                                      "✔️ Manifest installed at: " +
                                          paths::installed_manifest_path(root_.path(), kPkg, old.uri.hash)->string(),
                                      "⏳ Resolving latest hash for this package handle",
                                      "✔️ Latest hash is " + latest.uri.hash, "✔️ Successfully installed package: " + s}));
}

TEST_F(InstallPackageTest, ASecondInstallIsRefusedAndChangesNothing) {
  auto first = seed(kPkg, {{"a.txt", "one"}});
  ASSERT_TRUE(domain_->install_package(first.uri));
  const std::string before = read_text(paths::lineage_file(root_.path()));
  auto other = seed(kPkg, {{"a.txt", "other"}});
  auto again = domain_->install_package(other.uri);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "The package team/data is already installed");
  EXPECT_EQ(read_text(paths::lineage_file(root_.path())), before);
  EXPECT_FALSE(std::filesystem::exists(*paths::installed_manifest_path(root_.path(), kPkg, other.uri.hash)));
  EXPECT_TRUE(logs_.contains(Level::Debug, kInstall, "❌ Package already installed: team/data"));
}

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
  std::filesystem::remove(paths::lineage_file(root_.path()));
  auto seeded = seed(kPkg, {{"a.txt", "one"}});
  auto handle = domain_->install_package(seeded.uri);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind(), ErrorKind::LineageMissing);
}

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
  ASSERT_TRUE(domain_->install_package(inner.uri));
  auto around = domain_->install_package(outer.uri);
  ASSERT_FALSE(around);
  EXPECT_NE(around.error().message().find("would contain the working folder of the installed package a/b/c"),
            std::string::npos);
  // Siblings that only share a text prefix are fine.
  auto sibling = seed(Namespace{"a", "bc"}, {{"z.txt", "z"}});
  EXPECT_TRUE(domain_->install_package(sibling.uri));
}

TEST_F(InstallPackageTest, DomainListsAndFindsPackagesByExactNamespace) {
  auto listed = domain_->list_installed_packages();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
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
  auto other_case = domain_->get_installed_package(Namespace{"A", "first"});
  ASSERT_TRUE(other_case);
  EXPECT_FALSE(other_case->has_value());

  api::LocalDomain fresh(root_.path() / "nowhere");
  auto missing = fresh.list_installed_packages();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::LineageMissing);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "nowhere"));
}

}  // namespace
}  // namespace zelto::flow::test
