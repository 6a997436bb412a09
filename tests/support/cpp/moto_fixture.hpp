#pragma once
// The S3 peer for C++ tests: the moto server (tests/support/moto_server.py) on a free loopback
// port with signature checking on, plus boto3 (tests/support/s3_peer.py and package_seed.py, run
// by the launcher) to seed buckets and packages and read back what the library wrote.
//
// Typical use, one server per test suite:
//
//   class MyTest : public zelto::testing::MotoTest {};
//   TEST_F(MyTest, Something) {
//     moto().peer({{{"op", "create_bucket"}, {"bucket", "b1"}, {"region", "eu-west-2"}}});
//     ... the library under test reaches moto through AWS_ENDPOINT_URL_S3 ...
//   }
//
// MotoTest::SetUpTestSuite starts the server and exports, for the whole process:
//   AWS_ENDPOINT_URL_S3=<endpoint>, AWS_EC2_METADATA_DISABLED=true, NO_PROXY=127.0.0.1,localhost,
//   AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY = the allowed keys (the default chain's environment
//   source), AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE = missing files in a temporary folder,
//   and unsets AWS_SESSION_TOKEN, AWS_PROFILE, AWS_ENDPOINT_URL, AWS_REGION, AWS_DEFAULT_REGION.
// TearDownTestSuite stops a server that it started for itself (by its process id), leaves a shared
// one running, and restores nothing else.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "peer_process.hpp"

namespace zelto::testing {

struct AwsKeys {
  std::string access_key;
  std::string secret_key;
  std::string token;  // empty for long-term keys
};

class MotoServer {
 public:
  // Starts the launcher and waits until it listens. Null with `error` set when it cannot. A test
  // that CTest gave a `peers` slot (see tests/CMakeLists.txt) takes the slot's shared server over
  // instead, starting it when no earlier test of the slot did or the server at the slot's port is not
  // the one the slot started (its token differs): taken over, it has no bucket left and has forgotten
  // the requests, faults and region answers of the tests before.
  static std::unique_ptr<MotoServer> start(std::string* error);

  const std::string& endpoint() const { return endpoint_; }  // "http://127.0.0.1:<port>"
  int port() const { return port_; }
  const AwsKeys& keys() const { return keys_; }              // allowed everything
  const AwsKeys& denied_keys() const { return denied_; }     // allowed nothing
  const AwsKeys& session_keys() const { return session_; }   // an assumed role's temporary keys
  const AwsKeys& other_session_keys() const { return session2_; }  // those of a second session

  // Sets the variables listed above in this process.
  void export_environment() const;

  // boto3 with the allowed keys (or `as`): runs the ops of tests/support/s3_peer.py, returns
  // their results. A failure to run the peer fails the current test.
  nlohmann::json peer(const nlohmann::json& ops) const;
  nlohmann::json peer(const nlohmann::json& ops, const AwsKeys& as) const;
  // A package revision written by boto3 as another client would (tests/support/package_seed.py:
  // the request without endpoint and keys); its answer, or null after failing the current test.
  nlohmann::json seed(nlohmann::json request) const;

  // The launcher's control API.
  nlohmann::json requests() const;  // every S3 request seen since the last reset
  // Those of them that came from the library: boto3's carry its own user agent.
  std::vector<nlohmann::json> library_requests() const;
  void reset() const;               // forget requests, faults, region overrides
  void add_fault(const nlohmann::json& fault) const;
  // What the unsigned region HEAD answers for the bucket: a region text, "" for no header,
  // nullopt for the bucket's real region.
  void set_region_answer(const std::string& bucket, const std::optional<std::string>& region) const;

 private:
  MotoServer() = default;
  // Reads the launcher's ready text.
  bool take_info(const std::string& text, std::string* error);
  nlohmann::json control(const std::string& method, const std::string& path, const std::string& body) const;
  // The peer and the seeder run inside the launcher (no interpreter starts per call).
  nlohmann::json run_peer(const std::string& path, const nlohmann::json& request) const;

  std::unique_ptr<PeerProcess> process_;
  std::unique_ptr<TempDir> dir_;
  std::string endpoint_;
  int port_ = 0;
  std::string token_;  // a slot's server: what takes it over (empty for a server of this process)
  AwsKeys keys_, denied_, session_, session2_;
};

// A plain HTTP/1.1 exchange with a loopback port (for control APIs); returns the status and
// puts the body in `body_out`. -1 when the exchange fails.
int loopback_http(int port, const std::string& method, const std::string& path, const std::string& body,
                  std::string* body_out);

class MotoTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  // A server that did not start fails the suite set-up, which skips every test; should a test
  // run all the same, SetUp fails it, and fixtures built on it return from their SetUp on a fatal
  // failure before they touch the server.
  void SetUp() override;
  static MotoServer& moto() { return *server_; }
  static std::vector<nlohmann::json> library_requests() { return server_->library_requests(); }
  // A bucket name unique within the process, so tests of one suite never share state (a shared
  // server that a test takes over has no bucket of the tests before).
  static std::string unique_bucket(const std::string& stem);

 private:
  static MotoServer* server_;
  static std::string start_error_;
};

}  // namespace zelto::testing
