// An S3 round trip against moto (signature checking on) with the credentials of each source:
// the S3 client asks the chain, signs with what it gets, and moto accepts only real keys.
// The fakes of the container endpoint, instance metadata and the SSO portal hand out moto's
// temporary keys of an assumed role. The STS roads (AssumeRole, web identity) are left out here:
// this moto instance refuses the AssumeRole of its test user and cannot answer an unsigned STS
// call while it checks signatures; sources_test.cpp checks their credentials with boto3.
#include <gtest/gtest.h>

#include "checksum/codec.hpp"
#include "fixtures.hpp"
#include "s3/client.hpp"
#include "s3/config_loader.hpp"
#include "aws/sso.hpp"
#include "json/rfc3339.hpp"
#include "moto_fixture.hpp"
#include "real_network.hpp"

using namespace zelto;
using namespace zelto::aws_test;
namespace s3 = zelto::s3;

namespace {

// The server, or null (with the reason reported) when it did not start.
zelto::testing::MotoServer* server() {
  static std::unique_ptr<zelto::testing::MotoServer> s = [] {
    std::string error;
    auto started = zelto::testing::MotoServer::start(&error);
    if (!started) ADD_FAILURE() << "moto did not start: " << error;
    return started;
  }();
  return s.get();
}

// Puts an object through a client whose credentials come from a chain over `env` and `files`,
// reads it back through the same client, and returns the body read (or the failure).
std::string round_trip(const std::shared_ptr<MapEnvironment>& env, const MemoryFiles& files, const std::string& bucket,
                       const std::string& key) {
  auto loader = s3::ConfigLoader::defaults(test_http(), zelto::testing::system_clock(),
                                           zelto::testing::system_monotonic_clock(), s3::random_jitter(), env,
                                           std::shared_ptr<const Files>(&files, [](const Files*) {}));
  loader.region("us-east-1");
  loader.default_credentials([&files](const std::shared_ptr<const Environment>& e, const http::Client& http,
                                      const std::shared_ptr<const Clock>& clock) {
    ChainOptions o = options_for(*e, files, *clock);
    o.http = http;
    return std::shared_ptr<const CredentialsProvider>(default_credentials_chain(std::move(o)));
  });
  auto config = loader.load();
  if (!config) return "config: " + config.error().message();
  s3::Client client(std::move(*config));
  s3::PutObjectInput put{bucket, key, s3::RequestBody::from_bytes("body of " + key), std::nullopt, std::nullopt};
  auto put_out = client.put_object(put);
  if (!put_out) return "put: " + put_out.error().payload_text();
  auto got = client.get_object(s3::GetObjectInput{bucket, key, std::nullopt, std::nullopt});
  if (!got) return "get: " + got.error().payload_text();
  auto body = got->body.collect();
  if (!body) return "read: " + body.error().message();
  return *body;
}

}  // namespace

TEST(S3RoundTrip, ThroughEachSource) {
  ASSERT_NE(server(), nullptr) << "no moto server";
  auto& moto = *server();
  const std::string bucket = "chain-round-trip";
  moto.peer({{{"op", "create_bucket"}, {"bucket", bucket}, {"region", "us-east-1"}}});
  const auto& user = moto.keys();
  const auto& session = moto.session_keys();

  struct Case {
    const char* source;
    std::function<void(MapEnvironment&, MemoryFiles&)> setup;
  } cases[] = {
      {"environment",
       [&](MapEnvironment& env, MemoryFiles&) {
         env.set("AWS_ACCESS_KEY_ID", session.access_key);
         env.set("AWS_SECRET_ACCESS_KEY", session.secret_key);
         env.set("AWS_SESSION_TOKEN", session.token);
       }},
      {"shared-files-static",
       [&](MapEnvironment&, MemoryFiles& files) {
         files.put(kCredentials, "[default]\naws_access_key_id = " + user.access_key +
                                     "\naws_secret_access_key = " + user.secret_key + "\n");
       }},
      {"single-sign-on",
       [&](MapEnvironment& env, MemoryFiles& files) {
         configure_fakes({{"sso_key", session.access_key}, {"sso_secret", session.secret_key}, {"sso_session", session.token}});
         files.put(kConfig, "[default]\nsso_start_url = https://legacy.awsapps.com/start\nsso_region = us-east-1\n"
                            "sso_account_id = 111122223333\nsso_role_name = ReadOnly\n");
         files.put(std::string(kHome) + "/.aws/sso/cache/" + sso_cache_key("https://legacy.awsapps.com/start") + ".json",
                   R"({"accessToken":"sso-access-token-value","expiresAt":"2200-01-01T00:00:00Z"})");
         env.set("AWS_ENDPOINT_URL_SSO", fakes_url());
       }},
      {"container",
       [&](MapEnvironment& env, MemoryFiles&) {
         configure_fakes({{"container_key", session.access_key}, {"container_secret", session.secret_key},
                          {"container_session", session.token}});
         env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", fakes_url() + "/container/round-trip");
       }},
      {"instance-metadata",
       [&](MapEnvironment& env, MemoryFiles&) {
         configure_fakes({{"imds_key", session.access_key}, {"imds_secret", session.secret_key},
                          {"imds_session", session.token}});
         env.unset("AWS_EC2_METADATA_DISABLED");
         env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", fakes_url());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    reset_fakes();
    auto env = std::make_shared<MapEnvironment>(base_env());
    env->set("AWS_ENDPOINT_URL_S3", moto.endpoint());
    MemoryFiles files;
    c.setup(*env, files);
    const std::string key = std::string("through/") + c.source;
    EXPECT_EQ(round_trip(env, files, bucket, key), "body of " + key);
    // boto3 reads the same object independently.
    auto read = moto.peer({{{"op", "get_object"}, {"bucket", bucket}, {"key", key}}});
    auto body = checksum::base64_decode(read[0].value("body_b64", std::string()));
    ASSERT_TRUE(body) << read.dump();
    EXPECT_EQ(std::string(body->begin(), body->end()), "body of " + key) << read.dump();
  }
}

TEST(S3RoundTrip, KeysMotoDoesNotKnowAreRefused) {
  ASSERT_NE(server(), nullptr) << "no moto server";
  auto& moto = *server();
  const std::string bucket = "chain-refused";
  moto.peer({{{"op", "create_bucket"}, {"bucket", bucket}, {"region", "us-east-1"}}});
  auto env = std::make_shared<MapEnvironment>(base_env());
  env->set("AWS_ENDPOINT_URL_S3", moto.endpoint());
  env->set("AWS_ACCESS_KEY_ID", moto.keys().access_key);
  env->set("AWS_SECRET_ACCESS_KEY", "not-the-secret");
  MemoryFiles files;
  std::string got = round_trip(env, files, bucket, "k");
  EXPECT_TRUE(got.starts_with("put: ")) << got;
  EXPECT_NE(got.find("SignatureDoesNotMatch"), std::string::npos) << got;
  EXPECT_EQ(got.find("not-the-secret"), std::string::npos);
}
