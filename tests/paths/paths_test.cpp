/*
 * Checks the path layout and the folder-creating functions built on it, against two fixed roots: a
 * data root holding the .zelto and .auth trees, and a home folder holding one working folder per
 * namespace. Composing functions return a result that fails with a kind tied to the part refused:
 * namespace, bucket or hash, or host. Each creating function must refuse a bad part before making
 * any storage call. Creation goes through a storage object, so FaultyStorage can record calls and
 * fail the nth call of one kind, while TempDir's tree listing shows what reached the disk.
 */
#include "paths/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "checksum/multihash.hpp"
#include "core/debug.hpp"
#include "faulty_storage.hpp"
#include "temp_dir.hpp"

namespace zelto::paths {
namespace {

namespace fs = std::filesystem;
using storage::Op;
using testing::FaultyStorage;
using testing::TempDir;

// These roots appear only in tests that compare composed paths; the tests that create folders use
// TempDir instead.
const fs::path R = "/data/root";
const fs::path H = "/home/user/packages";
// Sixty-four lowercase hex digits is the only hash shape check_hash accepts, so this passes every
// hash check below.
const std::string kHash(64, 'a');
// The first part becomes the folder under installed/ or under the home folder, and the second the
// folder beneath it, as in acme/sales.
const Namespace kAcme{"acme", "sales"};

// Turns paths into strings so whole vectors compare in one expectation and a failure prints
// readable text.
std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// Functions fed a namespace, bucket, hash or host are dereferenced because their result can carry
// a validation error; lineage_file and objects_dir take only the root and are compared directly.
TEST(Layout, EveryPathOfTheTable) {
  EXPECT_EQ(lineage_file(R), "/data/root/.zelto/data.json");
  EXPECT_EQ(objects_dir(R), "/data/root/.zelto/objects");
  EXPECT_EQ(*installed_manifests_dir(R, kAcme), "/data/root/.zelto/installed/acme/sales");
  EXPECT_EQ(*installed_manifest_path(R, kAcme, kHash), "/data/root/.zelto/installed/acme/sales/" + kHash);
  EXPECT_EQ(*manifest_cache_dir(R, "bkt"), "/data/root/.zelto/packages/bkt");
  // The bare hash is the file name, with no extension.
  EXPECT_EQ(*cached_manifest_path(R, "bkt", kHash), "/data/root/.zelto/packages/bkt/" + kHash);
  EXPECT_EQ(*auth_dir(R, Host::domain("catalog.example.com")), "/data/root/.auth/catalog.example.com");
  // A default Ipv6 with only the last piece set to 1 is ::1, and an IPv6 host is written in
  // brackets in the folder name.
  Host::Ipv6 v6;
  v6.pieces[7] = 1;
  EXPECT_EQ(*auth_dir(R, Host(v6)), "/data/root/.auth/[::1]");
  EXPECT_EQ(*auth_dir(R, Host(Host::Ipv4{0x7f000001})), "/data/root/.auth/127.0.0.1");
  EXPECT_EQ(*working_folder(H, kAcme), "/home/user/packages/acme/sales");
  // The object key is relative to the bucket, with no root: a fixed text before the hash and the
  // .parquet extension after it.
  EXPECT_EQ(parquet_manifest_key(kHash), ".zelto/packages/1220" + kHash + ".parquet");
}

// Each slash in a namespace name opens one more nested folder, so the working folder's own name is
// the last component, c.
TEST(Layout, ANameWithSlashesIsNestedFolders) {
  const Namespace ns{"a", "b/c"};
  EXPECT_EQ(*working_folder(H, ns), "/home/user/packages/a/b/c");
  EXPECT_EQ(working_folder(H, ns)->filename(), "c");
}

// The three shared folders always come first; package_dirs then adds the working folder and the
// namespace folder under installed, and cache_dirs adds the bucket folder. The failure test below
// relies on folders being created in this order.
TEST(Layout, FolderSetsInTheirOrder) {
  EXPECT_EQ(strings(domain_dirs(R)),
            (std::vector<std::string>{"/data/root/.zelto/installed", "/data/root/.zelto/objects",
                                      "/data/root/.zelto/packages"}));
  EXPECT_EQ(strings(*package_dirs(R, H, kAcme)),
            (std::vector<std::string>{"/data/root/.zelto/installed", "/data/root/.zelto/objects",
                                      "/data/root/.zelto/packages", "/home/user/packages/acme/sales",
                                      "/data/root/.zelto/installed/acme/sales"}));
  EXPECT_EQ(strings(*cache_dirs(R, "bkt")),
            (std::vector<std::string>{"/data/root/.zelto/installed", "/data/root/.zelto/objects",
                                      "/data/root/.zelto/packages", "/data/root/.zelto/packages/bkt"}));
}

// From the seventeenth byte, 0xf0 + i passes 0xff and wraps in uint8_t, so 0xf0 + 16 becomes 0x00;
// only the first eight hex digits are compared literally.
TEST(Layout, ObjectPathIsTheDigestInLowercaseHex) {
  std::vector<std::uint8_t> digest(32);
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xf0 + i);
  auto plain = checksum::Multihash::wrap(checksum::kSha256Code, digest);
  auto chunked = checksum::Multihash::wrap(checksum::kSha256ChunkedCode, digest);
  ASSERT_TRUE(plain && chunked);
  // Both multihash codes wrap the same digest, and the object path depends only on the digest
  // bytes, so both land on one file named by its lowercase hex.
  const fs::path a = *object_path(R, plain->digest());
  const fs::path b = *object_path(R, chunked->digest());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.parent_path(), "/data/root/.zelto/objects");
  const std::string name = a.filename().string();
  EXPECT_EQ(name.size(), 64u);
  EXPECT_EQ(name.substr(0, 8), "f0f1f2f3");
  EXPECT_EQ(name, plain->digest_hex());
  // An empty digest gives no file name and is refused as a PackageURI error.
  auto empty = object_path(R, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ErrorKind::PackageURI);
}

