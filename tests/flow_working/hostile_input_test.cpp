// Hostile buckets and careless set-ups against moto: every refusal is clear, nothing outside the home
// folder and the data root is written or removed, and the files of the package already installed
// beside them stay as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include "manifest_file.hpp"
#include "fixture.hpp"
#include "flow/install_paths.hpp"
#include "flow/status.hpp"
#include "uri/file_url.hpp"

namespace zelto::flow::test {
namespace {

namespace fs = std::filesystem;
using log::Level;
using manifest::LogicalPath;
// Log targets that the warning checks below match against. A log line counts only if it carries
// exactly this target, so renaming a module's target makes those checks fail.
constexpr std::string_view kInstallPaths = "zelto_core::flow::install_paths";
constexpr std::string_view kUninstallPackage = "zelto_core::flow::uninstall_package";

// The package that every test starts with, fully installed. Its files, its installed manifests and
// its data.json entry must come through each test unchanged. Several hostile namespaces below
// spell this same name with extra separators.
const Namespace kKeep{"keep", "pkg"};

// SetUp takes two snapshots: the keep package and the sandbox's outside folder. Every test ends
// with expect_untouched, which compares fresh snapshots against them. A test that must itself
// change one of the two, for instance by adding a link target outside, takes that snapshot again
// first.
class HostileInputTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // When the base fixture skipped or failed, stop here. Otherwise seeding and installing would
    // run against a missing server and add misleading failures.
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    // The outside folder holds a private file as a sentinel. Any write or removal that escapes the
    // home folder or the data root changes the outside() snapshot.
    fs::create_directories(sandbox_ / "outside");
    write_text(sandbox_ / "outside" / "secret.txt", "private");
    // Two files, one of them in a subfolder, so the snapshot also covers a nested working folder.
    auto kept = seed(kKeep, {{"k.txt", "kept"}, {"dir/m.txt", "more"}});
    ASSERT_TRUE(domain_->install_package(kept.uri));
    // install_package only records the package; install_all then copies each manifest path into
    // the working folder, so the baseline includes working files.
    ASSERT_TRUE(install_all(kKeep));
    // The baselines are taken only after the keep package is fully installed, so the installs in
    // SetUp are not counted as changes.
    keep_before_ = keep_state();
    outside_before_ = outside();
  }

  // Installs every path of the package's current manifest, as the install-paths operation does.
  Result<void> install_all(const Namespace& ns) {
    // ZELTO_TRY returns the error at once. A lineage that cannot be read, for example one whose
    // prefix folder is a link, therefore ends install_all before anything is written.
    auto [folder, entry] = ZELTO_TRY(lineage::read_package_lineage(*disk_, domain_->lineage().package(ns)));
    // The manifest comes from the installed copy named by current_hash, not from the bucket.
    auto manifest = ZELTO_TRY(zelto::testing::read_manifest_file(
        ZELTO_TRY(paths::installed_manifest_path(root_.path(), ns, entry.current_hash()))));
    std::vector<LogicalPath> all;
    // Every row's logical path is gathered, so no row of the manifest is left uninstalled.
    for (const auto& [path, row] : manifest.rows()) all.push_back(path);
    // install_paths hands back the updated lineage without storing it. The next line writes it
    // back, which is what marks the paths installed, as the application does.
    auto done = ZELTO_TRY(install_paths(std::move(entry), folder, ns, manifest, root_.path(), *disk_, domain_->remote(), all));
    ZELTO_TRY(lineage::write_package_lineage(*disk_, domain_->lineage().package(ns), std::move(done)));
    return {};
  }

  // The other package: its working files, its installed manifests and its data.json entry.
  std::vector<std::string> keep_state() {
    // An empty exception list means every entry of the working folder is part of the state.
    auto state = zelto::testing::snapshot_except(working(kKeep), {});
    // Installed manifests get an "installed/" prefix so that their names cannot collide with
    // working-file entries in one flat list.
    for (auto& m : zelto::testing::snapshot_except(*paths::installed_manifests_dir(root_.path(), kKeep), {})) {
      state.push_back("installed/" + m);
    }
    // Only the keep package's entry is rendered, as a one-package lineage with a fixed home "/".
    // Other packages that a test adds or drops therefore leave the snapshot alone, while any
    // change to the keep entry shows. A read failure or a missing entry appends nothing, so a lost
    // entry shows up as a shorter state.
    auto entry = lineage::read_domain_lineage(*disk_, domain_->lineage());
    if (entry && entry->packages.contains(kKeep)) state.push_back(*lineage::to_text(lineage::DomainLineage{{{kKeep, entry->packages.at(kKeep)}}, "/"}));
    return state;
  }

