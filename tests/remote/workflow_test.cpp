// The workflows configuration of a bucket, read from moto.
#include "remote/workflow.hpp"

#include "remote_fixture.hpp"

namespace zelto::remote::test {
namespace {

namespace wf = remote::workflow;

// Tests wf::read_workflows_config against a moto-backed bucket. Each test writes a workflows
// configuration under wf::kConfigKey through peer, reads it back through remote_, and checks the
// record, the versions it pins, the error kinds and texts, and how many signed requests the
// library sent. The result is an expected-like value wrapping an optional record, so "no
// configuration" is a success whose optional is empty. moto().reset() is called between steps
// whose faults or request counts must not carry over.
class WorkflowTest : public RemoteTest {
 protected:
  // Puts yaml as the configuration object of bucket b and returns the version id from moto's
  // response, or an empty string when that response has no string version_id.
  std::string put_config(const std::string& b, const std::string& yaml) {
    auto r = peer({{"op", "put_object"}, {"bucket", b}, {"key", std::string(wf::kConfigKey)}, {"body", yaml}});
    return r["version_id"].is_string() ? r["version_id"].get<std::string>() : std::string();
  }
  // One remote, made when the fixture is built, serves every read within a test.
  S3Remote remote_ = remote();
};

// A missing configuration is a success without a record; choosing a workflow turns the same
// absence into a Workflow error.
TEST_F(WorkflowTest, WithoutAConfigurationThereIsNoRecordUnlessAWorkflowIsChosen) {
  const std::string b = bucket(true);
  auto none = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), std::nullopt);
  ASSERT_TRUE(none) << none.error().message();
  // The outer result succeeds while the optional record inside it is empty.
  EXPECT_FALSE(*none);
  auto reqs = signed_library_requests();
  ASSERT_EQ(reqs.size(), 1u);  // only the existence test
  EXPECT_EQ(reqs[0]["method"], "HEAD");

  auto chosen = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), "alpha");
  ASSERT_FALSE(chosen);
  // The text quotes the chosen workflow's name, here alpha.
  EXPECT_EQ(chosen.error().message(), "Workflow error: There is no workflows config, but the workflow \"alpha\" is set");
}

TEST_F(WorkflowTest, AConfigurationIsPinnedToTheVersionReadAndNotLookedIntoWithoutAWorkflow) {
  const std::string b = bucket(true);
  const std::string v1 = put_config(b, "something: else\n");
  auto record = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), std::nullopt);
  ASSERT_TRUE(record && *record) << (record ? "" : record.error().message());
  // The record names the configuration object together with the version just read, so a later
  // overwrite does not change what it points to.
  EXPECT_EQ((*record)->config, (uri::S3Uri{b, ".zelto/workflows/config.yml", v1}));
  // No workflow was chosen, so no id is filled in and the unrelated key "something" is not
  // checked.
  EXPECT_FALSE((*record)->id);

  const std::string v2 = put_config(b, "something: newer\n");
  auto again = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), std::nullopt);
  // Each read pins the version current at that moment, so v2 after the overwrite.
  EXPECT_EQ((*again)->config.version, v2);

  // Even without a workflow, the body must still be valid YAML: this unclosed list fails with the
  // Yaml kind.
  put_config(b, "workflows: [unclosed\n");
  auto broken = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Yaml);
}

TEST_F(WorkflowTest, AChosenWorkflowGetsItsIdAndItsSchemaPinned) {
  const std::string b = bucket(true);
  const std::string other = bucket(true, "eu-west-2");  // the schema may lie in another bucket and region
  // Two writes to the same key give two versions: s1 is the older one and s2 is current.
  const std::string s1 = peer({{"op", "put_object"}, {"bucket", other}, {"key", "schemas/a.json"}, {"body", "{}"}})["version_id"];
  const std::string s2 = peer({{"op", "put_object"}, {"bucket", other}, {"key", "schemas/a.json"}, {"body", "{ }"}})["version_id"];
  // plain has no schema; schema-current names a schema URL without a version; schema-pinned names
  // one carrying versionId s1.
  const std::string cv = put_config(b, "workflows:\n"
                                       "  plain: {name: Plain}\n"
                                       "  schema-current: {metadata_schema: a}\n"
                                       "  schema-pinned: {metadata_schema: pinned}\n"
                                       "schemas:\n"
                                       "  a: {url: s3://" + other + "/schemas/a.json}\n"
                                       "  pinned: {url: \"s3://" + other + "/schemas/a.json?versionId=" + s1 + "\"}\n");
  auto plain = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), "plain");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ((*plain)->config.version, cv);
  // The chosen name becomes the record's id, and with no metadata_schema entry no schema is
  // attached.
  EXPECT_EQ((*plain)->id->id, "plain");
  EXPECT_FALSE((*plain)->id->metadata_schema);
  EXPECT_EQ(signed_library_requests().size(), 2u);  // HEAD and GET of the configuration only

  auto current = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), "schema-current");
  ASSERT_TRUE(current) << current.error().message();
  // A schema URL without versionId is resolved to the object's current version at read time, so
  // s2.
  EXPECT_EQ((*current)->id->metadata_schema,
            (zelto::manifest::MetadataSchema{"a", uri::S3Uri{other, "schemas/a.json", s2}}));
  auto pinned = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), "schema-pinned");
  ASSERT_TRUE(pinned) << pinned.error().message();
  // A versionId in the URL is kept, so the older s1 is pinned even though s2 is current.
  EXPECT_EQ((*pinned)->id->metadata_schema,
            (zelto::manifest::MetadataSchema{"pinned", uri::S3Uri{other, "schemas/a.json", s1}}));
}