// The texts that would lead outside their folder.
const std::vector<std::string> kUnsafe{
    "", ".", "..", "../x", "x/..", "a/../b", "a/./b", "/abs", "/", "\\abs", "\\\\server\\share",
    "a\\..\\b", "..\\x", "C:", "c:x", "C:\\x", "Z:/x", std::string("a\0b", 3)};

// Each unsafe text is tried in every slot, and the error kind follows the slot: Namespace for
// prefix and name, PackageURI for bucket and hash, Host for a domain.
TEST(SafeComposition, RefusesEveryUnsafeText) {
  for (const std::string& text : kUnsafe) {
    // PrintToString shows the embedded NUL and the backslashes that plain streaming would hide or
    // cut off.
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(is_safe_relative(text));

    auto prefix = installed_manifests_dir(R, Namespace{text, "name"});
    ASSERT_FALSE(prefix);
    EXPECT_EQ(prefix.error().kind(), ErrorKind::Namespace);
    auto name = working_folder(H, Namespace{"prefix", text});
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().kind(), ErrorKind::Namespace);
    auto bucket = manifest_cache_dir(R, text);
    ASSERT_FALSE(bucket);
    EXPECT_EQ(bucket.error().kind(), ErrorKind::PackageURI);
    auto host = auth_dir(R, Host::domain(text));
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().kind(), ErrorKind::Host);
    auto hash = cached_manifest_path(R, "bkt", text);
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().kind(), ErrorKind::PackageURI);
  }
}

// Dots that do not form a whole component, a backslash inside a text, a colon after a non-letter
// and non-ASCII letters are all accepted; "a/b" passes here even though a name with slashes
// becomes nested folders.
TEST(SafeComposition, AcceptsOrdinaryTexts) {
  for (const std::string text : {"acme", "a.b", "...", "..a", "a..", ".hidden", "with blank", "a/b",
                                 "a\\b", "1:x", "é"}) {
    EXPECT_TRUE(is_safe_relative(text)) << text;
  }
}