  // What every test ends with.
  void expect_untouched() {
    // Both comparisons use EXPECT, so a test reports a stray write and a damaged keep package
    // together rather than stopping at the first.
    EXPECT_EQ(outside(), outside_before_);
    EXPECT_EQ(keep_state(), keep_before_);
  }
  // Tells whether the manifest with this hash sits in the local cache for bucket_. The path result
  // is dereferenced, so the path must be buildable from the hash.
  bool cached(const std::string& hash) { return fs::exists(*paths::cached_manifest_path(root_.path(), bucket_, hash)); }

  // Baselines compared by expect_untouched. Tests that change the outside folder or the keep
  // package on purpose overwrite them.
  std::vector<std::string> keep_before_;
  std::vector<std::string> outside_before_;
};

// --- Namespaces that name one folder ------------------------------------------------------------

TEST_F(HostileInputTest, ANamespaceSpelledToShareAnotherPackagesFoldersIsRefused) {
  // The data.json text is captured so the test can prove that no refused alias left an entry
  // behind.
  const std::string before = read_text(paths::lineage_file(root_.path()));
  // Each alias adds a trailing separator or an empty component to a name, so that its folders
  // could coincide with, or nest under, those of another package.
  for (const Namespace& alias : {Namespace{"keep", "pkg/"}, Namespace{"keep", "pkg//sub"}, Namespace{"keep", "x/"}}) {
    SCOPED_TRACE(alias.to_string());
    auto seeded = seed(alias, {{"k.txt", "evil"}});
    // Refused while the namespace is checked, before any lineage is written.
    auto refused = domain_->install_package(seeded.uri);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Namespace);
    EXPECT_EQ(refused.error().message(), "Invalid namespace: name \"" + alias.name +
                                             "\" has an empty component or a trailing separator");
  }
  // Compared byte for byte: even a rewrite with equal content would count as a change.
  EXPECT_EQ(read_text(paths::lineage_file(root_.path())), before);
  expect_untouched();
}

// A data.json written before such namespaces were refused: uninstalling the alias drops its entry
// and removes nothing of the package whose folders it names.
TEST_F(HostileInputTest, UninstallingAnAliasOrAnEnclosingPackageRemovesNoSharedFolder) {
  // The keep entry is copied under two extra namespaces written straight to data.json. This
  // bypasses the namespace check of install_package.
  auto entry = package_lineage(kKeep);
  for (const Namespace& other : {Namespace{"keep", "pkg/"}, Namespace{"keep", "pkg/inner"}}) {
    ASSERT_TRUE(lineage::write_package_lineage(*disk_, domain_->lineage().package(other), entry));
  }
  // Succeeds although no folder is removed: the invalid namespace is turned into a warning and
  // only the entry is dropped.
  ASSERT_TRUE(domain_->uninstall_package(Namespace{"keep", "pkg/"})) << "alias";
  EXPECT_FALSE(read_lineage().packages.contains(Namespace{"keep", "pkg/"}));
  EXPECT_TRUE(logs_.contains(Level::Warn, kUninstallPackage,
                             "❌ Keeping the folders of keep/pkg/: Invalid namespace: name \"pkg/\" has an empty "
                             "component or a trailing separator"));
  // keep/pkg holds the folders of keep/pkg/inner: uninstalling it keeps them all.
  fs::create_directories(working(Namespace{"keep", "pkg/inner"}));
  // Retaken because the new folder lies inside the keep package's working folder.
  keep_before_ = keep_state();
  outside_before_ = outside();
  // This namespace is well formed, so the refusal logged below comes from the nesting check
  // instead.
  ASSERT_TRUE(domain_->uninstall_package(Namespace{"keep", "pkg/inner"}));
  EXPECT_TRUE(logs_.contains(Level::Warn, kUninstallPackage,
                             "❌ Keeping the folders of keep/pkg/inner: General error regarding package: the working "
                             "folder of keep/pkg/inner would lie inside the working folder of the installed package "
                             "keep/pkg"));
  expect_untouched();
}

