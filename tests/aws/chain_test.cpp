// The chain as a whole: which source wins, what is skipped quietly, what stops the search, the
// text of the final error, and the refresh of temporary credentials.
#include <gtest/gtest.h>

#include <atomic>

#include "fixtures.hpp"
#include "aws/container_source.hpp"
#include "aws/environment_source.hpp"
#include "log_capture.hpp"

using namespace zelto;
using namespace zelto::aws_test;

namespace {

// Extra environment variables to lay over base_env, plus the texts of the shared config and
// credentials files. An empty text means the file does not exist.
struct Fixture {
  std::map<std::string, std::string> env;
  std::string config, credentials;
};

// Each call builds a fresh environment and fresh in-memory files, so cases share nothing, and the
// chain uses its default sources.
Result<AwsCredentials> run(const Fixture& s) {
  MapEnvironment env = base_env();
  for (const auto& [k, v] : s.env) env.set(k, v);
  MemoryFiles files;
  if (!s.config.empty()) files.put(kConfig, s.config);
  if (!s.credentials.empty()) files.put(kCredentials, s.credentials);
  DefaultCredentialsChain chain(options_for(env, files));
  return chain.provide_credentials();
}

}  // namespace

// Environment keys beat both the profile and the container. The shared files beat the container.
// Empty variables count as unset. A profile without keys passes the search on. AWS_PROFILE picks
// its section over [default].
TEST(Chain, Precedence) {
  reset_fakes();
  // The full URI points at the fake container endpoint that reset_fakes has just reset.
  const std::string container = fakes_url() + "/container/x";
  const std::string profile_keys = "[default]\naws_access_key_id = AKIDPROFILE\naws_secret_access_key = profile-secret\n";
  struct Case {
    const char* name;
    Fixture setup;
    std::string key, provider;
  } cases[] = {
      {"environment first",
       {{{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"},
         {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container}},
        "",
        profile_keys},
       "AKIDENV",
       "EnvironmentVariable"},
      {"shared files before the container",
       {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", container}}, "", profile_keys},
       "AKIDPROFILE",
       "ProfileFile"},
      {"empty variables count as unset",
       {{{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}, {"AWS_WEB_IDENTITY_TOKEN_FILE", ""}}, "", profile_keys},
       "AKIDPROFILE",
       "ProfileFile"},
      {"a profile without keys passes on to the container",
       {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", container}}, "[default]\nregion = eu-west-1\n", ""},
       "ASIACONTAINERKEY",
       "EcsContainer"},
      {"the selected profile, not the default",
       {{{"AWS_PROFILE", "other"}}, "", profile_keys + "[other]\naws_access_key_id = AKIDOTHER\naws_secret_access_key = o\n"},
       "AKIDOTHER",
       "ProfileFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.setup);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->access_key_id, c.key);
    EXPECT_EQ(got->provider_name, c.provider);
  }
}

// A session token from the environment is passed through, and environment credentials carry no
// expiry.
TEST(Chain, EnvironmentSessionToken) {
  auto got = run({{{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_SESSION_TOKEN", "tok"}}, "", ""});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->secret_access_key, "s");
  EXPECT_EQ(got->session_token, "tok");
  EXPECT_EQ(got->expiry, std::nullopt);
}

// With nothing configured, one S3Raw error lists every source in chain order with the reason it
// was skipped. The home folder and the disabled instance metadata come from base_env.
TEST(Chain, NoSourceNamesEverySourceTried) {
  auto got = run({{}, "", ""});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::S3Raw);
  EXPECT_EQ(got.error().message(),
            "S3 error: No AWS credentials found: tried the environment (AWS_ACCESS_KEY_ID is not set), "
            "web identity (AWS_WEB_IDENTITY_TOKEN_FILE is not set), "
            "the shared files (neither /home/chain-test/.aws/config nor /home/chain-test/.aws/credentials exists), "
            "container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI are not set), "
            "instance metadata (AWS_EC2_METADATA_DISABLED is true)");
}

// A source that is partly configured but fails ends the search, even though the profile holds
// valid keys, and its own error becomes the answer.
TEST(Chain, AConfiguredSourceThatFailsStopsTheSearch) {
  const std::string profile_keys = "[default]\naws_access_key_id = AKIDPROFILE\naws_secret_access_key = p\n";
  struct Case {
    const char* name;
    Fixture setup;
    std::string message;
  } cases[] = {
      {"half the environment", {{{"AWS_ACCESS_KEY_ID", "AKIDENV"}}, "", profile_keys},
       "S3 error: AWS credentials from the environment failed: AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"},
      {"web identity without a role", {{{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t/token"}}, "", profile_keys},
       "S3 error: AWS credentials from web identity failed: AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not"},
      {"web identity token file missing",
       {{{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t/token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/r"}}, "", profile_keys},
       "S3 error: AWS credentials from web identity failed: the web identity token file /t/token does not exist"},
      {"broken config file", {{}, "[default\n", profile_keys},
       "S3 error: AWS credentials from the shared files failed: /home/chain-test/.aws/config line 1: a section header "
       "has no closing `]`"},
      {"full URI elsewhere", {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}}, "", ""},
       "S3 error: AWS credentials from container credentials failed: AWS_CONTAINER_CREDENTIALS_FULL_URI must use https "
       "or name a loopback or container host, not http://192.0.2.1/creds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.setup);
    // The streamed debug text is only evaluated when the assertion fails, that is, when
    // credentials did come back.
    ASSERT_FALSE(got) << got->debug();
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Any https URL is allowed, while plain http is allowed only for loopback, localhost and the
// container hosts, with the scheme matched case-insensitively. Look-alike domains, userinfo, the
// instance metadata address, other schemes, addresses outside the loopback range and a missing
// scheme are all refused.
TEST(Chain, FullUriHosts) {
  for (const char* ok : {"https://example.com/creds", "http://127.0.0.1:80/x", "http://127.1.2.3/x", "http://localhost/x",
                         "http://[::1]:8080/x", "http://169.254.170.2/x", "http://169.254.170.23/x",
                         "http://[fd00:ec2::23]/x", "HTTP://LOCALHOST/x"}) {
    EXPECT_TRUE(container_full_uri_allowed(ok)) << ok;
  }
  for (const char* bad : {"http://192.168.1.1/x", "http://127.0.0.1.evil.com/x", "http://evil@127.0.0.1/x",
                          "http://169.254.169.254/x", "ftp://127.0.0.1/x", "http://128.0.0.1/x", "127.0.0.1/x"}) {
    EXPECT_FALSE(container_full_uri_allowed(bad)) << bad;
  }
}

namespace {

// A source whose credentials expire at a set time; counts its loads and can be made to fail.
class ScriptedSource final : public CredentialSource {
 public:
  // This name appears in the chain's error and warning texts.
  std::string_view name() const override { return "the scripted source"; }
  Result<SourceOutcome> load(const SourceContext&) const override {
    // Failed loads are counted too, so the key number keeps rising across failures.
    ++loads;
    if (failing) return fail(source_failure("scripted failure"));
    AwsCredentials c;
    // The access key id carries the load count, so a test can tell which load produced the
    // credentials it got.
    c.access_key_id = "AKID" + std::to_string(loads.load());
    c.secret_access_key = "secret";
    c.session_token = "token";
    c.expiry = expiry;
    c.provider_name = "Scripted";
    return SourceOutcome::loaded(std::move(c));
  }
  // Declared mutable and atomic because load() is const and the counter may be read from the test
  // while the chain holds the source.
  mutable std::atomic<int> loads{0};
  bool failing = false;
  std::optional<UtcTime> expiry;
};

}  // namespace

// The expiry is start+1h. At +54m (6 minutes left) the credentials are kept. At +55m01s (4m59s
// left) they are reloaded, so the refresh window opens 5 minutes before the expiry.
TEST(Chain, RefreshesShortlyBeforeExpiry) {
  using namespace std::chrono;
  const UtcTime start = sys_days{2030y / 1 / 1};
  FixedClock clock(start);
  MapEnvironment env = base_env();
  MemoryFiles files;
  auto owned = std::make_unique<ScriptedSource>();
  ScriptedSource& source = *owned;
  source.expiry = start + hours(1);
  std::vector<std::unique_ptr<CredentialSource>> sources;
  sources.push_back(std::move(owned));
  DefaultCredentialsChain chain(options_for(env, files, clock), std::move(sources));
  zelto::testing::LogCapture logs;

  EXPECT_EQ(chain.provide_credentials()->access_key_id, "AKID1");
  clock.advance(minutes(54));
  EXPECT_EQ(chain.provide_credentials()->access_key_id, "AKID1");  // kept
  EXPECT_EQ(source.loads, 1);

  clock.advance(minutes(1) + seconds(1));  // 4:59 before expiry
  source.expiry = clock.now() + hours(1);
  EXPECT_EQ(chain.provide_credentials()->access_key_id, "AKID2");
  EXPECT_EQ(source.loads, 2);
  EXPECT_TRUE(logs.contains(log::Level::Info, "zelto_core::io::remote::aws",
                            "⏳ Refreshing AWS credentials that expire at 2030-01-01T01:00:00Z"));

  // A failed refresh while the kept credentials still work: they serve on.
  clock.advance(minutes(56));
  source.failing = true;
  EXPECT_EQ(chain.provide_credentials()->access_key_id, "AKID2");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "zelto_core::io::remote::aws",
                            "❌ Refreshing AWS credentials failed; the current ones serve until 2030-01-01T01:55:01Z: "
                            "AWS credentials from the scripted source failed: scripted failure"));
  // Once they have expired, the failure is the answer.
  clock.advance(minutes(5));
  auto after = chain.provide_credentials();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "S3 error: AWS credentials from the scripted source failed: scripted failure");
  source.failing = false;
  source.expiry = clock.now() + hours(1);
  auto recovered = chain.provide_credentials();
  ASSERT_TRUE(recovered) << recovered.error().message();
  // The expected key uses the current count because the failed loads also raised it.
  EXPECT_EQ(recovered->access_key_id, "AKID" + std::to_string(source.loads.load()));
}

// A 4-minute lifetime is shorter than the 5-minute window, so the refresh comes at half the
// lifetime: one load at +1m59s, a reload at +2m00s.
TEST(Chain, ShortLivedCredentialsRefreshAtHalfTheirLife) {
  using namespace std::chrono;
  const UtcTime start = sys_days{2030y / 1 / 1};
  FixedClock clock(start);
  MapEnvironment env = base_env();
  MemoryFiles files;
  auto owned = std::make_unique<ScriptedSource>();
  ScriptedSource& source = *owned;
  source.expiry = start + minutes(4);
  std::vector<std::unique_ptr<CredentialSource>> sources;
  sources.push_back(std::move(owned));
  DefaultCredentialsChain chain(options_for(env, files, clock), std::move(sources));
  ASSERT_TRUE(chain.provide_credentials());
  clock.advance(minutes(1) + seconds(59));
  ASSERT_TRUE(chain.provide_credentials());
  EXPECT_EQ(source.loads, 1);
  clock.advance(seconds(1));
  ASSERT_TRUE(chain.provide_credentials());
  EXPECT_EQ(source.loads, 2);
}

// Credentials without an expiry are cached for good: an environment change is not seen by
// provide_credentials, while load() reads the sources afresh.
TEST(Chain, LongTermCredentialsAreLoadedOnce) {
  MapEnvironment env = base_env();
  env.set("AWS_ACCESS_KEY_ID", "AKIDENV");
  env.set("AWS_SECRET_ACCESS_KEY", "s");
  MemoryFiles files;
  DefaultCredentialsChain chain(options_for(env, files));
  ASSERT_TRUE(chain.provide_credentials());
  env.set("AWS_ACCESS_KEY_ID", "AKIDCHANGED");
  EXPECT_EQ(chain.provide_credentials()->access_key_id, "AKIDENV");
  EXPECT_EQ(chain.load()->access_key_id, "AKIDCHANGED");
}

// Credentials that are already past their expiry when loaded are refused, and the message gives
// the instant they expired.
TEST(Chain, AlreadyExpiredCredentialsAreRefused) {
  using namespace std::chrono;
  FixedClock clock(sys_days{2030y / 1 / 1});
  MapEnvironment env = base_env();
  MemoryFiles files;
  auto owned = std::make_unique<ScriptedSource>();
  owned->expiry = clock.now() - seconds(1);
  std::vector<std::unique_ptr<CredentialSource>> sources;
  sources.push_back(std::move(owned));
  DefaultCredentialsChain chain(options_for(env, files, clock), std::move(sources));
  auto got = chain.provide_credentials();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "S3 error: AWS credentials from the scripted source failed: they expired at 2029-12-31T23:59:59Z already");
}
