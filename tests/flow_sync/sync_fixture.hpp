/*
 * Gives the sync flow tests one data root per Workspace and one moto-backed S3 fixture per
 * SyncTest, and joins them through helpers that run a flow the way the package handle does.
 * Workspace keeps a temporary folder holding the data root, the home folder and data.json, and
 * reads lineage and installed Parquet manifests back from disk. SyncTest builds S3 remotes, talks
 * to the moto server through one-operation peer calls, and seeds, reads and tags objects there.
 * Each do_* helper first reads the package lineage and the manifest of its current hash, so
 * install must have run for the namespace beforehand.
 */
#pragma once
// Shared set-up of the synchronisation flow tests: a moto server per suite, a data root and a home
// folder per test, packages seeded with boto3 (tests/support/package_seed.py), and helpers that run
// the flows the way the installed-package operations do (read data.json, run one flow, write the
// lineage back only when the flow succeeded).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checksum/codec.hpp"
#include "core/base64.hpp"
#include "core/clock.hpp"
#include "flow/certify_latest.hpp"
#include "flow/commit.hpp"
#include "flow/install_package.hpp"
#include "flow/install_paths.hpp"
#include "flow/pull.hpp"
#include "flow/push.hpp"
#include "flow/reset_to_latest.hpp"
#include "flow/status.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "aws/environment.hpp"
#include "remote/s3.hpp"
#include "lineage/lineage.hpp"
#include "log_capture.hpp"
#include "moto_fixture.hpp"
#include "paths/paths.hpp"
#include "real_network.hpp"

namespace zelto::flow::test {

using nlohmann::json;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // logical path -> content

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Parent folders are created first so tests can write paths such as "new/big.bin"; trunc drops the
// old content, so writing "mine" over "mine, changed" leaves four bytes and no tail.
inline void spit(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}
inline std::string b64(const std::string& s) {
  return base64_encode(std::string_view(s));
}
// A string that does not decode records a test failure and returns an empty string, so the
// caller's own expectations still run.
inline std::string unb64(const std::string& s) {
  auto bytes = checksum::base64_decode(s);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}
// Every regular file below `dir`, by path relative to it ("/" separated), with its content.
inline Files tree_files(const fs::path& dir) {
  Files out;
  // A folder that does not exist gives an empty map instead of letting the directory iterator
  // throw.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // generic_string keeps "/" separators, so keys compare equal to logical paths such as
    // "dir/b.csv"; only regular files are listed, so folders never appear.
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = slurp(e.path());
  }
  return out;
}

// One data root with its home folder and lineage file.
struct Workspace {
  // Declared first because root and home are initialised from dir.path(); moving it below them
  // would read an unconstructed member.
  zelto::testing::TempDir dir{"zelto-sync-"};
  fs::path root = dir.path() / "data";
  fs::path home = dir.path() / "home";
  storage::DiskStorage storage;

  // root is created before set_home because io() names the lineage file inside root.
  Workspace() {
    fs::create_directories(root);
    EXPECT_TRUE(lineage::set_home(storage, io(), home));
  }
  lineage::DomainLineageIo io() const { return lineage::DomainLineageIo{paths::lineage_file(root)}; }
  lineage::PackageLineageIo package_io(const Namespace& ns) const { return io().package(ns); }
  // For the namespace {"p", "moved"} this gives home/p/moved.
  fs::path working(const Namespace& ns) const { return home / ns.prefix / ns.name; }
  // Raw bytes, so a failed flow can be shown to leave data.json byte-for-byte unchanged.
  std::string data_json() const { return slurp(paths::lineage_file(root)); }

  // On failure a test failure is recorded and an empty lineage returned, so the test can still
  // reach its later checks.
  lineage::PackageLineage read(const Namespace& ns) {
    auto r = lineage::read_package_lineage(storage, package_io(ns));
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->second : lineage::PackageLineage{};
  }
  Result<manifest::Table> installed_manifest(const Namespace& ns, const std::string& hash) {
    auto path = ZELTO_TRY(paths::installed_manifest_path(root, ns, hash));
    return manifest_io::read_parquet_manifest(storage, path);
  }
  // Fails when the Parquet manifest named by current_hash is not installed under the data root.
  Result<manifest::Table> current_manifest(const Namespace& ns) {
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(storage, package_io(ns)));
    return installed_manifest(ns, lin.current_hash());
  }
};