// --- A local place in a remote manifest ---------------------------------------------------------

TEST_F(HostileInputTest, ARemoteManifestWithALocalPlaceIsRefusedBeforeItIsCachedOrUsed) {
  // A file URL to the private file outside. A row placed there would let an install copy a local
  // file into the working folder.
  const std::string secret_url = uri::file_url_from_path(sandbox_ / "outside" / "secret.txt")->to_string();
  // Both manifest formats are tried, since each one has its own reader.
  for (const bool parquet : {true, false}) {
    SCOPED_TRACE(parquet ? "Parquet" : "JSON Lines");
    const Namespace ns{"local", parquet ? "parquet" : "jsonl"};
    SeedFile local("secret.txt", "private");
    local.place = secret_url;
    // Exactly one form is stored in each round, so the refusal cannot come from falling back to
    // the other form.
    auto seeded = seed(ns, {{"fine.txt", "fine"}, local}, parquet, !parquet);
    // Clears moto's request log so that library_requests below lists only this install's calls.
    moto().reset();
    auto refused = domain_->install_package(seeded.uri);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ManifestPath);
    EXPECT_EQ(refused.error().message(), "Manifest path error: the manifest " + seeded.uri.display_short() +
                                             " places \"secret.txt\" at \"" + secret_url +
                                             "\", which is not an S3 object");
    EXPECT_FALSE(cached(seeded.uri.hash));
    EXPECT_FALSE(read_lineage().packages.contains(ns));
    // No PUT in the log shows that the refused manifest was not uploaded anywhere.
    for (const auto& r : library_requests()) EXPECT_NE(r["method"], "PUT") << r.dump();
  }
  // A cache entry that an earlier version stored is refused all the same.
  const Namespace ns{"local", "cached"};
  SeedFile local("secret.txt", "private");
  local.place = secret_url;
  auto seeded = seed(ns, {local}, /*parquet=*/false);
  // build_manifest writes straight into the bucket's manifest cache. This bypasses the check made
  // on download, so browse finds a cached copy already there.
  TempDir build;
  auto built = manifest_io::build_manifest(*disk_, build.path(), *paths::manifest_cache_dir(root_.path(), bucket_),
                                            seeded.table.header(), seeded.table.records());
  ASSERT_TRUE(built) << built.error().message();
  // Browsing reads the cached copy, and the local place is refused on that path too.
  auto from_cache = domain_->browse(seeded.uri);
  ASSERT_FALSE(from_cache);
  EXPECT_EQ(from_cache.error().kind(), ErrorKind::ManifestPath);
  expect_untouched();
}

// --- The latest tag at install ------------------------------------------------------------------

TEST_F(HostileInputTest, ALatestTagThatIsNoManifestHashIsRefusedAndNothingIsRecorded) {
  const std::string before = read_text(paths::lineage_file(root_.path()));
  // The latest tag is not written, so the loop can put any body into it.
  auto seeded = seed(Namespace{"tag", "pkg"}, {{"a.txt", "a"}}, true, false, /*tag_latest=*/false);
  const std::string hash = seeded.uri.hash;
  std::string upper = hash;
  // An upper-case copy of a valid hash, to show that the check is case-sensitive.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Expected text for a tag body above 1024 bytes. The padded body below starts with a valid hash,
  // so trimming whitespace must not be enough to accept it.
  const std::string kTooLong = "the tag s3://" + bucket_ + "/.zelto/named_packages/tag/pkg/latest holds more than 1024 "
                               "bytes, which is no manifest hash";
  // Each body comes with the part of the message it must produce: a traversal path, upper case,
  // one character short, a trailing newline, and 2 MiB of trailing spaces.
  const std::vector<std::pair<std::string, std::string>> bodies{
      {"../../../etc/passwd", "which is not a manifest hash"},
      {upper, "which is not a manifest hash"},
      {hash.substr(1), "which is not a manifest hash"},
      {hash + "\n", "which is not a manifest hash"},
      {hash + std::string(2 * 1024 * 1024, ' '), kTooLong},
  };
  for (const auto& [body, why] : bodies) {
    // Only the first 70 characters are traced, so the 2 MiB body does not flood the output.
    SCOPED_TRACE(body.substr(0, 70));
    tag(Namespace{"tag", "pkg"}, body);
    auto refused = domain_->install_package(seeded.uri);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ManifestPath);
    EXPECT_NE(refused.error().message().find(why), std::string::npos) << refused.error().message();
    // Every refusal leaves data.json as it was.
    EXPECT_EQ(read_text(paths::lineage_file(root_.path())), before);
  }
  // With a valid tag, the very same install succeeds. So the refusals came from the tag body
  // alone.
  tag(Namespace{"tag", "pkg"}, hash);
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  EXPECT_EQ(package_lineage(Namespace{"tag", "pkg"}).latest_hash, hash);
  expect_untouched();
}

