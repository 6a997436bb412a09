#pragma once
// Shared set-up of the S3 remote tests: a moto server per suite, a data root per test, a remote
// over them, and helpers to seed buckets and credentials and to read what reached the server.
#include <gtest/gtest.h>

#include <fstream>

#include "auth/auth_files.hpp"
#include "remote/s3.hpp"
#include "log_capture.hpp"
#include "moto_fixture.hpp"
#include "paths/paths.hpp"
#include "real_network.hpp"

namespace zelto::remote::test {

using nlohmann::json;
using testing::AwsKeys;

inline const std::string kTarget(kLogTarget);
inline const Host kCatalog = Host::domain("catalog.zelto.test");

class RemoteTest : public zelto::testing::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    // Should anything try to leave loopback over HTTPS, it meets a dead loopback proxy.
    proxy_ = std::make_unique<zelto::testing::ScopedEnv>("https_proxy", "http://127.0.0.1:9");
  }

  RemoteOptions options() { return zelto::testing::real_remote_options(); }
  S3Remote remote() { return S3Remote(root_.path(), options()); }

  // A remote whose no-catalog road signs with `keys` (the default chain reads this environment).
  S3Remote remote_as(const AwsKeys& keys) { return remote_over(environment_as(keys)); }
  S3Remote remote_over(std::shared_ptr<const aws::Environment> env) {
    RemoteOptions o = options();
    o.env = std::move(env);
    return S3Remote(root_.path(), o);
  }
  // The environment of `remote_as`, which the test may change while the remote reads it.
  std::shared_ptr<aws::MapEnvironment> environment_as(const AwsKeys& keys) {
    auto env = std::make_shared<aws::MapEnvironment>();
    env->set("AWS_ENDPOINT_URL_S3", moto().endpoint());
    env->set("AWS_EC2_METADATA_DISABLED", "true");
    env->set("AWS_ACCESS_KEY_ID", keys.access_key);
    env->set("AWS_SECRET_ACCESS_KEY", keys.secret_key);
    if (!keys.token.empty()) env->set("AWS_SESSION_TOKEN", keys.token);
    env->set("AWS_CONFIG_FILE", (root_.path() / "no-aws-config").string());
    env->set("AWS_SHARED_CREDENTIALS_FILE", (root_.path() / "no-aws-credentials").string());
    return env;
  }

  std::string bucket(bool versioned = false, const std::string& region = "us-east-1") {
    std::string name = unique_bucket("rmt");
    auto r = moto().peer(json::array({{{"op", "create_bucket"}, {"bucket", name}, {"region", region},
                                       {"versioned", versioned}}}));
    EXPECT_FALSE(r[0].contains("error")) << r.dump();
    return name;
  }

  json peer(const json& op) { return moto().peer(json::array({op}))[0]; }

  // Stores credentials for a catalog host as a login would.
  void store_credentials(const Host& host, const AwsKeys& keys, std::chrono::seconds valid_for = std::chrono::hours(1)) {
    storage::DiskStorage disk;
    auto dir = paths::create_auth_dir(disk, root_.path(), host);
    ASSERT_TRUE(dir);
    zelto::auth::Credentials c{keys.access_key, keys.secret_key, keys.token,
                               std::chrono::floor<std::chrono::seconds>(SystemClock::instance().now()) + valid_for};
    ASSERT_TRUE(auth::write_credentials(disk, *dir, c));
  }
  std::filesystem::path credentials_file(const Host& host) {
    return *paths::auth_dir(root_.path(), host) / "credentials.json";
  }

  // The library's signed S3 requests (the bucket-region HEAD is not signed).
  std::vector<json> signed_library_requests() {
    std::vector<json> out;
    for (auto& r : library_requests()) {
      if (r["headers"].contains("authorization")) out.push_back(r);
    }
    return out;
  }
  int region_requests(const std::string& bucket) {
    int n = 0;
    for (auto& r : moto().requests()) {
      if (r["method"] == "HEAD" && r["bucket"] == bucket && r["key"] == "" && !r["headers"].contains("authorization")) ++n;
    }
    return n;
  }

  std::filesystem::path write_file(const std::string& name, const std::string& data) {
    auto p = root_.path() / name;
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
  }

  zelto::testing::TempDir root_;
  zelto::testing::LogCapture logs_;
  std::unique_ptr<zelto::testing::ScopedEnv> proxy_;
};

}  // namespace zelto::remote::test