// Each message quotes the refused text and says which part it was.
TEST(SafeComposition, TheErrorNamesTheOffendingText) {
  EXPECT_EQ(working_folder(H, Namespace{"acme", ".."}).error().message(),
            "Invalid namespace: name \"..\" is not a safe relative path");
  EXPECT_EQ(installed_manifests_dir(R, Namespace{"", "x"}).error().message(),
            "Invalid namespace: prefix \"\" is not a safe relative path");
  EXPECT_EQ(manifest_cache_dir(R, "/etc").error().message(),
            "Invalid package URI: bucket \"/etc\" is not a safe relative path");
  // A hash is checked for its shape rather than for path safety, so "../x" gets the hex-digits
  // message instead of the relative-path one.
  EXPECT_EQ(cached_manifest_path(R, "b", "../x").error().message(),
            "Invalid package URI: hash \"../x\" is not 64 lowercase hexadecimal digits");
  EXPECT_EQ(auth_dir(R, Host::domain("..")).error().message(),
            "Invalid host: \"..\" is not a safe relative path");
}

// Two spellings of one folder would make two packages share it.
TEST(SafeComposition, ANamespaceWithAnEmptyComponentOrATrailingSeparatorIsRefused) {
  // Each of these names passes the unsafe-text check but would spell a folder a second way, as
  // b//c would reach b/c.
  for (const std::string name : {"b/", "b//c", "b/c/", "b\\", "b\\\\c", "b/\\c"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_plain_relative(name));
    auto refused = working_folder(H, Namespace{"a", name});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Namespace);
    // debug_quote builds the same quoting as the error text, so the expected message also matches
    // names that contain backslashes.
    EXPECT_EQ(refused.error().message(),
              "Invalid namespace: name " + debug_quote(name) + " has an empty component or a trailing separator");
    // The namespace folder under installed and the full folder set are refused for the same names
    // as the working folder.
    EXPECT_FALSE(installed_manifests_dir(R, Namespace{"a", name}));
    EXPECT_FALSE(package_dirs(R, H, Namespace{"a", name}));
  }
  EXPECT_TRUE(is_plain_relative("b/c"));
  EXPECT_EQ(*working_folder(H, Namespace{"a", "b/c"}), "/home/user/packages/a/b/c");
}

// A link on the way from the home folder to a working folder, wherever it is, refuses the folder
// before anything is created; the home folder itself may be a link.
TEST(CreatePackageDirs, ALinkBelowTheHomeFolderIsRefusedBeforeAnythingIsMade) {
  // The home folder links to real-home; acme inside it links elsewhere at the prefix level, and
  // acme2/sales links at the name level.
  TempDir dir;
  fs::create_directories(dir / "elsewhere" / "sales");
  fs::create_directories(dir / "real-home" / "acme2");
  fs::create_directory_symlink(dir / "real-home", dir / "home");
  fs::create_directory_symlink(dir / "elsewhere", dir / "real-home" / "acme");
  fs::create_directory_symlink(dir / "elsewhere" / "sales", dir / "real-home" / "acme2" / "sales");
  storage::DiskStorage storage;
  // The third namespace meets the acme link on a deeper path, so a link is caught at any level,
  // not only at the last folder.
  for (const Namespace& ns : {kAcme, Namespace{"acme2", "sales"}, Namespace{"acme", "sales/deep"}}) {
    SCOPED_TRACE(ns.to_string());
    // The tree is captured before each call so the comparison proves the refusal created nothing,
    // not even the data root.
    const auto before = dir.tree();
    auto refused = create_package_dirs(storage, dir / "root", dir / "home", ns);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Package);
    EXPECT_NE(refused.error().message().find("is a symbolic link"), std::string::npos) << refused.error().message();
    EXPECT_EQ(dir.tree(), before);
  }
  // The message names the first linked folder as spelled from the home path given, not its
  // resolved target.
  EXPECT_EQ(check_working_folder_links(storage, dir / "home", kAcme).error().message(),
            "General error regarding package: the folder \"" + (dir / "home" / "acme").string() +
                "\" on the way to the working folder of acme/sales is a symbolic link");
  // Through the linked home folder, to plain folders: fine, also where they do not exist yet.
  EXPECT_TRUE(create_package_dirs(storage, dir / "root", dir / "home", Namespace{"acme2", "other/deep"}));
  // The new folders are made inside real-home, the target of the linked home folder.
  EXPECT_TRUE(fs::is_directory(dir / "real-home" / "acme2" / "other" / "deep"));
  FaultyStorage faulty;
  // A failing link check on the first component surfaces as Io instead of being taken as "no
  // link".
  faulty.fail_nth(Op::LinkMetadata, 1);
  auto io = check_working_folder_links(faulty, dir / "home", Namespace{"acme2", "x"});
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind(), ErrorKind::Io);
}

