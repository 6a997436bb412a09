#pragma once
// The command harness against the moto server: a bucket per test, package revisions seeded with
// boto3 (tests/support/package_seed.py), and a data root whose storage a test can hold at a chosen
// step (FaultyStorage::on_call) to force two commands to interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "checksum/codec.hpp"
#include "core/base64.hpp"
#include "command_harness.hpp"
#include "faulty_storage.hpp"
#include "lineage/lineage.hpp"
#include "log_capture.hpp"
#include "moto_fixture.hpp"
#include "peer_process.hpp"

namespace zelto::desk::test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::error_fragment;
using testing::success_fragment;
using Level = log::Level;
using Files = std::map<std::string, std::string>;

inline constexpr std::string_view kCommands = "zelto_desk::commands";
inline constexpr std::string_view kModel = "zelto_desk::model";

inline std::string q(std::string_view text) { return json(std::string(text)).dump(); }

class DeskS3Test : public testing::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    bucket = unique_bucket("desk");
    auto r = moto().peer(json::array({{{"op", "create_bucket"}, {"bucket", bucket}, {"versioned", true}}}));
    ASSERT_FALSE(r[0].contains("error")) << r.dump();
    ASSERT_TRUE(lineage::set_home(*storage, lineage::DomainLineageIo{h.lineage_file()}, h.home));
  }

  // A held step never outlives a failed test.
  void TearDown() override { release.open(); }

  // A revision written by another client; `latest` names it unless told otherwise. Its top hash.
  std::string seed(const Files& files, bool latest = true, const std::string& message = "seed") {
    json encoded = json::object();
    for (const auto& [k, v] : files) {
      encoded[k] = base64(v);
    }
    auto parsed = moto().seed({{"bucket", bucket}, {"namespace", ns.to_string()}, {"message", message},
                               {"files", encoded}, {"latest", latest}});
    EXPECT_TRUE(parsed.is_object()) << parsed.dump();
    return parsed.is_object() ? parsed["top_hash"].get<std::string>() : std::string();
  }
  std::string uri(const std::string& hash, const std::string& path = "") const {
    return "zelto+s3://" + bucket + "#package=" + ns.to_string() + (hash.empty() ? "" : "@" + hash) +
           (path.empty() ? "" : "&path=" + path);
  }
  // package_install_paths as the installed-package page sends it.
  testing::Reply install(const std::string& hash, const json& paths = json::array(), const std::string& path = "") {
    return h.call("package_install_paths", json{{"uri", uri(hash, path)}, {"paths", paths}}.dump());
  }
  testing::Reply on_package(const std::string& command) {
    return h.call(command, json{{"namespace", ns.to_string()}}.dump());
  }
  testing::Reply commit(const std::string& message, const std::string& metadata = "",
                        const std::optional<std::string>& workflow = std::nullopt) {
    json args = {{"namespace", ns.to_string()}, {"message", message}, {"metadata", metadata}};
    if (workflow) args["workflow"] = *workflow;
    return h.call("package_commit", args.dump());
  }

  json data_json() const { return json::parse(h.data_json()); }
  json entry() const { return data_json()["packages"][ns.to_string()]; }
  fs::path working() const { return h.home / ns.prefix / ns.name; }

  std::string object(const std::string& key) {
    auto r = moto().peer(json::array({{{"op", "get_object"}, {"bucket", bucket}, {"key", key}}}))[0];
    if (!r.contains("body_b64")) return "<" + r.dump() + ">";
    return unbase64(r["body_b64"].get<std::string>());
  }
  std::string latest() { return object(".zelto/named_packages/" + ns.to_string() + "/latest"); }
  void put(const std::string& key, const std::string& body) {
    auto r = moto().peer(json::array({{{"op", "put_object"}, {"bucket", bucket}, {"key", key}, {"body", body}}}));
    ASSERT_FALSE(r[0].contains("error")) << r.dump();
  }

  static std::string base64(const std::string& s) {
    return base64_encode(std::string_view(s));
  }
  static std::string unbase64(const std::string& s) {
    auto bytes = checksum::base64_decode(s);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64>");
  }

  // Holds the first primitive call that `match` picks (once armed) until `release`, and tells
  // `held` when it got there.
  void hold_at(std::function<bool(storage::Op, const fs::path&)> match) {
    auto armed = std::make_shared<std::atomic<bool>>(true);
    storage->on_call([this, match = std::move(match), armed](storage::Op op, const fs::path& p) {
      if (!match(op, p) || !armed->exchange(false)) return;
      held.open();
      release.wait();
    });
  }
  // Opens `contended` when some caller has to wait for the named lock.
  void watch_lock(const std::string& name) {
    h.model->set_lock_observer([this, name](const std::string& lock) {
      if (lock == name) contended.open();
    });
  }

  const Namespace ns{"team", "data"};
  std::string bucket;
  testing::LogCapture logs;
  std::shared_ptr<testing::FaultyStorage> storage = std::make_shared<testing::FaultyStorage>();
  testing::CommandHarness h{storage};
  testing::Latch held, release, contended;
};

}  // namespace zelto::desk::test
