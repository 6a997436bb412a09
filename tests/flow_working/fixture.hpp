#pragma once
// Shared set-up of the working-copy flow tests: a moto server per suite, a data root and a home
// folder per test, a local domain over them, and packages seeded in a bucket through boto3 (objects,
// a Parquet manifest written by our writer and/or a JSON Lines one, the `latest` tag).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest_file.hpp"
#include "checksum/checksum.hpp"
#include "api/local_domain.hpp"
#include "manifest_io/build.hpp"
#include "manifest_io/jsonl.hpp"
#include "lineage/lineage.hpp"
#include "log_capture.hpp"
#include "manifest/table.hpp"
#include "moto_fixture.hpp"
#include "paths/paths.hpp"
#include "real_network.hpp"
#include "temp_dir.hpp"

namespace zelto::flow::test {

using Json = nlohmann::json;
using zelto::testing::TempDir;

using zelto::testing::read_text;
using zelto::testing::write_text;

// A checksum reader over bytes in memory.
class MemoryReader final : public checksum::Reader {
 public:
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Every entry below a folder with its size, for "nothing was written" checks.
inline std::vector<std::string> TempDirTree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(dir).string() +
                  (e.is_regular_file() ? ":" + std::to_string(e.file_size()) : std::string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline checksum::Multihash sha256_of(std::string_view bytes) {
  MemoryReader r(bytes);
  return *checksum::hash_sha256(r);
}
inline checksum::Multihash chunked_of(std::string_view bytes) {
  MemoryReader r(bytes);
  return *checksum::hash_sha256_chunked(r, bytes.size());
}

inline std::string base64(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

inline manifest::Header seed_header(const std::string& message) {
  manifest::Header h;
  h.info = zelto::json::Value::object();
  h.info["message"] = message;
  h.info["version"] = "v0";
  h.info["workflow"] = nullptr;
  return h;
}

struct SeedFile {
  SeedFile(std::string n, std::string c, bool ch = false, std::string k = {}, std::optional<std::string> rc = {})
      : name(std::move(n)), content(std::move(c)), chunked(ch), key(std::move(k)), row_content(std::move(rc)) {}
  std::string name;     // logical path (the object key below the package prefix unless `key` is set)
  std::string content;  // what the object holds
  bool chunked = false; // the row's hash kind
  std::string key;      // the object's key when it is not <prefix>/<name>/<name>
  std::optional<std::string> row_content;  // what the row says the content is (default: content)
  std::optional<checksum::Multihash> hash;  // the row's hash as given, whatever the content
  std::optional<std::string> place;         // the row's place as given (the object is still put)
};

struct Seeded {
  uri::ManifestUri uri;
  manifest::Table table;
};

class FlowTest : public zelto::testing::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    bucket_ = unique_bucket("flw");
    auto r = moto().peer(Json::array({{{"op", "create_bucket"}, {"bucket", bucket_}, {"versioned", true}}}));
    ASSERT_FALSE(r[0].contains("error")) << r.dump();
    disk_ = std::make_shared<storage::DiskStorage>();
    domain_ = std::make_unique<api::LocalDomain>(root_.path(), zelto::testing::real_remote_options(false, disk_));
    ASSERT_TRUE(domain_->set_home(home_.path()));
  }

  Json peer(const Json& op) { return moto().peer(Json::array({op}))[0]; }

  void put(const std::string& key, std::string_view body) {
    auto r = peer({{"op", "put_object"}, {"bucket", bucket_}, {"key", key}, {"body_b64", base64(body)}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
  }

  // Puts the files, builds their manifest and uploads it (Parquet and/or JSON Lines) and tags it
  // `latest` when asked.
  Seeded seed(const Namespace& ns, const std::vector<SeedFile>& files, bool parquet = true, bool jsonl = false,
              bool tag_latest = true, const std::string& message = "seed") {
    // One boto3 run puts every object, a second the manifests and the tag.
    Json puts = Json::array();
    for (const auto& f : files) {
      const std::string key = f.key.empty() ? ns.to_string() + "/" + f.name : f.key;
      puts.push_back({{"op", "put_object"}, {"bucket", bucket_}, {"key", key}, {"body_b64", base64(f.content)}});
    }
    const Json put = files.empty() ? Json::array() : moto().peer(puts);
    std::vector<manifest::Row> rows;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const SeedFile& f = files[i];
      const Json& r = put[i];
      EXPECT_FALSE(r.contains("error")) << r.dump();
      manifest::Row row;
      row.name = f.name;
      row.place = f.place.value_or(uri::S3Uri{bucket_, puts[i]["key"], r.value("version_id", std::string())}.to_string());
      const std::string said = f.row_content.value_or(f.content);
      row.size = said.size();
      row.hash = f.hash.value_or(f.chunked ? chunked_of(said) : sha256_of(said));
      row.info = zelto::json::Value{{"origin", "seed"}};
      rows.push_back(std::move(row));
    }
    manifest::Table table(seed_header(message), rows);
    TempDir build;
    auto built = manifest_io::build_manifest(*disk_, build.path(), build.path() / "out", table.header(), table.records());
    EXPECT_TRUE(built) << built.error().message();
    Json manifests = Json::array();
    auto add = [&](const std::string& key, std::string_view body) {
      manifests.push_back({{"op", "put_object"}, {"bucket", bucket_}, {"key", key}, {"body_b64", base64(body)}});
    };
    if (parquet) add(uri::parquet_manifest_key(built->top_hash), read_text(built->path));
    if (jsonl) {
      auto lines = manifest_io::JsonlManifest::from_table(table);
      EXPECT_TRUE(lines);
      add(uri::jsonl_manifest_key(built->top_hash), *manifest_io::write_jsonl_manifest(*lines));
    }
    if (tag_latest) add(latest_key(ns), built->top_hash);
    if (!manifests.empty()) {
      for (const Json& r : moto().peer(manifests)) EXPECT_FALSE(r.contains("error")) << r.dump();
    }
    return {uri::ManifestUri{std::nullopt, bucket_, ns, built->top_hash}, std::move(table)};
  }

  static std::string latest_key(const Namespace& ns) { return ".zelto/named_packages/" + ns.to_string() + "/latest"; }

  void tag(const Namespace& ns, const std::string& hash) { put(latest_key(ns), hash); }

  lineage::DomainLineage read_lineage() {
    auto l = lineage::read_domain_lineage(*disk_, domain_->lineage());
    EXPECT_TRUE(l) << l.error().message();
    return l ? *l : lineage::DomainLineage{};
  }
  lineage::PackageLineage package_lineage(const Namespace& ns) { return read_lineage().packages.at(ns); }
  std::filesystem::path working(const Namespace& ns) { return home_.path() / ns.prefix / ns.name; }
  manifest::Table installed_manifest(const Namespace& ns, const std::string& hash) {
    auto t = zelto::testing::read_manifest_file(*paths::installed_manifest_path(root_.path(), ns, hash));
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : manifest::Table{};
  }

  // Everything around the data root and the home folder (inside the sandbox but outside both):
  // a flow must leave it as it was.
  std::vector<std::string> outside() const { return zelto::testing::snapshot_except(sandbox_.path(), {root_.path(), home_.path()}); }

  TempDir sandbox_;
  TempDir root_{sandbox_.path(), "root-"};
  TempDir home_{sandbox_.path(), "home-"};
  std::string bucket_;
  std::shared_ptr<storage::DiskStorage> disk_;
  std::unique_ptr<api::LocalDomain> domain_;
  zelto::testing::LogCapture logs_;
};

inline const Namespace kPkg{"team", "data"};

}  // namespace zelto::flow::test