// --- A symbolic link on the way to a working folder ---------------------------------------------

TEST_F(HostileInputTest, AWorkingFolderBehindALinkIsNeitherWrittenNorRemoved) {
  // Installing into a prefix folder that is a link out of the home folder.
  fs::create_directories(sandbox_ / "outside" / "linked");
  // A link from the home folder to a folder outside. The working folder of any namespace with the
  // prefix "linked" lies behind it.
  fs::create_directory_symlink(sandbox_ / "outside" / "linked", home_ / "linked");
  // Retaken because the link's target folder now exists outside.
  outside_before_ = outside();
  auto into = seed(Namespace{"linked", "pkg"}, {{"a.txt", "a"}});
  auto refused = domain_->install_package(into.uri);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Package);
  EXPECT_EQ(refused.error().message(), "General error regarding package: the folder \"" + (home_ / "linked").string() +
                                           "\" on the way to the working folder of linked/pkg is a symbolic link");
  EXPECT_FALSE(read_lineage().packages.contains(Namespace{"linked", "pkg"}));
  expect_untouched();

  // A package whose prefix folder became a link after it was installed: its flows refuse the folder
  // and uninstalling it removes only what lies inside the home folder.
  const Namespace moved{"moved", "pkg"};
  // Installed normally first, so the link appears only afterwards.
  auto seeded = seed(moved, {{"a.txt", "a"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  ASSERT_TRUE(install_all(moved));
  // The prefix folder is moved outside and replaced by a link to it. The package's files now lie
  // outside the home folder, and the lineage still names them.
  fs::rename(home_ / "moved", sandbox_ / "outside" / "moved");
  fs::create_directory_symlink(sandbox_ / "outside" / "moved", home_ / "moved");
  // Retaken so that the moved files belong to the outside baseline that uninstall must not touch.
  keep_before_ = keep_state();
  outside_before_ = outside();
  // Reading the package lineage resolves the working folder and refuses the link with the Package
  // kind.
  auto read = lineage::read_package_lineage(*disk_, domain_->lineage().package(moved));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::Package);
  auto handle = domain_->get_installed_package(moved);
  // A handle is still obtained, because only its folder operations check the path.
  ASSERT_TRUE(handle && *handle);
  EXPECT_FALSE((*handle)->create_package_dirs());
  // Succeeds: the entry and the installed manifests inside the data root go away, while the link
  // and the file behind it stay.
  ASSERT_TRUE(domain_->uninstall_package(moved));
  EXPECT_FALSE(read_lineage().packages.contains(moved));
  EXPECT_FALSE(fs::exists(*paths::installed_manifests_dir(root_.path(), moved)));
  EXPECT_TRUE(fs::is_symlink(home_ / "moved"));
  EXPECT_EQ(read_text(sandbox_ / "outside" / "moved" / "pkg" / "a.txt"), "a");
  EXPECT_TRUE(logs_.contains(Level::Warn, kUninstallPackage,
                             "❌ Keeping working directory " + working(moved).string() +
                                 ": General error regarding package: the folder \"" + (home_ / "moved").string() +
                                 "\" on the way to the working folder of moved/pkg is a symbolic link"));
  expect_untouched();
}

// --- Stored objects are checked when they are copied out ----------------------------------------

TEST_F(HostileInputTest, ADamagedStoredObjectIsFetchedAgainAndReplaced) {
  // Objects are named by the sha256 digest of their content. "kept" is the content of k.txt
  // installed in SetUp.
  const auto object = *paths::object_path(root_.path(), sha256_of("kept").digest());
  ASSERT_EQ(read_text(object), "kept");
  // The bytes change but the name does not, so a lookup by name alone would still find this
  // object.
  write_text(object, "rotten");  // damaged on disk, same name
  const Namespace twin{"twin", "pkg"};
  // Same content, hence the same object path as the damaged object.
  auto seeded = seed(twin, {{"same.txt", "kept"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  ASSERT_TRUE(install_all(twin));
  EXPECT_EQ(read_text(working(twin) / "same.txt"), "kept");
  // The install checked the content, fetched it again and wrote the good bytes over the damaged
  // object.
  EXPECT_EQ(read_text(object), "kept");  // the stored copy was replaced
  EXPECT_TRUE(logs_.contains(Level::Warn, kInstallPaths,
                             "❌ Object " + object.string() + " does not hold the content of same.txt: fetching it again"));
  expect_untouched();
}

TEST_F(HostileInputTest, AChunkedRowIsNotServedByAPlainRowsObjectOfTheSameDigest) {
  // The chunked row claims the digest of the plain row's content: the object of that name holds
  // bytes whose chunked hash is another.
  const checksum::Multihash plain = sha256_of("kept");
  // Same content as the plain row, so the object file named by the digest exists and holds "kept".
  SeedFile chunked("claims.txt", "kept");
  // The multihash gets the chunked code but keeps the plain digest. object_path uses only the
  // digest and so finds the plain row's object; checking its content under the chunked algorithm
  // gives another hash.
  chunked.hash = *checksum::Multihash::wrap(checksum::kSha256ChunkedCode, plain.digest());
  const Namespace ns{"claims", "pkg"};
  auto seeded = seed(ns, {chunked});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  auto refused = install_all(ns);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InstallPath);
  EXPECT_NE(refused.error().message().find("does not match its manifest entry"), std::string::npos)
      << refused.error().message();
  EXPECT_FALSE(fs::exists(working(ns) / "claims.txt"));
  // The failed install neither overwrote nor removed the plain row's object.
  EXPECT_EQ(read_text(*paths::object_path(root_.path(), plain.digest())), "kept");
  expect_untouched();
}

// --- A Parquet manifest must have the top hash it is stored under ------------------------------

TEST_F(HostileInputTest, AParquetManifestUnderAnotherRevisionsKeyGivesWayToTheJsonLinesForm) {
  const Namespace ns{"revs", "pkg"};
  // Only the JSON Lines form of this revision is stored.
  auto right = seed(ns, {{"a.txt", "right"}}, /*parquet=*/false, /*jsonl=*/true);
  // Parquet only, with no latest tag and different rows, so its top hash differs from the one
  // above.
  auto other = seed(ns, {{"a.txt", "other"}, {"b.txt", "extra"}}, /*parquet=*/true, false, false);
  // Fetches the raw Parquet bytes of the other revision as base64 through a direct call.
  const std::string other_parquet = peer({{"op", "get_object"}, {"bucket", bucket_},
                                          {"key", uri::parquet_manifest_key(other.uri.hash)}})["body_b64"];
  // Stores base64 bytes at any key, asserting that the store call reported no error.
  auto put_b64 = [&](const std::string& key, const std::string& b64) {
    auto r = peer({{"op", "put_object"}, {"bucket", bucket_}, {"key", key}, {"body_b64", b64}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
  };
  // The other revision's Parquet file now sits under the right revision's key, so reading it
  // yields the wrong top hash.
  put_b64(uri::parquet_manifest_key(right.uri.hash), other_parquet);
  tag(ns, right.uri.hash);
  ASSERT_TRUE(domain_->install_package(right.uri));
  // The installed table equals the right revision's rows, so the JSON Lines form was used.
  EXPECT_EQ(installed_manifest(ns, right.uri.hash), right.table);
  EXPECT_TRUE(logs_.contains(Level::Warn, "zelto_core::flow::browse",
                             "❌ Parquet manifest " + right.uri.display_short() +
                                 " is not the revision (Manifest path error: Top hash mismatch: expected " +
                                 right.uri.hash + ", got " + other.uri.hash + "): reading its JSON Lines form instead"));

  // Without a JSON Lines form, or with one that does not match either, the mismatch is the answer.
  const std::string mismatch = "Manifest path error: Top hash mismatch: expected ";
  // Any 64-character hex string serves as the key. No manifest exists for it except the mislabeled
  // Parquet file.
  const std::string absent(64, 'd');
  put_b64(uri::parquet_manifest_key(absent), other_parquet);
  auto lone = domain_->browse(uri::ManifestUri{std::nullopt, bucket_, ns, absent});
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(), mismatch + absent + ", got " + other.uri.hash);
  // A manifest that failed the check is never cached.
  EXPECT_FALSE(cached(absent));

  const std::string both(64, 'e');
  put_b64(uri::parquet_manifest_key(both), other_parquet);
  // A JSON Lines form is present too, but it holds the other revision's rows. The error still
  // reports the Parquet mismatch.
  put(uri::jsonl_manifest_key(both), *manifest_io::write_jsonl_manifest(*manifest_io::JsonlManifest::from_table(other.table)));
  auto twice = domain_->browse(uri::ManifestUri{std::nullopt, bucket_, ns, both});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), mismatch + both + ", got " + other.uri.hash);
  EXPECT_FALSE(cached(both));
  expect_untouched();
}

// --- A NULL cell in a Parquet manifest (written by DuckDB) --------------------------------------

TEST_F(HostileInputTest, AParquetManifestWithANullCellIsRefusedNamingTheColumn) {
  // A Parquet file from the source tree whose name column holds a NULL.
  const fs::path fixture = fs::path(ZELTO_SOURCE_DIR) / "tests/parquet_interop/data/duckdb-null-name.parquet";
  // Any 64-character hex string serves as the key. The file is refused while its columns are read.
  const std::string hash(64, 'f');
  put(uri::parquet_manifest_key(hash), read_text(fixture));
  auto refused = domain_->install_package(uri::ManifestUri{std::nullopt, bucket_, Namespace{"nulls", "pkg"}, hash});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Arrow error: Schema error: invalid 'name'");
  EXPECT_FALSE(cached(hash));
  EXPECT_FALSE(read_lineage().packages.contains(Namespace{"nulls", "pkg"}));
  expect_untouched();
}

// --- A relative home folder ---------------------------------------------------------------------

TEST_F(HostileInputTest, ARelativeHomeIsAMissingHomeAndSettingOneMakesItAbsolute) {
  // The current folder is switched so that a relative home would resolve inside the sandbox. It is
  // restored before any ASSERT can return early and leave later tests in this folder.
  fs::create_directories(sandbox_ / "cwd");
  const fs::path was = fs::current_path();
  fs::current_path(sandbox_ / "cwd");
  // Retaken because the new current folder lies outside.
  outside_before_ = outside();
  auto lineage = read_lineage();
  // A relative home is written straight into data.json, as set_home would not store it.
  lineage.home = "relative-home";
  ASSERT_TRUE(lineage::write_domain_lineage(*disk_, domain_->lineage(), lineage));
  auto seeded = seed(Namespace{"rel", "pkg"}, {{"a.txt", "a"}});
  // The install, a package lineage read and read_home all treat the relative home as missing.
  auto refused = domain_->install_package(seeded.uri);
  auto status = lineage::read_package_lineage(*disk_, domain_->lineage().package(kKeep));
  auto home = lineage::read_home(*disk_, domain_->lineage());
  // The relative argument is resolved against the current folder and stored as an absolute path.
  auto set = domain_->set_home("chosen");
  fs::current_path(was);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::LineageMissingHome);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), ErrorKind::LineageMissingHome);
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error().kind(), ErrorKind::LineageMissingHome);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(read_lineage().home, sandbox_ / "cwd" / "chosen");
  EXPECT_EQ(outside(), outside_before_);  // nothing made in the current folder
  // Restores the fixture's home, so that keep_state finds the keep package's working folder where
  // it was.
  ASSERT_TRUE(domain_->set_home(home_.path()));
  expect_untouched();
}

}  // namespace
}  // namespace zelto::flow::test
