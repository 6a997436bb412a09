// Every source against loopback peers: moto's STS (AssumeRole with signature checking,
// AssumeRoleWithWebIdentity), and our fakes of the SSO portal, the container endpoint and
// instance metadata. boto3 confirms independently that the credentials from STS work.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.hpp"
#include "aws/container_source.hpp"
#include "aws/imds_source.hpp"
#include "aws/profile_source.hpp"
#include "aws/sso.hpp"
#include "json/rfc3339.hpp"
#include "log_capture.hpp"

using namespace zelto;
using namespace zelto::aws_test;
using namespace std::chrono;

namespace {

// Folder where the chain looks for single sign-on token caches; each test writes its cache file
// under this prefix and a file name the chain is expected to look up.
const std::string kSsoCache = std::string(kHome) + "/.aws/sso/cache/";

// One test's world: an in-memory environment and in-memory files. The chain reads only these, so
// nothing on the machine running the tests leaks into a case.
struct Scene {
  // base_env() leaves AWS_EC2_METADATA_DISABLED set to true, so tests that want the instance
  // metadata source must unset it first.
  MapEnvironment env = base_env();
  MemoryFiles files;

  // Builds a new DefaultCredentialsChain on every call, so two calls share no cached credentials.
  // Changes to env or files between calls are seen by the second call, which
  // RelativeUriStaysBelowTheAgentAddress relies on.
  Result<AwsCredentials> chain() {
    DefaultCredentialsChain c(options_for(env, files));
    return c.load();
  }
};

// Checks the shape of temporary credentials: keys present, a session token, and an expiry later
// than the real clock's now. The ASSERT on expiry only leaves this helper; the calling test goes
// on.
void expect_temporary(const AwsCredentials& c) {
  EXPECT_FALSE(c.access_key_id.empty());
  EXPECT_FALSE(c.secret_access_key.empty());
  EXPECT_TRUE(c.session_token.has_value());
  ASSERT_TRUE(c.expiry.has_value());
  EXPECT_GT(*c.expiry, SystemClock::instance().now());
}

// Flattens each request the fakes recorded into "METHOD path", in the order fake_requests()
// returns them. The path includes any query string, as the SSO and container tests show.
std::vector<std::string> request_lines() {
  std::vector<std::string> out;
  for (const auto& r : fake_requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  return out;
}

// Value of a header in the request at position `index`, or nullopt when there is no such request
// or no such header. Headers are stored as [name, value] pairs and names are matched
// case-insensitively, so the first match wins.
std::optional<std::string> request_header(std::size_t index, std::string_view name) {
  auto all = fake_requests();
  if (index >= all.size()) return std::nullopt;
  for (const auto& h : all[index]["headers"]) {
    if (http::iequals(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  }
  return std::nullopt;
}

// Writes a token cache in the session form, with start URL and region. The doubled braces are
// fmt's escape for literal braces, and the expiry goes through format_rfc3339 so the cache and the
// expected messages format the time the same way.
std::string sso_cache_json(std::string_view token, UtcTime expires) {
  return fmt::format(R"({{"startUrl":"https://corp.awsapps.com/start","region":"us-east-1","accessToken":"{}","expiresAt":"{}"}})",
                     token, json::format_rfc3339(expires));
}

}  // namespace

// The web identity call is unsigned, so it runs against the moto instance without signature
// checking; an empty URL means that peer is not available.
TEST(WebIdentity, FromTheEnvironment) {
  const MotoPeer& moto = moto_without_auth();
  ASSERT_FALSE(moto.url.empty());
  Scene run;
  // The token file ends in a line break here and not in FromAProfileWithAGeneratedSessionName, so
  // both forms of the file are covered.
  run.files.put("/var/run/token", "header.payload.signature\n");
  run.env.set("AWS_WEB_IDENTITY_TOKEN_FILE", "/var/run/token");
  run.env.set("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/web");
  run.env.set("AWS_ROLE_SESSION_NAME", "web-session");
  run.env.set("AWS_ENDPOINT_URL_STS", moto.url);
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->provider_name, "WebIdentityToken");
  expect_temporary(*c);
  // caller_arn asks moto who the returned keys belong to; the ARN is built from the role's name
  // and the session name taken from AWS_ROLE_SESSION_NAME.
  EXPECT_EQ(caller_arn(moto, *c), "arn:aws:sts::123456789012:assumed-role/web/web-session");
}

// With no session name given, the chain makes one up; only its "zelto-desk-" prefix is checked,
// since the rest of the name varies.
TEST(WebIdentity, FromAProfileWithAGeneratedSessionName) {
  const MotoPeer& moto = moto_without_auth();
  Scene run;
  run.files.put("/var/run/token", "another-token");
  // `services = local` points the profile at the [services local] section, whose nested `sts`
  // block gives the STS endpoint, so no environment variable is needed here.
  run.files.put(kConfig, "[profile wi]\nrole_arn = arn:aws:iam::123456789012:role/web\nweb_identity_token_file = /var/run/token\n"
                         "services = local\n[services local]\nsts =\n  endpoint_url = " + moto.url + "\n");
  run.env.set("AWS_PROFILE", "wi");
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  expect_temporary(*c);
  EXPECT_TRUE(caller_arn(moto, *c).starts_with("arn:aws:sts::123456789012:assumed-role/web/zelto-desk-"));
}

// The fake's /sts-error path answers with an STS error. The expected message shows how the chain
// reports it: source, operation, endpoint, HTTP status, error code and text, with & and <issuer>
// appearing as plain characters.
TEST(WebIdentity, StsRefusal) {
  reset_fakes();
  Scene run;
  run.files.put("/var/run/token", "header.payload.signature");
  run.env.set("AWS_WEB_IDENTITY_TOKEN_FILE", "/var/run/token");
  run.env.set("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/web");
  run.env.set("AWS_ENDPOINT_URL_STS", fakes_url() + "/sts-error");
  auto c = run.chain();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "S3 error: AWS credentials from web identity failed: STS AssumeRoleWithWebIdentity at " +
                                     fakes_url() + "/sts-error answered 400 Bad Request: InvalidIdentityToken: "
                                     "The token & its <issuer> are not trusted");
  // Unsigned, as a form.
  EXPECT_EQ(request_header(0, "Authorization"), std::nullopt);
  EXPECT_EQ(request_header(0, "Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
}

// moto_with_auth checks SigV4 signatures, so AssumeRole succeeds only if the chain signs the call
// with the base profile's static keys correctly.
TEST(AssumeRole, FromASourceProfileWithCheckedSignatures) {
  const MotoPeer& moto = moto_with_auth();
  ASSERT_FALSE(moto.access_key.empty());
  Scene run;
  run.files.put(kCredentials, "[base]\naws_access_key_id = " + moto.access_key + "\naws_secret_access_key = " +
                                  moto.secret_key + "\n");
  run.files.put(kConfig, "[profile dev]\nrole_arn = arn:aws:iam::123456789012:role/chain-role\nsource_profile = base\n"
                         "role_session_name = dev-session\nduration_seconds = 900\nexternal_id = ext-1\n"
                         "region = eu-west-1\n");
  run.env.set("AWS_PROFILE", "dev");
  // Only the general AWS_ENDPOINT_URL is set, not the STS one, so this also checks that the
  // general endpoint reaches STS.
  run.env.set("AWS_ENDPOINT_URL", moto.url);
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->provider_name, "AssumeRoleProvider");
  expect_temporary(*c);
  // duration_seconds = 900 asks for fifteen minutes; the five extra seconds allow for the time
  // between moto issuing the keys and this check.
  EXPECT_LE(*c->expiry, SystemClock::instance().now() + seconds(905));
  EXPECT_EQ(caller_arn(moto, *c), "arn:aws:sts::123456789012:assumed-role/chain-role/dev-session");
}

// top takes its keys from mid, and mid from base. moto accepts the second AssumeRole only if it is
// signed with mid's temporary keys and session token, and the final ARN names top's session.
TEST(AssumeRole, ChainedRolesSignWithTheTemporaryCredentials) {
  const MotoPeer& moto = moto_with_auth();
  Scene run;
  run.files.put(kCredentials, "[base]\naws_access_key_id = " + moto.access_key + "\naws_secret_access_key = " +
                                  moto.secret_key + "\n");
  run.files.put(kConfig,
                "[profile top]\nrole_arn = arn:aws:iam::123456789012:role/chain-role\nsource_profile = mid\n"
                "role_session_name = top-session\n"
                "[profile mid]\nrole_arn = arn:aws:iam::123456789012:role/chain-role\nsource_profile = base\n"
                "role_session_name = mid-session\n");
  run.env.set("AWS_PROFILE", "top");
  run.env.set("AWS_ENDPOINT_URL_STS", moto.url);
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(caller_arn(moto, *c), "arn:aws:sts::123456789012:assumed-role/chain-role/top-session");
}

// A wrong secret gives SignatureDoesNotMatch. The secret must not show up in the message, in the
// debug form of the error, or in any log record made while the chain ran.
TEST(AssumeRole, AWrongSecretIsRefusedByStsAndNeverShown) {
  const MotoPeer& moto = moto_with_auth();
  Scene run;
  run.files.put(kCredentials, "[base]\naws_access_key_id = " + moto.access_key +
                                  "\naws_secret_access_key = wrong-secret-value\n");
  run.files.put(kConfig, "[default]\nrole_arn = arn:aws:iam::123456789012:role/chain-role\nsource_profile = base\n");
  run.env.set("AWS_ENDPOINT_URL_STS", moto.url);
  // The capture is created before the chain runs so that it records every log record the chain
  // writes.
  zelto::testing::LogCapture logs;
  auto c = run.chain();
  ASSERT_FALSE(c);
  const std::string text = c.error().message();
  EXPECT_TRUE(text.starts_with("S3 error: AWS credentials from the shared files failed: profile `default`: STS "
                               "AssumeRole at " + moto.url + " answered 403 Forbidden: SignatureDoesNotMatch: "))
      << text;
  // Only the start of the message is pinned; moto's text after the error code is left free.
  EXPECT_EQ(text.find("wrong-secret-value"), std::string::npos);
  EXPECT_EQ(c.error().debug().find("wrong-secret-value"), std::string::npos);
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("wrong-secret-value"), std::string::npos) << r.message;
}

// ProfileSource is called directly with a hand-built SourceContext. &*shared gives the context a
// pointer to the parsed shared files, which must outlive the call.
TEST(AssumeRole, WithACredentialSource) {
  // The environment source would win the chain itself, so the profile source runs alone here.
  const MotoPeer& moto = moto_with_auth();
  MapEnvironment env = base_env();
  env.set("AWS_ACCESS_KEY_ID", moto.access_key);
  env.set("AWS_SECRET_ACCESS_KEY", moto.secret_key);
  env.set("AWS_ENDPOINT_URL_STS", moto.url);
  MemoryFiles files;
  files.put(kConfig, "[default]\nrole_arn = arn:aws:iam::123456789012:role/chain-role\ncredential_source = Environment\n"
                     "role_session_name = from-env\n");
  // Shared config and credentials files are parsed once from the in-memory files; the context
  // points at this result.
  auto shared = load_shared_files(env, files);
  ASSERT_TRUE(shared);
  CredentialEndpoints endpoints = test_endpoints();
  SourceContext ctx{env, files, SystemClock::instance(), test_http(), endpoints, &*shared, nullptr};
  auto outcome = ProfileSource().load(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_TRUE(outcome->credentials);
  // credential_source = Environment signs AssumeRole with the keys set in env, and the session is
  // named from role_session_name.
  EXPECT_EQ(caller_arn(moto, *outcome->credentials), "arn:aws:sts::123456789012:assumed-role/chain-role/from-env");

  // A credential source with nothing to give is the profile's failure.
  files.put(kConfig, "[default]\nrole_arn = arn:aws:iam::123456789012:role/chain-role\ncredential_source = EcsContainer\n");
  // The config text changed, so the shared files are parsed again; the first parse would still
  // hold the Environment profile.
  auto shared2 = load_shared_files(env, files);
  SourceContext ctx2{env, files, SystemClock::instance(), test_http(), endpoints, &*shared2, nullptr};
  auto none = ProfileSource().load(ctx2);
  ASSERT_FALSE(none);
  // Compared through payload_text rather than message(), so the expected text carries no "S3
  // error:" prefix. It names the profile, the credential source, and both container variables that
  // are unset.
  EXPECT_EQ(none.error().payload_text(),
            "credential_source EcsContainer of profile `default` found no credentials: "
            "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI are not set");
}

TEST(SingleSignOn, SessionProfile) {
  reset_fakes();
  Scene run;
  // The cache file name is pinned to the value Python's hashlib.sha1 gives, so the chain finds
  // caches written by other tools. For a session profile the key comes from the session name, not
  // the start URL.
  EXPECT_EQ(sso_cache_key("corp"), "ee0bfd2552fbd840c02cc48b6e823320543c450f");  // Python's hashlib.sha1
  run.files.put(kConfig,
                "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = ReadOnly\n"
                "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n"
                "sso_registration_scopes = sso:account:access\n");
  run.files.put(kSsoCache + "ee0bfd2552fbd840c02cc48b6e823320543c450f.json",
                sso_cache_json("sso-access-token-value", SystemClock::instance().now() + hours(1)));
  run.env.set("AWS_PROFILE", "dev");
  run.env.set("AWS_ENDPOINT_URL_SSO", fakes_url());
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  // These values are the SSO fake's defaults, since reset_fakes() ran and nothing reconfigured it.
  EXPECT_EQ(c->access_key_id, "ASIASSOKEY");
  EXPECT_EQ(c->secret_access_key, "sso-secret-value");
  EXPECT_EQ(c->session_token, "sso-session-token");
  EXPECT_EQ(c->provider_name, "SSO");
  expect_temporary(*c);
  // Exactly one request: GetRoleCredentials with the account and role as query parameters, and no
  // token refresh.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"GET /federation/credentials?account_id=111122223333&role_name=ReadOnly"});
  // The cached access token travels in the bearer header, not in the URL.
  EXPECT_EQ(request_header(0, "x-amz-sso_bearer_token"), "sso-access-token-value");
}

// A legacy profile keeps the start URL and region in the profile itself, with no sso-session
// section.
TEST(SingleSignOn, LegacyProfile) {
  reset_fakes();
  Scene run;
  run.files.put(kConfig, "[default]\nsso_start_url = https://legacy.awsapps.com/start\nsso_region = us-east-1\n"
                         "sso_account_id = 111122223333\nsso_role_name = ReadOnly\n");
  // The CLI's older token caches write the time with a "UTC" suffix.
  run.files.put(kSsoCache + "79e435d7a515078e81c9dffc35f38d5687ebd3a7.json",
                R"({"accessToken":"sso-access-token-value","expiresAt":"2200-01-01T00:00:00UTC"})");
  run.env.set("AWS_ENDPOINT_URL_SSO", fakes_url());
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIASSOKEY");
}

TEST(SingleSignOn, Failures) {
  const std::string profile =
      "[default]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = ReadOnly\n"
      "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n";
  // All cases share one cache path; cases with no cache_text leave it absent.
  const std::string cache = kSsoCache + "ee0bfd2552fbd840c02cc48b6e823320543c450f.json";
  // Taken once, so every case's times and expected messages derive from the same instant.
  const UtcTime now = SystemClock::instance().now();
  const std::string prefix = "S3 error: AWS credentials from the shared files failed: ";
  // Each case gives the config text, an optional cache file, and the full message expected from
  // the chain.
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> cache_text;
    std::string message;
  } cases[] = {
      {"no cached token", profile, std::nullopt,
       prefix + "no cached single sign-on token for profile `default` (" + cache +
           "); run `aws sso login` to sign in again"},
      {"expired token", profile, sso_cache_json("sso-access-token-value", floor<seconds>(now) - seconds(5)),
       prefix + "the single sign-on token for profile `default` expired at " +
           json::format_rfc3339(floor<seconds>(now) - seconds(5)) + "; run `aws sso login` to sign in again"},
      {"token the portal does not know", profile, sso_cache_json("stale-token", now + hours(1)),
       prefix + "SSO GetRoleCredentials at " + fakes_url() +
           " answered 401 Unauthorized: Session token not found or invalid; run `aws sso login` to sign in again"},
      {"cache without token", profile, std::string(R"({"expiresAt":"2200-01-01T00:00:00Z"})"),
       prefix + "the single sign-on token cache " + cache + " lacks accessToken or expiresAt; run `aws sso login` to sign in again"},
      {"missing session section", "[default]\nsso_session = gone\nsso_account_id = 1\nsso_role_name = R\n", std::nullopt,
       prefix + "profile `default` names sso_session `gone`, which has no [sso-session gone] section"},
      {"missing keys", "[default]\nsso_start_url = https://x/start\n", std::nullopt,
       prefix + "profile `default` lacks sso_region, sso_account_id, sso_role_name for single sign-on"},
      {"start URL differs",
       "[default]\nsso_session = corp\nsso_start_url = https://other/start\nsso_account_id = 1\nsso_role_name = R\n"
       "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n",
       std::nullopt, prefix + "profile `default` sets sso_start_url unlike its sso_session `corp`"},
  };
  // Each case gets fresh fakes and a fresh Scene, so a cache file written by one case cannot leak
  // into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_fakes();
    Scene run;
    run.files.put(kConfig, c.config);
    if (c.cache_text) run.files.put(cache, *c.cache_text);
    run.env.set("AWS_ENDPOINT_URL_SSO", fakes_url());
    auto got = run.chain();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    // Whatever the failure, neither access token used in the cases may appear in the message.
    EXPECT_EQ(got.error().message().find("sso-access-token-value"), std::string::npos);
    EXPECT_EQ(got.error().message().find("stale-token"), std::string::npos);
  }
}

