/*
 * Starts a moto S3 server as a Python peer process, or reuses one a previous test left in its
 * CTest resource slot, and gives tests its endpoint and keys. MotoServer::start finds the slot,
 * then either takes over the slot's server or launches a new one. It reads the JSON the server
 * announces through take_info. The other methods post JSON to the server's /__zelto control paths
 * through loopback_http. MotoTest starts one server per suite, exports the AWS variables that
 * point at it, and resets it before each test.
 */
#include "moto_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>

namespace zelto::testing {

namespace {

// The shared server of this test's CTest resource slot, when the run gives the test one: the
// `peers` resource of tests/CMakeLists.txt, whose slot file names the server once a test of that
// slot has started it. A slot serves one test at a time, so its file needs no lock.
std::optional<std::filesystem::path> pool_slot_file() {
  const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
  const char* type = std::getenv("CTEST_RESOURCE_GROUP_0");
  const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_PEERS");  // "id:<slot>,slots:1"
  const char* folder = std::getenv("ZELTO_TEST_PEERS_DIR");
  if (count == nullptr || std::atoi(count) < 1 || type == nullptr || std::string_view(type) != "peers" ||
      given == nullptr || folder == nullptr) {
    return std::nullopt;
  }
  const std::string_view spec(given);
  if (!spec.starts_with("id:")) return std::nullopt;
  // Takes the text between "id:" and the first comma: "id:3,slots:1" gives "3". With no comma,
  // find returns npos and substr takes the rest.
  const std::string slot(spec.substr(3, spec.find(',') - 3));
  // Only a non-empty run of digits is accepted as a slot id.
  if (slot.empty() || slot.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::filesystem::path(folder) / ("moto-" + slot + ".json");
}

// What a slot's server is started with and must present back: a server that ended (idle) leaves its
// port free, and another slot's new server may take it.
std::string new_token() {
  // Four 8-digit hex parts make a 32-character token. part has room for the 8 digits and
  // snprintf's terminating nul.
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

}  // namespace

std::unique_ptr<MotoServer> MotoServer::start(std::string* error) {
  const auto slot = pool_slot_file();
  std::unique_ptr<MotoServer> server(new MotoServer());
  // Made even when an existing server is reused, because export_environment builds paths inside
  // it.
  server->dir_ = std::make_unique<TempDir>("zelto-moto-");
  if (slot) {
    // The slot's server, if a test before this one started it and it still answers with the slot's
    // token: it then deletes every bucket and forgets the requests, faults and region answers, so this
    // test sees only what it makes itself.
    if (server->take_info(read_text(*slot), nullptr) && !server->token_.empty() &&
        loopback_http(server->port_, "POST", "/__zelto/take-over", nlohmann::json{{"token", server->token_}}.dump(),
                      nullptr) == 200) {
      return server;
    }
  }
  PeerProcess::Options o;
  o.argv = {"python3", support_file("moto_server.py").string()};
  o.env = {{"AWS_EC2_METADATA_DISABLED", "true"}, {"NO_PROXY", "127.0.0.1,localhost"}};
  o.stderr_file = server->dir_->path() / "moto.log";
  o.ready_timeout = std::chrono::milliseconds(60'000);
  if (slot) {
    // It serves the slot's later tests too, and ends at the run's cleanup (or, failing that, when idle).
    o.argv.insert(o.argv.end(), {"--idle-exit", "900", "--token", new_token()});
    // The log sits beside the slot file: moto-3.json gets moto-3.log.
    o.stderr_file = slot->parent_path() / (slot->stem().string() + ".log");
    // Detached so the server outlives this test process and can serve the slot's next test.
    o.detached = true;
  }
  server->process_ = PeerProcess::start(o, error);
  if (!server->process_) return nullptr;
  if (!server->take_info(server->process_->ready_text(), error)) return nullptr;
  if (slot) {
    // Written to a .part file and then renamed within the same folder, so a later test never reads
    // a half-written slot file.
    const auto part = slot->string() + ".part";
    write_text(part, server->process_->ready_text());
    std::filesystem::rename(part, *slot);
  }
  return server;
}

bool MotoServer::take_info(const std::string& text, std::string* error) {
  // Parsing without exceptions yields a discarded value on bad input, which fails is_object(). The
  // session2 key serves as the mark of a full announcement.
  auto info = nlohmann::json::parse(text, nullptr, false);
  if (!info.is_object() || !info.contains("session2")) {
    if (error) *error = "the moto launcher announced something that is not its JSON";
    return false;
  }
  endpoint_ = info["endpoint"];
  port_ = info["port"];
  // Defaults to empty when the announcement carries no token, and start only reuses a server whose
  // token is non-empty.
  token_ = info.value("token", "");
  // The plain key pairs leave the third member empty; only the two session identities carry a
  // token.
  keys_ = {info["access_key"], info["secret_key"], ""};
  denied_ = {info["denied_access_key"], info["denied_secret_key"], ""};
  session_ = {info["session"]["access_key"], info["session"]["secret_key"], info["session"]["token"]};
  session2_ = {info["session2"]["access_key"], info["session2"]["secret_key"], info["session2"]["token"]};
  return true;
}

void MotoServer::export_environment() const {
  setenv("AWS_ENDPOINT_URL_S3", endpoint_.c_str(), 1);
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("AWS_ACCESS_KEY_ID", keys_.access_key.c_str(), 1);
  setenv("AWS_SECRET_ACCESS_KEY", keys_.secret_key.c_str(), 1);
  setenv("AWS_CONFIG_FILE", (dir_->path() / "no-config").c_str(), 1);
  setenv("AWS_SHARED_CREDENTIALS_FILE", (dir_->path() / "no-credentials").c_str(), 1);
  // Unset so that values from the surrounding environment cannot override the endpoint or keys set
  // above.
  for (const char* name : {"AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_ENDPOINT_URL", "AWS_REGION", "AWS_DEFAULT_REGION",
                           "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                           "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN"}) {
    unsetenv(name);
  }
}

nlohmann::json MotoServer::peer(const nlohmann::json& ops) const { return peer(ops, keys_); }

nlohmann::json MotoServer::peer(const nlohmann::json& ops, const AwsKeys& as) const {
  return run_peer("/__zelto/peer", {{"access_key", as.access_key}, {"secret_key", as.secret_key}, {"ops", ops}});
}

nlohmann::json MotoServer::seed(nlohmann::json request) const {
  // Overwrites any keys the caller put in the request with the main identity's keys.
  request["access_key"] = keys_.access_key;
  request["secret_key"] = keys_.secret_key;
  return run_peer("/__zelto/seed", request);
}

nlohmann::json MotoServer::run_peer(const std::string& path, const nlohmann::json& request) const {
  std::string out;
  const int status = loopback_http(port_, "POST", path, request.dump(), &out);
  // A non-fatal gtest failure. The caller gets a null JSON on a bad status or an unparseable body
  // and must cope with it.
  EXPECT_EQ(status, 200) << path << " failed: " << out;
  if (status != 200) return nullptr;
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << out;
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

nlohmann::json MotoServer::control(const std::string& method, const std::string& path, const std::string& body) const {
  std::string out;
  // Unlike run_peer, the body is still parsed on a bad status. When the connection failed, out
  // stays empty and the result is null.
  int status = loopback_http(port_, method, path, body, &out);
  EXPECT_EQ(status, 200) << method << " " << path;
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

nlohmann::json MotoServer::requests() const { return control("GET", "/__zelto/requests", ""); }
std::vector<nlohmann::json> MotoServer::library_requests() const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests()) {
    const std::string ua = r["headers"].value("user-agent", "");
    // Keeps only requests whose user-agent contains none of the three listed spellings.
    if (ua.find("Boto3") == std::string::npos && ua.find("Botocore") == std::string::npos &&
        ua.find("botocore") == std::string::npos)
      out.push_back(r);
  }
  return out;
}
void MotoServer::reset() const { control("POST", "/__zelto/reset", ""); }
void MotoServer::add_fault(const nlohmann::json& fault) const {
  // The endpoint takes an array, so the single fault is wrapped in one.
  control("POST", "/__zelto/faults", nlohmann::json::array({fault}).dump());
}
void MotoServer::set_region_answer(const std::string& bucket, const std::optional<std::string>& region) const {
  control("POST", "/__zelto/region",
          nlohmann::json{{"bucket", bucket}, {"region", region ? nlohmann::json(*region) : nlohmann::json(nullptr)}}.dump());
}

// Returns the HTTP status, or -1 when the socket, connect or send fails or the reply lacks a
// status line or header end. The body is handed back raw, with no chunk decoding.
int loopback_http(int port, const std::string& method, const std::string& path, const std::string& body,
                  std::string* body_out) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL turns a peer that closed into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto sp = reply.find(' ');
  auto end = reply.find("\r\n\r\n");
  if (sp == std::string::npos || end == std::string::npos) return -1;
  if (body_out) *body_out = reply.substr(end + 4);
  // For "HTTP/1.1 200 OK", sp points at the space before 200, and atoi stops at the next space,
  // giving 200.
  return std::atoi(reply.c_str() + sp + 1);
}

MotoServer* MotoTest::server_ = nullptr;
std::string MotoTest::start_error_;

void MotoTest::SetUpTestSuite() {
  auto server = MotoServer::start(&start_error_);
  if (server) {
    server->export_environment();
    // Released into a raw static that TearDownTestSuite deletes.
    server_ = server.release();
  } else {
    // A failure here makes the framework skip every test of the suite, each of which would
    // otherwise run against no server.
    ADD_FAILURE() << "the moto server did not start: " << start_error_;
  }
}

void MotoTest::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
}

void MotoTest::SetUp() {
  // A fatal assertion here ends SetUp, so the test body runs only with a server present.
  ASSERT_NE(server_, nullptr) << "the moto server did not start: " << start_error_;
  server_->reset();
}

std::string MotoTest::unique_bucket(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The pid modulo 100000 plus a per-process counter keeps names apart across processes and calls:
  // stem "data", pid 1234567, first call gives "data-34567-0".
  return stem + "-" + std::to_string(::getpid() % 100000) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace zelto::testing