class SyncTest : public zelto::testing::MotoTest {
 protected:
  // With no endpoint the real remote options are used unchanged. With one, a separate environment
  // sends S3 to that URL, turns off EC2 metadata, supplies moto's keys and names config and
  // credential files inside the temp folder that nothing here creates, so the user's own AWS
  // settings cannot take part.
  remote::RemoteOptions options(const std::optional<std::string>& endpoint = std::nullopt) {
    remote::RemoteOptions o = zelto::testing::real_remote_options();
    if (endpoint) {
      auto env = std::make_shared<aws::MapEnvironment>();
      env->set("AWS_ENDPOINT_URL_S3", *endpoint);
      env->set("AWS_EC2_METADATA_DISABLED", "true");
      env->set("AWS_ACCESS_KEY_ID", moto().keys().access_key);
      env->set("AWS_SECRET_ACCESS_KEY", moto().keys().secret_key);
      env->set("AWS_CONFIG_FILE", (ws_.dir.path() / "no-aws-config").string());
      env->set("AWS_SHARED_CREDENTIALS_FILE", (ws_.dir.path() / "no-aws-credentials").string());
      o.env = env;
    }
    return o;
  }
  // Builds a fresh remote on each call, so a test can make one per push.
  remote::S3Remote make_remote(const Workspace& ws) { return remote::S3Remote(ws.root, options()); }

  std::string make_bucket() {
    std::string name = unique_bucket("sync");
    // Versioning is on so every upload gets a version id, which the rows' places and object_text's
    // version argument rely on.
    auto r = peer({{"op", "create_bucket"}, {"bucket", name}, {"versioned", true}});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    return name;
  }
  // The server takes a list of operations; this sends a list of one and returns its single result.
  json peer(const json& op) { return moto().peer(json::array({op}))[0]; }

  // A revision written by another client: objects, JSON Lines manifest, and `latest` unless told.
  json seed(const std::string& bucket, const Namespace& ns, const Files& files, bool latest = true,
            const std::string& message = "seed", const std::string& manifest_key_hash = "",
            bool plain_hashes = false) {
    json encoded = json::object();
    // Contents are base64 encoded so binary data such as big_content survives the JSON request.
    for (const auto& [k, v] : files) encoded[k] = b64(v);
    json req = {{"bucket", bucket}, {"namespace", ns.to_string()}, {"message", message}, {"files", encoded},
                {"latest", latest}};
    // An empty manifest_key_hash leaves the key out of the request; plain_hashes asks for SHA256
    // rows instead of the default hash type.
    if (!manifest_key_hash.empty()) req["manifest_key_hash"] = manifest_key_hash;
    if (plain_hashes) req["hash_type"] = "SHA256";
    return moto().seed(std::move(req));
  }
  void set_latest(const std::string& bucket, const Namespace& ns, const std::string& body) {
    auto r = peer({{"op", "put_object"}, {"bucket", bucket}, {"key", ".zelto/named_packages/" + ns.to_string() + "/latest"},
                   {"body", body}});
    EXPECT_FALSE(r.contains("error")) << r.dump();
  }
  // An empty version reads the object's newest version; a failed read records a failure and
  // returns an empty string.
  std::string object_text(const std::string& bucket, const std::string& key, const std::string& version = "") {
    json op = {{"op", "get_object"}, {"bucket", bucket}, {"key", key}};
    if (!version.empty()) op["version_id"] = version;
    auto r = peer(op);
    EXPECT_FALSE(r.contains("error")) << key << " " << r.dump();
    return r.contains("body_b64") ? unb64(r["body_b64"]) : std::string();
  }
  std::string latest_body(const std::string& bucket, const Namespace& ns) {
    return object_text(bucket, ".zelto/named_packages/" + ns.to_string() + "/latest");
  }

  // Installs the revision and every one of its paths (or only those of `only`), as the
  // remote-package route does.
  void install(Workspace& ws, const remote::S3Remote& remote, const uri::ManifestUri& uri,
               const std::optional<std::vector<std::string>>& only = std::nullopt) {
    // The cache and package folders must exist before install_package runs.
    ASSERT_TRUE(paths::create_cache_dirs(ws.storage, ws.root, uri.bucket));
    ASSERT_TRUE(paths::create_package_dirs(ws.storage, ws.root, ws.home, uri.namespace_));
    auto domain = lineage::read_domain_lineage(ws.storage, ws.io());
    ASSERT_TRUE(domain) << domain.error().message();
    auto installed = install_package(std::move(*domain), ws.root, ws.storage, remote, uri);
    ASSERT_TRUE(installed) << installed.error().message();
    // The domain lineage is written before ws.read below, because install_paths starts from the
    // package lineage that this write records.
    ASSERT_TRUE(lineage::write_domain_lineage(ws.storage, ws.io(), std::move(*installed)));
    auto manifest = ws.installed_manifest(uri.namespace_, uri.hash);
    ASSERT_TRUE(manifest) << manifest.error().message();
    std::vector<manifest::LogicalPath> all;
    for (const auto& [path, row] : manifest->rows()) {
      // With only = {"a.txt"}, b.txt stays in the manifest but is never downloaded into the
      // working folder.
      if (!only || std::find(only->begin(), only->end(), path.text()) != only->end()) all.push_back(path);
    }
    auto lin = ws.read(uri.namespace_);
    auto with_paths = install_paths(std::move(lin), ws.working(uri.namespace_), uri.namespace_, *manifest, ws.root,
                                    ws.storage, remote, all);
    ASSERT_TRUE(with_paths) << with_paths.error().message();
    ASSERT_TRUE(lineage::write_package_lineage(ws.storage, ws.package_io(uri.namespace_), std::move(*with_paths)));
  }