// The fake is told to accept only this token, so success shows that
// AWS_CONTAINER_AUTHORIZATION_TOKEN was sent as given, "Bearer " prefix included.
TEST(Container, FullUriWithToken) {
  reset_fakes();
  configure_fakes({{"container_token", "Bearer container-auth"}});
  Scene run;
  run.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", fakes_url() + "/container/full");
  run.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer container-auth");
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIACONTAINERKEY");
  EXPECT_EQ(c->secret_access_key, "container-secret-value");
  EXPECT_EQ(c->session_token, "container-session-token");
  EXPECT_EQ(c->provider_name, "EcsContainer");
  expect_temporary(*c);
  EXPECT_EQ(request_lines(), std::vector<std::string>{"GET /container/full"});
}

// The fake first accepts only "from-file-1", which neither the variable nor a stale read would
// match. It then switches to "from-file-2", so the second load on the same chain succeeds only if
// the file is read again.
TEST(Container, TokenFileIsReadEachTimeAndWinsOverTheVariable) {
  reset_fakes();
  configure_fakes({{"container_token", "from-file-1"}});
  Scene run;
  run.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", fakes_url() + "/container/full");
  run.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "from-variable");
  run.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/var/run/container-token");
  run.files.put("/var/run/container-token", "from-file-1\n");
  // One chain for both loads, unlike Scene::chain(), which would hide a cached token.
  DefaultCredentialsChain chain(options_for(run.env, run.files));
  ASSERT_TRUE(chain.load());
  configure_fakes({{"container_token", "from-file-2"}});
  run.files.put("/var/run/container-token", "from-file-2");
  auto c = chain.load();
  ASSERT_TRUE(c) << c.error().message();
}