TEST(SafeComposition, HashesMustBe64LowercaseHexDigits) {
  // Refused in turn: one digit short, one digit too many, uppercase, a non-hex letter, empty, and
  // a path text.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                std::string(63, 'a') + "g", std::string(), std::string("../x")}) {
    EXPECT_FALSE(check_hash(bad)) << bad;
    EXPECT_FALSE(installed_manifest_path(R, kAcme, bad)) << bad;
  }
  EXPECT_TRUE(check_hash("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
}

// Every creating function refuses an unsafe part before it touches the disk.
TEST(SafeComposition, NothingIsCreatedForARefusedPart) {
  TempDir dir;
  const fs::path root = dir / "root";
  const fs::path home = dir / "home";
  // Each entry pairs a trace label with a call that must fail before any storage operation; the
  // auth case converts its path result into Result<void> so all entries share one type.
  const std::vector<std::pair<std::string, std::function<Result<void>(FaultyStorage&)>>> calls{
      {"package dirs, name ..",
       [&](FaultyStorage& s) { return create_package_dirs(s, root, home, Namespace{"acme", ".."}); }},
      {"package dirs, prefix /abs",
       [&](FaultyStorage& s) { return create_package_dirs(s, root, home, Namespace{"/abs", "x"}); }},
      {"package dirs, empty name",
       [&](FaultyStorage& s) { return create_package_dirs(s, root, home, Namespace{"acme", ""}); }},
      {"cache dirs, bucket ..", [&](FaultyStorage& s) { return create_cache_dirs(s, root, ".."); }},
      {"cache dirs, bucket C:x", [&](FaultyStorage& s) { return create_cache_dirs(s, root, "C:x"); }},
      {"cache dirs, empty bucket", [&](FaultyStorage& s) { return create_cache_dirs(s, root, ""); }},
      {"install, hash ../x",
       [&](FaultyStorage& s) { return install_cached_manifest(s, root, "b", kAcme, "../x"); }},
      {"install, bucket ../..",
       [&](FaultyStorage& s) { return install_cached_manifest(s, root, "../..", kAcme, kHash); }},
      {"install, name a/../..",
       [&](FaultyStorage& s) {
         return install_cached_manifest(s, root, "b", Namespace{"acme", "a/../.."}, kHash);
       }},
      {"auth dir, host ..",
       [&](FaultyStorage& s) -> Result<void> {
         auto made = create_auth_dir(s, root, Host::domain(".."));
         if (!made) return fail(made.error());
         return {};
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // A fresh FaultyStorage for each call keeps calls() from counting earlier entries.
    FaultyStorage storage;
    auto r = call(storage);
    ASSERT_FALSE(r);
    // An empty call log proves validation came first; the empty tree proves nothing reached the
    // disk by any other route either.
    EXPECT_TRUE(storage.calls().empty());
    EXPECT_TRUE(dir.tree().empty());
  }
}

TEST(CreateCacheDirs, OnAnEmptyRootCreatesEveryFolder) {
  TempDir dir;
  storage::DiskStorage storage;
  ASSERT_TRUE(create_cache_dirs(storage, dir.path(), "bkt"));
  // .zelto itself appears as the parent of the first folder created.
  EXPECT_EQ(dir.tree(), (std::vector<std::string>{".zelto", ".zelto/installed", ".zelto/objects",
                                                  ".zelto/packages", ".zelto/packages/bkt"}));
  ASSERT_TRUE(create_cache_dirs(storage, dir.path(), "bkt"));  // again: existing folders are fine
}

TEST(CreatePackageDirs, CreatesTheHomeFolderTooAndStopsAtTheFirstFailure) {
  TempDir dir;
  {
    storage::DiskStorage storage;
    // The working folder is created although the home folder did not exist beforehand.
    ASSERT_TRUE(create_package_dirs(storage, dir / "root", dir / "home", kAcme));
    EXPECT_TRUE(fs::is_directory(dir / "home/acme/sales"));
    EXPECT_TRUE(fs::is_directory(dir / "root/.zelto/installed/acme/sales"));
  }
  TempDir other;
  FaultyStorage storage;
  // With the second create-all failing, only the installed folder and its parents exist: objects
  // failed, and packages, the working folder and the namespace folder were never tried.
  storage.fail_nth(Op::CreateDirAll, 2);
  auto r = create_package_dirs(storage, other / "root", other / "home", kAcme);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(storage.count(Op::CreateDirAll), 2);  // the folders after the failure are not tried
  EXPECT_EQ(other.tree(), (std::vector<std::string>{"root", "root/.zelto", "root/.zelto/installed"}));
}

TEST(InstallCachedManifest, CopiesTheCachedManifestOverTheInstalledOne) {
  TempDir dir;
  storage::DiskStorage storage;
  // Host left empty, bucket bkt, namespace acme/sales and the fixed hash.
  const uri::ManifestUri uri{std::nullopt, "bkt", kAcme, kHash};
  // Writing the cached manifest creates packages/bkt but leaves installed absent.
  testing::write_text(*cached_manifest_path(dir.path(), "bkt", kHash), "PAR1 cached");
  // Without the installed folder: Io, nothing copied.
  auto missing = install_cached_manifest(storage, dir.path(), uri);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  // The install does not create the missing installed folder.
  EXPECT_FALSE(fs::exists(dir / ".zelto/installed"));

  ASSERT_TRUE(create_package_dirs(storage, dir.path(), dir / "home", kAcme));
  // An existing installed manifest is overwritten rather than kept.
  testing::write_text(*installed_manifest_path(dir.path(), kAcme, kHash), "old");
  ASSERT_TRUE(install_cached_manifest(storage, dir.path(), uri));
  EXPECT_EQ(testing::read_text(*installed_manifest_path(dir.path(), kAcme, kHash)), "PAR1 cached");

  // A missing source is Io too.
  const uri::ManifestUri other{std::nullopt, "bkt", kAcme, std::string(64, 'b')};
  auto no_source = install_cached_manifest(storage, dir.path(), other);
  ASSERT_FALSE(no_source);
  EXPECT_EQ(no_source.error().os_error(), ENOENT);
}

// Both folders start at 0755 and must end at 0700, proving the mode is set on existing folders and
// not only at creation.
TEST(CreateAuthDir, MakesBothFoldersOwnerOnlyAlsoWhenTheyExisted) {
  TempDir dir;
  storage::DiskStorage storage;
  fs::create_directories(dir / ".auth/h.example");
  fs::permissions(dir / ".auth", fs::perms(0755));
  fs::permissions(dir / ".auth/h.example", fs::perms(0755));
  auto made = create_auth_dir(storage, dir.path(), Host::domain("h.example"));
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir / ".auth/h.example");
  // Masks off the file-type bits so only the permission bits are compared; st starts zeroed, so a
  // path stat cannot read yields 0.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(dir / ".auth"), 0700u);
  EXPECT_EQ(mode(dir / ".auth/h.example"), 0700u);
  // A host folder created fresh also gets 0700.
  ASSERT_TRUE(create_auth_dir(storage, dir.path(), Host::domain("new.example")));
  EXPECT_EQ(mode(dir / ".auth/new.example"), 0700u);
}

}  // namespace
}  // namespace zelto::paths
