// The single sign-on source through an in-process transport: the portal's exact answers and
// faults (a status, a reset after some bytes, a reply slower than the request may wait), under a
// fixed clock, with no peer process.
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "fixtures.hpp"
#include "aws/sso.hpp"
#include "json/rfc3339.hpp"

namespace zelto::aws_test {
namespace {

using zelto::testing::FakeNetwork;
using zelto::testing::FakeReply;

// Runs the default credential chain against a single sign-on profile whose portal traffic goes to
// an in-process fake network, with the clock fixed at kNow. Each test builds a fresh SsoScene,
// queues the replies the fake should give, and calls load. It then checks the credentials or the
// error text, and also the requests the fake recorded. The cached token expires one hour after
// kNow, so it stays valid unless a test moves the clock.
const std::string kPortal = "http://127.0.0.1:9";  // only the fake answers
// The URL the client must build: the account and role from the profile become query parameters,
// and the space in the role name is percent-encoded as %20.
const std::string kRoleUrl = kPortal + "/federation/credentials?account_id=111122223333&role_name=Read%20Only";
const std::string kPrefix = "S3 error: AWS credentials from the shared files failed: ";

const UtcTime kNow = json::parse_rfc3339_lenient("2030-05-01T12:00:00Z").value();

struct SsoScene {
  MapEnvironment env = base_env();
  MemoryFiles files;
  FixedClock clock{kNow};
  FakeNetwork net;

  SsoScene() {
    files.put(std::string(kHome) + "/.aws/config",
              "[default]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Read Only\n"
              "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n");
    // The token cache file is named from the session name through sso_cache_key; its expiresAt is
    // one hour past kNow, at 13:00.
    files.put(std::string(kHome) + "/.aws/sso/cache/" + sso_cache_key("corp") + ".json",
              R"({"accessToken":"cached-access-token","expiresAt":"2030-05-01T13:00:00Z"})");
    // Points the portal at kPortal, which is why every recorded URL and every error text starts
    // with it.
    env.set("AWS_ENDPOINT_URL_SSO", kPortal);
  }

  Result<AwsCredentials> load() {
    ChainOptions options = options_for(env, files, clock);
    // Only the HTTP client is swapped. The other options still come from options_for, and the
    // single sign-on request reaches the fake through its client.
    options.http = net.client;
    return DefaultCredentialsChain(std::move(options)).load();
  }
};

// The default expiration is epoch milliseconds, which the first test expects to format as
// 2030-05-02T00:00:00Z. Passing a quoted word instead makes the field a JSON string.
std::string role_reply(std::string_view expiration = "1903910400000") {
  return R"({"roleCredentials":{"accessKeyId":"ASIAFAKESSO","secretAccessKey":"sso-secret","sessionToken":"sso-token",)"
         R"("expiration":)" + std::string(expiration) + "}}";
}

TEST(SingleSignOnOverFakeTransport, TheRoleCredentialsComeFromOneBearerRequest) {
  SsoScene run;
  run.net.transport->queue(FakeReply::ok(role_reply()));
  auto c = run.load();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAFAKESSO");
  EXPECT_EQ(c->secret_access_key, "sso-secret");
  EXPECT_EQ(c->session_token, "sso-token");
  EXPECT_EQ(c->provider_name, "SSO");
  EXPECT_EQ(json::format_rfc3339(*c->expiry), "2030-05-02T00:00:00Z");
  const auto sent = run.net.transport->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, kRoleUrl);
  EXPECT_EQ(sent[0].headers.get("x-amz-sso_bearer_token"), "cached-access-token");
  // The request sets a 60-second total timeout, which the 61-second slow reply below exceeds.
  EXPECT_EQ(sent[0].total_timeout, std::chrono::seconds(60));
}

TEST(SingleSignOnOverFakeTransport, PortalFaultsEndTheChainWithTheirReason) {
  FakeReply reset = FakeReply::ok(role_reply());
  reset.reset_after = 12;
  FakeReply slow = FakeReply::ok(role_reply());
  // Longer than the request's 60-second total timeout, so the fake fails the reply as too slow;
  // the elapsed-time check in the loop shows no real wait happened.
  slow.delay = std::chrono::seconds(61);
  struct Case {
    const char* name;
    FakeReply reply;
    std::string reason;
  } cases[] = {
      {"forbidden", FakeReply::with_status(403, R"({"message":"No access"})"),
       "SSO GetRoleCredentials at " + kPortal + " answered 403 Forbidden: No access; run `aws sso login` to sign in again"},
      {"server error", FakeReply::with_status(500), "SSO GetRoleCredentials at " + kPortal + " answered 500 Internal Server Error"},
      {"reset during the reply", reset, "SSO GetRoleCredentials: HTTP client error: request or response body error"},
      {"slower than a minute", slow,
       "SSO GetRoleCredentials: HTTP client error: error sending request for url (" + kRoleUrl + ")"},
      {"refused", FakeReply::refused(),
       "SSO GetRoleCredentials: HTTP client error: error sending request for url (" + kRoleUrl + ")"},
      {"no expiration", FakeReply::ok(role_reply("\"tomorrow\"")),
       "the SSO GetRoleCredentials reply from " + kPortal + " has no expiration in epoch milliseconds"},
  };
  // The chain's endpoints name the credential fakes, whose process starts at its first use: started
  // here, its start stays outside the timed bracket below.
  ASSERT_FALSE(fakes_url().empty()) << "the credential fakes did not start";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsoScene run;
    run.net.transport->queue(c.reply);
    const auto started = std::chrono::steady_clock::now();
    auto got = run.load();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kPrefix + c.reason);
    // The bearer token must not leak into any error text.
    EXPECT_EQ(got.error().message().find("cached-access-token"), std::string::npos);
    // Exactly one request per fault: the chain does not retry the portal.
    EXPECT_EQ(run.net.transport->request_count(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // nothing waited for real
  }
}

TEST(SingleSignOnOverFakeTransport, AnExpiredCachedTokenSendsNothing) {
  SsoScene run;
  // Set exactly to the token's expiresAt: a token whose expiry equals now counts as expired, so
  // the chain fails before sending anything.
  run.clock.set(json::parse_rfc3339_lenient("2030-05-01T13:00:00Z").value());
  auto got = run.load();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kPrefix +
                                       "the single sign-on token for profile `default` expired at 2030-05-01T13:00:00Z; "
                                       "run `aws sso login` to sign in again");
  EXPECT_EQ(run.net.transport->request_count(), 0u);
}

}  // namespace
}  // namespace zelto::aws_test