// The relative URI wins over the full one. The full URI names a closed port, so any request to it
// would fail this test.
TEST(Container, RelativeUriStaysBelowTheAgentAddress) {
  reset_fakes();
  Scene run;
  run.env.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/container/rel?x=1");
  run.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/ignored");
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  // A relative URI that looks like it carries a host. The recorded line shows it is only appended
  // as a path at the same address.
  run.env.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "@127.0.0.2:9/container/x");
  auto odd = run.chain();
  ASSERT_FALSE(odd);  // the fake answers 404 for a path outside /container/
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"GET /container/rel?x=1", "GET /@127.0.0.2:9/container/x"}));
}

// Every case uses the same full URI. Per-case environment entries are added on top, and per-case
// fake settings are applied after the reset.
TEST(Container, Failures) {
  const std::string prefix = "S3 error: AWS credentials from container credentials failed: ";
  struct Case {
    const char* name;
    json::Value fakes;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {"wrong token", {{"container_token", "right"}},
       {{"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong"}},
       prefix + "the container endpoint " + fakes_url() + "/container/c answered 401 Unauthorized"},
      {"server error", {{"container_status", 500}}, {},
       prefix + "the container endpoint " + fakes_url() + "/container/c answered 500 Internal Server Error"},
      {"no key in the reply", {{"container_key", ""}}, {},
       prefix + "the reply of the container endpoint " + fakes_url() + "/container/c has no AccessKeyId"},
      {"line break in the token", json::Value::object(), {{"AWS_CONTAINER_AUTHORIZATION_TOKEN", "a\r\nX-Injected: 1"}},
       prefix + "the container authorization token holds a line break"},
      {"token file missing", json::Value::object(), {{"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/nope"}},
       prefix + "the container authorization token file /nope does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_fakes();
    configure_fakes(c.fakes);
    Scene run;
    run.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", fakes_url() + "/container/c");
    for (const auto& [k, v] : c.env) run.env.set(k, v);
    auto got = run.chain();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The expected requests follow the session-token order: PUT for a token, GET the role list, then
// GET that role's credentials.
TEST(InstanceMetadata, TokenThenRoleThenCredentials) {
  reset_fakes();
  Scene run;
  run.env.unset("AWS_EC2_METADATA_DISABLED");
  // The endpoint has a trailing slash, and the recorded paths show it is not doubled.
  run.env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", fakes_url() + "/");
  auto c = run.chain();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAIMDSKEY");
  EXPECT_EQ(c->secret_access_key, "imds-secret-value");
  EXPECT_EQ(c->session_token, "imds-role-session-token");
  EXPECT_EQ(c->provider_name, "Ec2InstanceMetadata");
  expect_temporary(*c);
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"PUT /latest/api/token",
                                                       "GET /latest/meta-data/iam/security-credentials/",
                                                       "GET /latest/meta-data/iam/security-credentials/chain-test-role"}));
  // The token is asked for with a lifetime of 21600 seconds, and each GET that follows carries the
  // token the fake issued.
  EXPECT_EQ(request_header(0, "X-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(request_header(1, "X-aws-ec2-metadata-token"), "imds-session-token-value");
  EXPECT_EQ(request_header(2, "X-aws-ec2-metadata-token"), "imds-session-token-value");
}

TEST(InstanceMetadata, DisabledSendsNothing) {
  reset_fakes();
  // Left disabled by base_env(); the error names the variable, and no request reaches the fake.
  Scene run;  // AWS_EC2_METADATA_DISABLED=true
  run.env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", fakes_url());
  auto c = run.chain();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().ends_with("instance metadata (AWS_EC2_METADATA_DISABLED is true)"));
  EXPECT_TRUE(request_lines().empty());
  // An upper-case "TRUE" also disables the source.
  run.env.set("AWS_EC2_METADATA_DISABLED", "TRUE");
  EXPECT_FALSE(run.chain());
  EXPECT_TRUE(request_lines().empty());
}

TEST(InstanceMetadata, NotConfiguredOrFailing) {
  const std::string fail_prefix = "S3 error: AWS credentials from instance metadata failed: ";
  const std::string none_prefix = "S3 error: No AWS credentials found: tried ";
  struct Case {
    const char* name;
    json::Value fakes;
    bool at_fake;  // the endpoint variable names the fake; else the fixed address (a closed loopback port)
    std::string ending;
  } cases[] = {
      {"no role", {{"imds_role_status", 404}}, true, "instance metadata (the instance has no IAM role)"},
      {"no service at the fixed address", json::Value::object(), false,
       "instance metadata (no instance metadata service answers at http://127.0.0.1:9)"},
      {"token refused", {{"imds_token_status", 403}}, true,
       fail_prefix + "the instance metadata token request to " + fakes_url() + " answered 403 Forbidden"},
      {"credentials not a success", {{"imds_code", "Failure"}}, true,
       fail_prefix + "the instance metadata service at " + fakes_url() + " answered the credentials with Code Failure"},
      {"role name with a slash", {{"imds_role", "../../user-data"}}, true,
       fail_prefix + "the instance metadata service at " + fakes_url() + " named a role with unexpected characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_fakes();
    configure_fakes(c.fakes);
    Scene run;
    run.env.unset("AWS_EC2_METADATA_DISABLED");
    if (c.at_fake) run.env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", fakes_url());
    auto got = run.chain();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().ends_with(c.ending)) << got.error().message();
  }
}

// A non-numeric timeout fails the instance metadata source with the accepted range, 0.001 to 3600,
// in the message.
TEST(InstanceMetadata, ServiceSettingsAreChecked) {
  Scene run;
  run.env.unset("AWS_EC2_METADATA_DISABLED");
  run.env.set("AWS_METADATA_SERVICE_TIMEOUT", "soon");
  auto got = run.chain();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "S3 error: AWS credentials from instance metadata failed: "
                                   "AWS_METADATA_SERVICE_TIMEOUT must be a number from 0.001 to 3600, not soon");
}