  Result<InstalledPackageStatus> run_status(Workspace& ws, const Namespace& ns) {
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(ws.storage, ws.package_io(ns)));
    auto manifest = ZELTO_TRY(ws.current_manifest(ns));
    // The lineage returned by status is dropped; only the status itself is reported.
    auto [lin2, st] = ZELTO_TRY(status(std::move(lin), ws.storage, manifest, folder));
    return st;
  }

  // The operations of the installed-package handle, each writing data.json only on success (pull and
  // reset write it themselves, as part of their swap).
  Result<lineage::PackageLineage> do_commit(Workspace& ws, const Namespace& ns, const std::string& message,
                                            const Clock& clock = SystemClock::instance()) {
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(ws.storage, ws.package_io(ns)));
    auto manifest = ZELTO_TRY(ws.current_manifest(ns));
    auto [lin2, st] = ZELTO_TRY(status(std::move(lin), ws.storage, manifest, folder));
    // commit receives the lineage status returned, not the one read from disk.
    auto out = ZELTO_TRY(commit(std::move(lin2), folder, ns, message, std::nullopt, std::nullopt, st, manifest, ws.root,
                                ws.storage, clock));
    // Every ZELTO_TRY above returns early on failure, so data.json is written only after commit
    // succeeds.
    return lineage::write_package_lineage(ws.storage, ws.package_io(ns), std::move(out));
  }
  Result<lineage::PackageLineage> do_push(Workspace& ws, const remote::S3Remote& remote, const Namespace& ns) {
    // Package folders are recreated before reading lineage; cache folders need the bucket that the
    // lineage names, so they come after the read.
    ZELTO_TRY_VOID(paths::create_package_dirs(ws.storage, ws.root, ws.home, ns));
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(ws.storage, ws.package_io(ns)));
    ZELTO_TRY_VOID(paths::create_cache_dirs(ws.storage, ws.root, lin.remote.bucket));
    auto manifest = ZELTO_TRY(ws.current_manifest(ns));
    // A failed push returns here without writing, which is how tests find data.json unchanged
    // after an error.
    auto out = ZELTO_TRY(push(std::move(lin), manifest, ns, ws.root, ws.storage, remote));
    return lineage::write_package_lineage(ws.storage, ws.package_io(ns), std::move(out));
  }
  Result<lineage::PackageLineage> do_pull(Workspace& ws, const remote::S3Remote& remote, const Namespace& ns) {
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(ws.storage, ws.package_io(ns)));
    ZELTO_TRY_VOID(paths::create_cache_dirs(ws.storage, ws.root, lin.remote.bucket));
    auto manifest = ZELTO_TRY(ws.current_manifest(ns));
    auto [lin2, st] = ZELTO_TRY(status(std::move(lin), ws.storage, manifest, folder));
    // pull receives the package io and writes data.json itself, so this helper writes nothing.
    return pull(std::move(lin2), std::move(st), folder, ns, manifest, ws.root, ws.storage, remote, ws.package_io(ns));
  }
  Result<lineage::PackageLineage> do_reset(Workspace& ws, const remote::S3Remote& remote, const Namespace& ns) {
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(ws.storage, ws.package_io(ns)));
    ZELTO_TRY_VOID(paths::create_cache_dirs(ws.storage, ws.root, lin.remote.bucket));
    auto manifest = ZELTO_TRY(ws.current_manifest(ns));
    return reset_to_latest(std::move(lin), folder, ns, manifest, ws.root, ws.storage, remote, ws.package_io(ns));
  }
  Result<lineage::PackageLineage> do_certify(Workspace& ws, const remote::S3Remote& remote,
                                             const Namespace& ns) {
    auto [folder, lin] = ZELTO_TRY(lineage::read_package_lineage(ws.storage, ws.package_io(ns)));
    // Certifies the revision the lineage names as its remote, copied before lin is moved into
    // certify_latest.
    uri::ManifestUri revision = lin.remote;
    auto out = ZELTO_TRY(certify_latest(std::move(lin), std::move(revision), remote));
    return lineage::write_package_lineage(ws.storage, ws.package_io(ns), std::move(out));
  }

  Workspace ws_;
  zelto::testing::LogCapture logs_;
};

inline uri::ManifestUri revision(const std::string& bucket, const Namespace& ns, const std::string& hash) {
  // The first field is left empty; tests name revisions only by bucket, namespace and hash.
  return uri::ManifestUri{std::nullopt, bucket, ns, hash};
}

}  // namespace zelto::flow::test
