// The shared files: their format, and how a profile resolves into credentials, as tables of
// config and credentials file fixtures.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "aws/profile_source.hpp"

using namespace zelto;
using namespace zelto::aws_test;

namespace {

// Checks the shared-file parser and profile resolution through load. It writes the given config
// and credentials text to the fixed paths under kHome and skips a file whose text is empty, so
// that file does not exist. AWS_PROFILE is set only when a name is given. The format tests inspect
// the merged ProfileSet directly, while the resolution table turns each outcome of resolve_profile
// into one comparable string. Expected error texts carry full file paths, so they depend on kHome.
Result<SharedFiles> load(const std::string& config, const std::string& credentials, const std::string& profile = "") {
  MemoryFiles files;
  if (!config.empty()) files.put(kConfig, config);
  if (!credentials.empty()) files.put(kCredentials, credentials);
  MapEnvironment env = base_env();
  if (!profile.empty()) env.set("AWS_PROFILE", profile);
  return load_shared_files(env, files);
}

}  // namespace

TEST(ProfileFile, Format) {
  // One fixture covers the grammar: '#' and ';' comment lines, a whitespace-only line, extra
  // spaces inside brackets, mixed-case keys, and a key with indented nested settings. It also has
  // an indented continuation line, a key with an empty value, a CRLF line end, sso-session and
  // services sections, a config section without the profile prefix, and a repeated section.
  auto shared = load(
      "# comment\n"
      "; another\n"
      "[default]\n"
      "region = eu-west-1\n"
      "  \n"
      "[profile  dev ]  # trailing comment\n"
      "Region=us-east-2\n"
      "s3 =\n"
      "  addressing_style = path\n"
      "note = first\n"
      "  second line\n"
      "empty =\n"
      "[sso-session corp]\n"
      "sso_start_url = https://corp.awsapps.com/start\r\n"
      "[services local]\n"
      "sts =\n"
      "  endpoint_url = http://127.0.0.1:1\n"
      "[not-a-profile]\n"
      "x = 1\n"
      "[profile dev]\n"
      "output = json\n",
      "[default]\n"
      "aws_access_key_id = AKIDFILE\n"
      "[profile ignored]\n"
      "region = nowhere\n");
  ASSERT_TRUE(shared) << shared.error().message();
  const ProfileSet& set = shared->set;
  ASSERT_NE(set.profile("default"), nullptr);
  EXPECT_EQ(set.profile("default")->get("region"), "eu-west-1");
  // default merges keys from both files: region comes from the config, the key id from the
  // credentials file.
  EXPECT_EQ(set.profile("default")->get("aws_access_key_id"), "AKIDFILE");
  // The header [profile  dev ] resolves to dev: the spaces around the name are dropped and the
  // trailing comment is ignored.
  const ProfileSection* dev = set.profile("dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->get("region"), "us-east-2");  // keys compare in lower case
  EXPECT_EQ(dev->get("output"), "json");        // a repeated section adds to the first
  EXPECT_EQ(dev->get_sub("s3", "addressing_style"), "path");
  // A continuation line is joined to the value with a newline, without its leading spaces.
  EXPECT_EQ(dev->get("note"), "first\nsecond line");
  // A key with nothing after '=' and no indented lines below it has no value at all.
  EXPECT_EQ(dev->get("empty"), std::nullopt);
  // The carriage return of the CRLF line end is not part of the value.
  EXPECT_EQ(set.sso_session("corp")->get("sso_start_url"), "https://corp.awsapps.com/start");
  EXPECT_EQ(set.services_section("local")->get_sub("sts", "endpoint_url"), "http://127.0.0.1:1");
  // In the config file only default and sections with the profile prefix are profiles; other
  // section names are neither profiles nor errors.
  EXPECT_EQ(set.profile("not-a-profile"), nullptr);
  // The credentials file takes section names literally.
  EXPECT_NE(set.profile("profile ignored"), nullptr);
  EXPECT_EQ(set.profile("ignored"), nullptr);
}

TEST(ProfileFile, ExplicitDefaultWinsInTheConfigFile) {
  auto shared = load("[profile default]\nregion = a\n[default]\nregion = b\noutput = text\n", "");
  ASSERT_TRUE(shared);
  // With both spellings of default in the config, the one with the profile prefix is taken whole.
  // The plain [default] is not merged into it, which is why output stays absent.
  EXPECT_EQ(shared->set.profile("default")->get("region"), "a");
  EXPECT_EQ(shared->set.profile("default")->get("output"), std::nullopt);
}

TEST(ProfileFile, CredentialsFileWinsKeyByKey) {
  // For a profile in both files, the credentials file replaces aws_access_key_id, while region,
  // set only in the config, remains.
  auto shared = load("[profile p]\naws_access_key_id = CONFIGKEY\nregion = r\n", "[p]\naws_access_key_id = CREDKEY\n");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->set.profile("p")->get("aws_access_key_id"), "CREDKEY");
  EXPECT_EQ(shared->set.profile("p")->get("region"), "r");
}

