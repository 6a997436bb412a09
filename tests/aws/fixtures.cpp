/*
 * Backs the shared test helpers. It starts the Python peers lazily, each once per process, and
 * parses their ready text into URLs and keys. It also drives the credential fakes through their
 * control endpoints. Peers is a function-local static, so the process handles outlive every test.
 * options_for joins the loopback endpoints and the shared curl client with the caller's
 * environment, files and clock into chain options.
 */
#include "fixtures.hpp"

#include <cstdio>
#include <mutex>
#include <sstream>

#include "json/reader.hpp"
#include "json/write.hpp"
#include "peer_process.hpp"

namespace zelto::aws_test {
namespace {

using zelto::testing::PeerProcess;

// The peer's stderr goes to one fixed log in the temp folder. A failed start records a non-fatal
// test failure and returns null, which leaves the caller's URL empty.
std::unique_ptr<PeerProcess> start_peer(std::vector<std::string> argv) {
  PeerProcess::Options o;
  o.argv = std::move(argv);
  o.stderr_file = std::filesystem::temp_directory_path() / "zelto-aws-credentials-peer.log";
  std::string error;
  auto peer = PeerProcess::start(o, &error);
  if (!peer) ADD_FAILURE() << "peer did not start: " << error;
  return peer;
}

struct Peers {
  std::unique_ptr<PeerProcess> moto_auth, moto_plain, fakes;
  MotoPeer auth, plain;
  std::string fakes_url;
};

Peers& peers() {
  static Peers p;
  return p;
}

std::string python() { return "python3"; }

}  // namespace

const MotoPeer& moto_with_auth() {
  static std::once_flag once;
  // call_once completes even when the start fails, so a failed peer is never retried and every
  // later call returns the empty MotoPeer.
  std::call_once(once, [] {
    auto& p = peers();
    p.moto_auth = start_peer({python(), zelto::testing::support_file("moto_peer.py").string(), "--auth"});
    if (!p.moto_auth) return;
    // The ready text holds three whitespace-separated words: the port, then the access key and
    // secret key that moto checks signatures against.
    std::istringstream in(p.moto_auth->ready_text());
    std::string port;
    in >> port >> p.auth.access_key >> p.auth.secret_key;
    p.auth.url = "http://127.0.0.1:" + port;
  });
  return peers().auth;
}

const MotoPeer& moto_without_auth() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& p = peers();
    p.moto_plain = start_peer({python(), zelto::testing::support_file("moto_peer.py").string()});
    if (!p.moto_plain) return;
    // Here the ready text is the port alone, appended as it is.
    p.plain.url = "http://127.0.0.1:" + p.moto_plain->ready_text();
  });
  return peers().plain;
}

const std::string& fakes_url() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& p = peers();
    p.fakes = start_peer({python(), zelto::testing::support_file("aws_credential_fakes.py").string()});
    if (p.fakes) p.fakes_url = "http://127.0.0.1:" + p.fakes->ready_text();
  });
  return peers().fakes_url;
}

const http::Client& test_http() {
  static const http::Client client = http::curl_client();
  return client;
}

namespace {
// Faults are recorded as non-fatal expectations, so the test goes on. With no reply or an
// unparsable body it returns a default json::Value, but a non-200 status still has its body
// parsed.
json::Value control(http::Method method, const std::string& path, std::string body = {}) {
  http::Request r;
  r.method = method;
  r.url = fakes_url() + path;
  // Only a non-empty body gets the JSON content type, so GET calls send neither.
  if (!body.empty()) {
    r.headers.append("Content-Type", "application/json");
    r.body = http::Body::bytes(std::move(body));
  }
  auto reply = test_http().send(r);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().message());
  if (!reply) return json::Value();
  EXPECT_EQ(reply->status, 200) << path;
  auto v = json::parse(reply->body);
  return v ? *v : json::Value();
}
}  // namespace

// The body {} is non-empty, so this POST carries the JSON content type.
void reset_fakes() { control(http::Method::Post, "/_reset", "{}"); }

void configure_fakes(const json::Value& settings) {
  control(http::Method::Post, "/_config", *json::to_compact(settings));
}

json::Value fake_requests() { return control(http::Method::Get, "/_requests"); }

MapEnvironment base_env() {
  MapEnvironment env;
  env.set("AWS_EC2_METADATA_DISABLED", "true");
  env.set("HOME", kHome);
  return env;
}

CredentialEndpoints test_endpoints() {
  CredentialEndpoints e;
  e.container_base = fakes_url();
  e.imds_ipv4 = "http://127.0.0.1:9";
  e.imds_ipv6 = "http://[::1]:9";
  return e;
}

ChainOptions options_for(const Environment& env, const Files& files, const Clock& clock) {
  ChainOptions o(test_http(), clock, env, files);
  o.endpoints = test_endpoints();
  return o;
}

std::string caller_arn(const MotoPeer& moto, const AwsCredentials& c) {
  // boto3 is the independent peer: it signs GetCallerIdentity itself with these credentials.
  // The script has no single quotes, so it passes whole as one shell word.
  const std::string script =
      "import boto3,sys\n"
      "try:\n"
      "  s=boto3.client(\"sts\",endpoint_url=sys.argv[1],region_name=\"us-east-1\",aws_access_key_id=sys.argv[2],"
      "aws_secret_access_key=sys.argv[3],aws_session_token=(sys.argv[4] or None))\n"
      "  print(s.get_caller_identity()[\"Arn\"])\n"
      "except Exception as e:\n"
      "  print(\"ERROR: \"+str(e))\n";
  // Each argument is wrapped in single quotes. An absent session token becomes an empty word,
  // which the script turns into None, and 2>&1 folds Python's errors into the output.
  std::string cmd = "python3 -c '" + script + "' '" + moto.url + "' '" + c.access_key_id + "' '" +
                    c.secret_access_key + "' '" + c.session_token.value_or("") + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe) ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace zelto::aws_test