// Gets real credentials from the instance metadata and container fakes while logs are captured,
// then checks that no secret key or session token appears in any credential's debug form or in any
// log record.
TEST(Secrets, NeverInLogsOrDebugForms) {
  reset_fakes();
  zelto::testing::LogCapture logs;
  std::vector<AwsCredentials> all;
  {
    Scene run;
    run.env.unset("AWS_EC2_METADATA_DISABLED");
    run.env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", fakes_url());
    auto c = run.chain();
    ASSERT_TRUE(c);
    all.push_back(*c);
  }
  {
    Scene run;
    run.env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", fakes_url() + "/container/s");
    run.env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth-secret");
    auto c = run.chain();
    ASSERT_TRUE(c);
    all.push_back(*c);
  }
  for (const auto& c : all) {
    // Dereferencing session_token assumes both sources returned one, as their own tests above
    // check.
    for (const std::string& secret : {c.secret_access_key, *c.session_token}) {
      EXPECT_EQ(c.debug().find(secret), std::string::npos);
      for (const auto& r : logs.records()) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }
  }
  // The instance metadata session token and the container authorization token must not appear in
  // any log record either.
  for (const auto& r : logs.records()) {
    for (const char* s : {"imds-session-token-value", "container-auth-secret"}) {
      EXPECT_EQ(r.message.find(s), std::string::npos) << r.message;
    }
  }
}