TEST(ProfileFile, Locations) {
  MemoryFiles files;
  files.put("/etc/aws/config", "[profile x]\nregion = r\n");
  files.put(std::string(kHome) + "/creds", "[x]\naws_access_key_id = K\n");
  MapEnvironment env = base_env();
  env.set("AWS_CONFIG_FILE", "/etc/aws/config");
  // The file is found at kHome/creds, so a leading ~ in this variable expands to HOME.
  env.set("AWS_SHARED_CREDENTIALS_FILE", "~/creds");
  env.set("AWS_PROFILE", "x");
  auto shared = load_shared_files(env, files);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->config_found && shared->credentials_found);
  EXPECT_EQ(shared->selected, "x");
  // True because AWS_PROFILE named the profile rather than the default being used.
  EXPECT_TRUE(shared->selected_explicitly);
  EXPECT_EQ(shared->set.profile("x")->get("aws_access_key_id"), "K");
  EXPECT_EQ(shared->set.profile("x")->get("region"), "r");
}

TEST(ProfileFile, FormatFaults) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"region = x\n", "S3 error: /home/chain-test/.aws/config line 1: a setting stands before any section header"},
      {"[default\n", "S3 error: /home/chain-test/.aws/config line 1: a section header has no closing `]`"},
      {"[default]\njust words\n", "S3 error: /home/chain-test/.aws/config line 2: expected an '=' sign defining a setting"},
      {"[default]\n= x\n", "S3 error: /home/chain-test/.aws/config line 2: a setting has no name"},
      {"[default]\ns3 =\n  no equals\n",
       "S3 error: /home/chain-test/.aws/config line 3: expected an '=' sign defining a nested setting"},
      {"[default] x\n", "S3 error: /home/chain-test/.aws/config line 1: unexpected text after a section header"},
  };
  // Each broken config fails the whole load, and the message gives the config path and the 1-based
  // line of the fault. Text after a header fails here, while the Format fixture shows a comment
  // after a header is accepted.
  for (const auto& c : cases) {
    auto shared = load(c.text, "");
    ASSERT_FALSE(shared) << c.text;
    EXPECT_EQ(shared.error().message(), c.message);
  }
}

TEST(ProfileFile, ReadFailureIsReported) {
  MemoryFiles files;
  // A read error is not a missing file, which MemoryFiles reports as an empty optional. The error
  // ends the load and carries the errno's text.
  files.fail_with(kCredentials, EACCES);
  auto shared = load_shared_files(base_env(), files);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), "IO error: Permission denied (os error 13)");
}