TEST_F(WorkflowTest, EveryErrorOfTheConfigurationHasItsText) {
  const std::string b = bucket();
  struct Case {
    std::string yaml;
    std::string workflow;
    std::string message;  // empty: only the kind is checked
    // Most cases fail as Workflow errors, so that kind is the default.
    ErrorKind kind = ErrorKind::Workflow;
  };
  // The cases walk from the workflows map down to the schema URL. A list root or a scalar where a
  // map is expected fails like an absent key, and a non-string metadata_schema or url fails like a
  // missing one.
  const std::vector<Case> cases = {
      {"other: 1\n", "w", "Workflow error: Workflows not found in workflows/config.yaml"},
      {"- a list\n", "w", "Workflow error: Workflows not found in workflows/config.yaml"},
      {"workflows: {v: {}}\n", "w", "Workflow error: Workflow w not found in workflows/config.yaml"},
      {"workflows: {w: 5}\n", "w", "Workflow error: Workflow w not found in workflows/config.yaml"},
      {"workflows: {w: {metadata_schema: 5}}\n", "w", "Workflow error: `metadata_schema` not found for workflow ID: w"},
      {"workflows: {w: {metadata_schema: s}}\n", "w", "Workflow error: Schemas not found in workflows/config.yaml"},
      {"workflows: {w: {metadata_schema: s}}\nschemas: {t: {url: x}}\n", "w",
       "Workflow error: Schema s, referenced by workflow w not found in workflows/config.yaml"},
      {"workflows: {w: {metadata_schema: s}}\nschemas: {s: {}}\n", "w", "Workflow error: Schema s doesn't have URL"},
      {"workflows: {w: {metadata_schema: s}}\nschemas: {s: {url: 12}}\n", "w", "Workflow error: Schema s doesn't have URL"},
      {"workflows: {w: {metadata_schema: s}}\nschemas: {s: {url: \"https://example.invalid/s.json\"}}\n", "w", "",
       ErrorKind::InvalidScheme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    put_config(b, c.yaml);
    // The reset comes after the write, so the request count checked below belongs to the read.
    moto().reset();
    auto record = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), c.workflow);
    ASSERT_FALSE(record);
    // A non-s3 URL is rejected while parsing the URI, so only its kind is checked, and it must be
    // something other than Workflow.
    if (c.kind == ErrorKind::InvalidScheme) {
      EXPECT_NE(record.error().kind(), ErrorKind::Workflow);
    } else {
      EXPECT_EQ(record.error().message(), c.message);
    }
    EXPECT_LE(signed_library_requests().size(), 2u);  // no request for a schema
  }
  // A well-formed s3 URL to a missing object passes every configuration check and then fails when
  // its version is looked up, giving a ResolveUrl S3 error.
  put_config(b, "workflows: {w: {metadata_schema: s}}\nschemas: {s: {url: \"s3://" + b + "/no/such/schema.json\"}}\n");
  auto missing = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), "w");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().s3_kind()->kind, S3ErrorKind::Kind::ResolveUrl);
}

TEST_F(WorkflowTest, AConfigurationThatCannotBeReachedKeepsTheErrorOfItsRequest) {
  const std::string b = bucket();
  put_config(b, "workflows: {}\n");
  // A 403 on the HEAD is reported as an Exists S3 error rather than as a missing configuration.
  moto().add_fault({{"action", "status"}, {"status", 403}, {"code", "AccessDenied"}, {"method", "HEAD"}});
  auto denied = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), std::nullopt);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().s3_kind()->kind, S3ErrorKind::Kind::Exists);

  moto().reset();
  // This fault cuts the GET's body partway, so the read fails in transfer rather than in parsing.
  moto().add_fault({{"action", "drop_mid_body"}, {"method", "GET"}});
  // The 100,000-character comment line makes the body long enough for the drop to land inside it;
  // the expected kind is then Io, not Yaml.
  put_config(b, "workflows: {}\n# " + std::string(100'000, 'x') + "\n");
  auto broken = wf::read_workflows_config(remote_, std::nullopt, wf::config_uri(b), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Io);

  // Passing a catalog host instead of std::nullopt makes the same read fail with LoginRequired.
  auto login = wf::read_workflows_config(remote_, Host::domain("catalog.zelto.test"), wf::config_uri(b), std::nullopt);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().kind(), ErrorKind::LoginRequired);
}

}  // namespace
}  // namespace zelto::remote::test
