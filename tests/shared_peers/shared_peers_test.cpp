// The moto servers that the s3 tests of a run share, one a CTest resource slot
// (tests/support/cpp/moto_fixture.cpp, tests/support/peer_pool.py): a test on a slot takes over
// only the server that slot started, and finds it empty. Each case plays a run of its own in a
// temporary peers folder, so the run's own servers are never touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "moto_fixture.hpp"
#include "peer_process.hpp"

namespace zelto::testing {
namespace {

using nlohmann::json;

class SharedPeersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The servers started here are detached: the run's stop ends them.
    stop_pool(folder_.path());
  }

  // This process as CTest starts a test given slot `slot` of the peers in our folder.
  void take_slot(int slot) {
    // The previous slot's variables are put back first, so that these replace them.
    count_.reset();
    type_.reset();
    given_.reset();
    dir_.reset();
    count_ = std::make_unique<ScopedEnv>("CTEST_RESOURCE_GROUP_COUNT", "1");
    type_ = std::make_unique<ScopedEnv>("CTEST_RESOURCE_GROUP_0", "peers");
    given_ = std::make_unique<ScopedEnv>("CTEST_RESOURCE_GROUP_0_PEERS",
                                         ("id:" + std::to_string(slot) + ",slots:1").c_str());
    dir_ = std::make_unique<ScopedEnv>("ZELTO_TEST_PEERS_DIR", folder_.path().c_str());
  }

  std::unique_ptr<MotoServer> start() {
    std::string error;
    auto server = MotoServer::start(&error);
    EXPECT_NE(server, nullptr) << error;
    return server;
  }

  json slot_file(int slot) const {
    return json::parse(read_text(folder_.path() / ("moto-" + std::to_string(slot) + ".json")), nullptr, false);
  }

  static void stop_pool(const std::filesystem::path& folder) {
    EXPECT_EQ(run_shell("python3 '" + support_file("peer_pool.py").string() + "' '" + folder.string() + "'"), 0);
  }

  static bool answers(int port) { return loopback_http(port, "GET", "/__zelto/requests", "", nullptr) == 200; }

  TempDir folder_{"zelto-peers-"};

 private:
  std::unique_ptr<ScopedEnv> count_, type_, given_, dir_;
};

TEST_F(SharedPeersTest, ALaterTestOfTheSlotGetsTheSameServerWithNothingOfTheTestsBefore) {
  take_slot(1);
  auto first = start();
  ASSERT_NE(first, nullptr);
  const auto ops = json::array({{{"op", "create_bucket"}, {"bucket", "kept-by-an-earlier-test"}},
                                {{"op", "put_object"}, {"bucket", "kept-by-an-earlier-test"}, {"key", "k"}, {"body", "b"}}});
  const auto made = first->peer(ops);
  ASSERT_FALSE(made[1].contains("error")) << made;
  first->add_fault({{"action", "status"}, {"status", 500}, {"method", "GET"}});

  auto later = start();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->port(), first->port());
  EXPECT_EQ(later->requests(), json::array());
  // The fault is gone too: this read reaches moto, which has no such bucket any more.
  const auto read = later->peer(json::array({{{"op", "get_object"}, {"bucket", "kept-by-an-earlier-test"}, {"key", "k"}}}));
  EXPECT_EQ(read, json::array({{{"error", "NoSuchBucket"}}})) << read;
  // The same name is free for this test's own bucket, and its listing has only this test's object.
  const auto again = later->peer(ops);
  ASSERT_FALSE(again[1].contains("error")) << again;
  const auto listed = later->peer(json::array({{{"op", "list_versions"}, {"bucket", "kept-by-an-earlier-test"}}}));
  EXPECT_EQ(listed[0]["versions"].size(), 1u) << listed;
}

TEST_F(SharedPeersTest, AServerThatDoesNotKnowTheSlotsTokenIsLeftAloneAndTheSlotGetsANewOne) {
  // Slot 1's server, with a bucket of the test now using it.
  take_slot(1);
  auto other = start();
  ASSERT_NE(other, nullptr);
  other->peer(json::array({{{"op", "create_bucket"}, {"bucket", "in-use"}}}));
  // Slot 2's file names that port with slot 2's own token, as when slot 2's server ended idle and
  // slot 1's new one was given its port.
  auto info = slot_file(1);
  info["token"] = "slot-2-token";
  write_text(folder_.path() / "moto-2.json", info.dump());

  take_slot(2);
  auto own = start();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->port(), other->port());
  EXPECT_NE(slot_file(2)["token"], "slot-2-token");
  EXPECT_EQ(slot_file(2)["port"], own->port());
  // Its bucket is still there (an emptied server answers NoSuchBucket).
  const auto still = other->peer(json::array({{{"op", "list_versions"}, {"bucket", "in-use"}}}));
  EXPECT_EQ(still, json::array({{{"versions", json::array()}}})) << still;
}

TEST_F(SharedPeersTest, TheRunsStopEndsTheSlotsServersAndNoLauncherOfAnotherToken) {
  take_slot(1);
  auto server = start();
  ASSERT_NE(server, nullptr);
  const auto info = slot_file(1);
  ASSERT_TRUE(info.contains("pid")) << info;

  // A slot file of another run naming this live launcher with a token it was not started with.
  TempDir elsewhere("zelto-peers-");
  write_text(elsewhere.path() / "moto-1.json", json{{"pid", info["pid"]}, {"token", "not-its-token"}}.dump());
  stop_pool(elsewhere.path());
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "moto-1.json"));
  EXPECT_TRUE(answers(server->port()));

  stop_pool(folder_.path());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "moto-1.json"));
  EXPECT_NE(::kill(info["pid"].get<pid_t>(), 0), 0) << "the launcher still runs";
}

// What CTest hands every s3 test, through cmake/Zelto.cmake: all of it, not the first item alone.
TEST(SharedPeersEnvironment, ATestGivenAPeersSlotHasThePeersFolderAndTheLoopbackSettings) {
  if (std::getenv("CTEST_RESOURCE_GROUP_COUNT") == nullptr) GTEST_SKIP() << "not run by CTest with its resource file";
  const char* folder = std::getenv("ZELTO_TEST_PEERS_DIR");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "resources.json")) << folder;
  EXPECT_STREQ(std::getenv("NO_PROXY"), "127.0.0.1,localhost");
  EXPECT_STREQ(std::getenv("AWS_EC2_METADATA_DISABLED"), "true");
  EXPECT_STREQ(std::getenv("CTEST_RESOURCE_GROUP_0"), "peers");
}

}  // namespace
}  // namespace zelto::testing