// How the selected profile resolves: the base of its credentials and the roles assumed on top.
TEST(ProfileResolution, Table) {
  // Some outcomes follow from precise rules. A source profile with static keys is used as is, even
  // if it also has role_arn. A profile naming itself as source with static keys uses its own keys,
  // while a two-profile cycle is a loop. duration_seconds outside 900 to 43200 fails. In the last
  // case the merged default holds both static keys and role_arn, and the role_arn without a source
  // still fails.
  struct Case {
    const char* name;
    std::string config, credentials, profile;
    std::string expected;  // the plan, "skip: <why>" or "fail: <text>"
  } cases[] = {
      {"static keys in credentials", "", "[default]\naws_access_key_id = A\naws_secret_access_key = S\n", "",
       "static keys of `default`"},
      {"static keys in config", "[default]\naws_access_key_id = A\naws_secret_access_key = S\n", "", "",
       "static keys of `default`"},
      {"no files", "", "", "", "skip: neither /home/chain-test/.aws/config nor /home/chain-test/.aws/credentials exists"},
      {"no default profile", "[profile other]\nregion = r\n", "", "",
       "skip: no profile `default` in /home/chain-test/.aws/config or /home/chain-test/.aws/credentials"},
      {"region only", "[default]\nregion = r\n", "", "", "skip: profile `default` has no credentials"},
      {"named profile missing", "[default]\nregion = r\n", "", "dev",
       "fail: profile `dev` (AWS_PROFILE) is not in /home/chain-test/.aws/config or /home/chain-test/.aws/credentials"},
      {"named profile without files", "", "", "dev",
       "fail: AWS_PROFILE names `dev`, but neither /home/chain-test/.aws/config nor /home/chain-test/.aws/credentials exists"},
      {"half a key pair", "", "[default]\naws_access_key_id = A\n", "",
       "fail: profile `default` has aws_access_key_id but no aws_secret_access_key"},
      {"role from source profile",
       "[profile dev]\nrole_arn = arn:aws:iam::1:role/dev\nsource_profile = base\n",
       "[base]\naws_access_key_id = A\naws_secret_access_key = S\n", "dev",
       "static keys of `base` -> AssumeRole arn:aws:iam::1:role/dev (`dev`)"},
      {"roles chained twice",
       "[profile top]\nrole_arn = arn:aws:iam::1:role/top\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/mid\nsource_profile = base\n",
       "[base]\naws_access_key_id = A\naws_secret_access_key = S\n", "top",
       "static keys of `base` -> AssumeRole arn:aws:iam::1:role/mid (`mid`) -> AssumeRole arn:aws:iam::1:role/top (`top`)"},
      {"source profile's static keys win over its role",
       "[profile top]\nrole_arn = arn:aws:iam::1:role/top\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/mid\nsource_profile = base\n",
       "[mid]\naws_access_key_id = A\naws_secret_access_key = S\n", "top",
       "static keys of `mid` -> AssumeRole arn:aws:iam::1:role/top (`top`)"},
      {"self-referencing source profile",
       "[profile me]\nrole_arn = arn:aws:iam::1:role/me\nsource_profile = me\n",
       "[me]\naws_access_key_id = A\naws_secret_access_key = S\n", "me",
       "static keys of `me` -> AssumeRole arn:aws:iam::1:role/me (`me`)"},
      {"credential source", "[default]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Environment\n", "", "",
       "Environment for `default` -> AssumeRole arn:aws:iam::1:role/r (`default`)"},
      {"credential source metadata", "[default]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Ec2InstanceMetadata\n",
       "", "", "Ec2InstanceMetadata for `default` -> AssumeRole arn:aws:iam::1:role/r (`default`)"},
      {"unknown credential source", "[default]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Disk\n", "", "",
       "fail: profile `default` has credential_source `Disk`; only Environment, Ec2InstanceMetadata and EcsContainer exist"},
      {"both sources", "[default]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Environment\nsource_profile = x\n",
       "", "", "fail: profile `default` has both source_profile and credential_source"},
      {"role without source", "[default]\nrole_arn = arn:aws:iam::1:role/r\n", "", "",
       "fail: profile `default` has role_arn but neither source_profile nor credential_source"},
      {"missing source profile", "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = gone\n", "", "",
       "fail: profile `default` has source_profile `gone`, which is not in /home/chain-test/.aws/config or "
       "/home/chain-test/.aws/credentials"},
      {"source profile loop",
       "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
       "[profile b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = a\n",
       "", "a", "fail: the source profiles form a loop: `a` -> `b` -> `a`"},
      {"source profile without credentials", "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = empty\n"
       "[profile empty]\nregion = r\n", "", "",
       "fail: profile `empty` is the source_profile of `default` but has no credentials"},
      {"mfa", "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = b\nmfa_serial = arn:aws:iam::1:mfa/u\n"
       "[profile b]\naws_access_key_id = A\naws_secret_access_key = S\n", "", "",
       "fail: profile `default` needs a multi-factor code (mfa_serial), which cannot be entered here"},
      {"bad duration", "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = b\nduration_seconds = 60\n"
       "[profile b]\naws_access_key_id = A\naws_secret_access_key = S\n", "", "",
       "fail: profile `default` has duration_seconds `60`; it must be a whole number from 900 to 43200"},
      {"web identity profile", "[default]\nrole_arn = arn:aws:iam::1:role/w\nweb_identity_token_file = /t/token\n", "", "",
       "web identity arn:aws:iam::1:role/w of `default` from /t/token"},
      {"web identity without role", "[default]\nweb_identity_token_file = /t/token\n", "", "",
       "fail: profile `default` has web_identity_token_file but no role_arn"},
      {"role on a web identity source",
       "[profile top]\nrole_arn = arn:aws:iam::1:role/top\nsource_profile = wi\n"
       "[profile wi]\nrole_arn = arn:aws:iam::1:role/w\nweb_identity_token_file = /t/token\n",
       "", "top", "web identity arn:aws:iam::1:role/w of `wi` from /t/token -> AssumeRole arn:aws:iam::1:role/top (`top`)"},
      {"sso session", "[default]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
       "[sso-session corp]\nsso_start_url = https://x/start\nsso_region = us-east-1\n", "", "",
       "single sign-on of `default`"},
      {"sso with static keys", "[default]\nsso_session = corp\naws_access_key_id = A\naws_secret_access_key = S\n", "", "",
       "fail: profile `default` mixes single sign-on keys with static keys or role_arn"},
      {"credential process", "[default]\ncredential_process = /bin/creds\n", "", "",
       "fail: profile `default` uses credential_process, which is not supported"},
      {"credentials file beats config file", "[default]\nrole_arn = arn:aws:iam::1:role/r\n",
       "[default]\naws_access_key_id = A\naws_secret_access_key = S\n", "",
       "fail: profile `default` has role_arn but neither source_profile nor credential_source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = load(c.config, c.credentials, c.profile);
    // Every fixture must parse; only resolution may fail.
    ASSERT_TRUE(shared) << shared.error().message();
    // The result has three outcomes: an error, a string giving why the profile source is skipped,
    // or a ProfilePlan.
    auto plan = resolve_profile(*shared);
    std::string got;
    if (!plan) {
      // Failures compare by payload_text, which lacks the S3 error: prefix that the format faults
      // carry in their messages.
      got = "fail: " + plan.error().payload_text();
    } else if (auto* why = std::get_if<std::string>(&*plan)) {
      got = "skip: " + *why;
    } else {
      // describe renders the base source first, then each AssumeRole step out to the selected
      // profile, joined by ->, as the chained cases show.
      got = std::get<ProfilePlan>(*plan).describe();
    }
    EXPECT_EQ(got, c.expected);
  }
}
