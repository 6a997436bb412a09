// The workflow record: its JSON form both ways, the metadata schema lookup and the uninstall error.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "manifest/path.hpp"
#include "manifest/workflow.hpp"

namespace zelto::manifest {
namespace {

// A config URI with a version, used wherever the exact written text is checked.
const char* kConfig = "s3://bucket/.zelto/workflows/config.yml?versionId=v1";

uri::S3Uri s3(std::string_view text) {
  // A text that does not parse is reported and a default S3Uri returned, so the test goes on.
  auto u = uri::S3Uri::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : uri::S3Uri{};
}

std::string compact(const Workflow& w) {
  // Both writing routes run on every record a test writes, so any drift between them fails at
  // once.
  std::string appended;
  w.append_compact(appended);
  // The hand-written text and the value written by the JSON writer agree.
  EXPECT_EQ(appended, *json::to_compact(w.to_value()));
  return appended;
}

TEST(Workflow, JsonForm) {
  // With no WorkflowId, id is written as null; an id without a schema writes no schemas member,
  // and a schema writes schemas as an object from its name to its URI.
  const Workflow none{s3(kConfig), std::nullopt};
  EXPECT_EQ(compact(none), R"({"config":"s3://bucket/.zelto/workflows/config.yml?versionId=v1","id":null})");

  const Workflow bare{s3(kConfig), WorkflowId{"alpha", std::nullopt}};
  EXPECT_EQ(compact(bare), R"({"config":"s3://bucket/.zelto/workflows/config.yml?versionId=v1","id":"alpha"})");

  const Workflow full{s3(kConfig), WorkflowId{"alpha", MetadataSchema{"top", s3("s3://bucket/schemas/top.json")}}};
  EXPECT_EQ(compact(full),
            R"({"config":"s3://bucket/.zelto/workflows/config.yml?versionId=v1","id":"alpha",)"
            R"("schemas":{"top":"s3://bucket/schemas/top.json"}})");

  // The full form reads back to an equal record through from_value.
  auto back = Workflow::from_value(full.to_value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

// One row of the read table: written is set for a read that must succeed, error for one that must
// fail.
struct ReadCase {
  const char* what;
  const char* json;
  // Either the compact form of the record read, or the reader's failure text.
  const char* written;
  const char* error;
};

TEST(Workflow, ReadFromValue) {
  // An empty schemas object or a null id leaves no workflow id, a null id dropping schemas without
  // reading them; an array of config, id and schemas reads like the object; schema URIs are
  // checked before config, so a bad schema is reported even when config is bad too; other members
  // are ignored.
  const ReadCase cases[] = {
      {"id and empty schemas: no workflow id",
       R"({"config":"s3://b/c.yml","id":"w","schemas":{}})", R"({"config":"s3://b/c.yml","id":null})", nullptr},
      {"id null drops schemas unread",
       R"({"config":"s3://b/c.yml","id":null,"schemas":{"s":"not a uri"}})", R"({"config":"s3://b/c.yml","id":null})",
       nullptr},
      {"id absent", R"({"config":"s3://b/c.yml"})", R"({"config":"s3://b/c.yml","id":null})", nullptr},
      {"id without schemas", R"({"config":"s3://b/c.yml","id":"w","schemas":null})",
       R"({"config":"s3://b/c.yml","id":"w"})", nullptr},
      {"other members ignored", R"({"x":[1,{"y":2}],"id":"w","config":"s3://b/c.yml","z":null})",
       R"({"config":"s3://b/c.yml","id":"w"})", nullptr},
      {"array form", R"(["s3://b/c.yml","w",{"s":"s3://b/s.json"}])",
       R"({"config":"s3://b/c.yml","id":"w","schemas":{"s":"s3://b/s.json"}})", nullptr},
      {"bad schema URL", R"({"config":"s3://b/c.yml","id":"w","schemas":{"s":"https://x/s.json"}})", nullptr,
       "Invalid S3 URI: https://x/s.json"},
      {"bad schema URL reported before bad config", R"({"config":"nope","id":"w","schemas":{"s":"s3://b"}})",
       nullptr, "Invalid S3 URI: s3://b"},
      {"bad config", R"({"config":"https://b/c.yml","id":"w"})", nullptr,
       "Invalid URI scheme: Expected s3:// scheme in https://b/c.yml"},
      {"config missing", R"({"id":"w"})", nullptr, "missing field `config`"},
      {"config not a text", R"({"config":5})", nullptr, "invalid type: integer `5`, expected a string"},
      {"id not a text", R"({"config":"s3://b/c.yml","id":1.5})", nullptr,
       "invalid type: floating point `1.5`, expected a string"},
      {"schema value not a text", R"({"config":"s3://b/c.yml","id":"w","schemas":{"s":1}})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {"schemas not an object", R"({"config":"s3://b/c.yml","id":"w","schemas":[]})", nullptr,
       "invalid type: sequence, expected a map"},
      {"not an object", R"("s3://b/c.yml")", nullptr,
       "invalid type: string \"s3://b/c.yml\", expected struct WorkflowHelper"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value) << c.what;
    auto w = Workflow::from_value(*value);
    if (c.error) {
      ASSERT_FALSE(w) << c.what;
      // to_string gives the bare reason, without the "JSON error: " prefix that message() carries
      // in ReadFromText.
      EXPECT_EQ(w.error().to_string(), c.error) << c.what;
    } else {
      ASSERT_TRUE(w) << c.what << ": " << w.error().to_string();
      // A successful read is checked through its written compact form, which covers config, id and
      // schemas at once.
      EXPECT_EQ(compact(*w), c.written) << c.what;
    }
  }
}

TEST(Workflow, ReadFromText) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Reading from text adds the line and column to each message and catches what a parsed value
  // cannot hold: a duplicate member, an array not of exactly three elements, and a trailing comma.
  const Case cases[] = {
      {R"({"config":"s3://b/c.yml","config":"s3://b/c.yml"})", "duplicate field `config` at line 1 column 33"},
      {R"(["s3://b/c.yml"])", "invalid length 1, expected struct WorkflowHelper with 3 elements at line 1 column 16"},
      {R"(["s3://b/c.yml",null,null,null])", "trailing characters at line 1 column 27"},
      {R"({"config":"s3://b/c.yml",})", "trailing comma at line 1 column 26"},
  };
  for (const auto& c : cases) {
    auto w = json::from_slice<Workflow>(c.json, Workflow::reader());
    ASSERT_FALSE(w) << c.json;
    EXPECT_EQ(w.error().kind(), ErrorKind::Json);
    EXPECT_EQ(w.error().message(), std::string("JSON error: ") + c.error) << c.json;
  }
  // Blanks around the value are allowed, and in the array form a null id with a schemas object
  // still gives no id.
  auto ok = json::from_slice<Workflow>(R"( ["s3://b/c.yml",null,{"s":"s3://b/s"}] )", Workflow::reader());
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->id.has_value());
}

TEST(Workflow, DebugForm) {
  const Workflow w{s3("s3://b/c.yml"), WorkflowId{"w", std::nullopt}};
  // Absent optionals show as None and present ones as Some(...), with strings quoted.
  EXPECT_EQ(w.debug(),
            "Workflow { config: S3Uri { bucket: \"b\", key: \"c.yml\", version: None }, "
            "id: Some(WorkflowId { id: \"w\", metadata_schema: None }) }");
}

struct SchemaCase {
  // One YAML configuration, the workflow id to look up, and either the schema id expected or the
  // error text.
  const char* what;
  const char* yaml;
  const char* id;
  std::optional<std::string> schema;
  const char* error;  // the message, or null for success
};

TEST(MetadataSchemaForWorkflow, Lookup) {
  // The document and its workflows member must be mappings and the workflow a mapping under a
  // string key; metadata_schema must be a string scalar, so quoted '5' and '' are accepted while
  // null, empty, 12, true, a list or a mapping are refused; a missing metadata_schema is a success
  // with no schema.
  const SchemaCase cases[] = {
      {"schema named", "workflows:\n  w:\n    metadata_schema: top\nschemas:\n  top:\n    url: s3://b/s.json\n", "w",
       "top", nullptr},
      {"quoted schema id that looks like a number", "workflows:\n  w:\n    metadata_schema: '5'\n", "w", "5", nullptr},
      {"no metadata_schema", "workflows:\n  w:\n    name: W\n", "w", std::nullopt, nullptr},
      {"quoted empty schema id", "workflows:\n  w:\n    metadata_schema: ''\n", "w", "", nullptr},
      {"no workflows", "schemas: {}\n", "w", std::nullopt, "Workflow error: Workflows not found in workflows/config.yaml"},
      {"workflows not a mapping", "workflows: [w]\n", "w", std::nullopt,
       "Workflow error: Workflows not found in workflows/config.yaml"},
      {"document not a mapping", "- a\n- b\n", "w", std::nullopt,
       "Workflow error: Workflows not found in workflows/config.yaml"},
      {"workflow missing", "workflows:\n  other: {}\n", "w", std::nullopt,
       "Workflow error: Workflow w not found in workflows/config.yaml"},
      {"workflow not a mapping", "workflows:\n  w: text\n", "w", std::nullopt,
       "Workflow error: Workflow w not found in workflows/config.yaml"},
      {"workflow key is a number, not the text", "workflows:\n  5:\n    metadata_schema: s\n", "5", std::nullopt,
       "Workflow error: Workflow 5 not found in workflows/config.yaml"},
      {"metadata_schema null", "workflows:\n  w:\n    metadata_schema: null\n", "w", std::nullopt,
       "Workflow error: `metadata_schema` not found for workflow ID: w"},
      {"metadata_schema empty", "workflows:\n  w:\n    metadata_schema:\n", "w", std::nullopt,
       "Workflow error: `metadata_schema` not found for workflow ID: w"},
      {"metadata_schema a number", "workflows:\n  w:\n    metadata_schema: 12\n", "w", std::nullopt,
       "Workflow error: `metadata_schema` not found for workflow ID: w"},
      {"metadata_schema a boolean", "workflows:\n  w:\n    metadata_schema: true\n", "w", std::nullopt,
       "Workflow error: `metadata_schema` not found for workflow ID: w"},
      {"metadata_schema a list", "workflows:\n  w:\n    metadata_schema: [a]\n", "w", std::nullopt,
       "Workflow error: `metadata_schema` not found for workflow ID: w"},
      {"metadata_schema a mapping", "workflows:\n  w:\n    metadata_schema: {a: b}\n", "w", std::nullopt,
       "Workflow error: `metadata_schema` not found for workflow ID: w"},
  };
  for (const auto& c : cases) {
    // Loaded from text, a quoted '5' stays apart from a plain 12, which is what the quoted cases
    // depend on.
    const YAML::Node doc = YAML::Load(c.yaml);
    auto got = metadata_schema_for_workflow(doc, c.id);
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      // Every failure here is of kind Workflow, and the message includes its prefix.
      EXPECT_EQ(got.error().kind(), ErrorKind::Workflow) << c.what;
      EXPECT_EQ(got.error().message(), c.error) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message();
      EXPECT_EQ(*got, c.schema) << c.what;
    }
  }
}

// A configuration built in code carries no tags; it must read as the same document written out and
// read back, where these texts are plain scalars (yaml-cpp quotes only "~" and "" when writing).
TEST(MetadataSchemaForWorkflow, ConfigurationBuiltInCodeReadsAsItsWrittenForm) {
  struct Case {
    const char* value;
    std::optional<std::string> schema;  // none: refused as not a text
  };
  // "12", "true", "0x1f" and "-.5e3" are texts a plain YAML scalar resolves to an integer, a
  // boolean or a float, so once written and read back they are refused, and the built document
  // must be refused the same way.
  const Case cases[] = {{"top", "top"}, {"s3 schema", "s3 schema"}, {"12", std::nullopt},
                        {"true", std::nullopt}, {"0x1f", std::nullopt}, {"-.5e3", std::nullopt}};
  for (const auto& c : cases) {
    YAML::Node doc;
    doc["workflows"]["w"]["metadata_schema"] = std::string(c.value);
    const YAML::Node reread = YAML::Load(YAML::Dump(doc));
    const YAML::Node* const docs[] = {&doc, &reread};
    // Each case is checked on the document as built and as dumped and loaded again, and both must
    // give the same answer.
    for (const YAML::Node* d : docs) {
      auto got = metadata_schema_for_workflow(*d, "w");
      if (c.schema) {
        ASSERT_TRUE(got) << c.value << ": " << got.error().message();
        EXPECT_EQ(*got, c.schema) << c.value;
      } else {
        ASSERT_FALSE(got) << c.value;
        EXPECT_EQ(got.error().message(), "Workflow error: `metadata_schema` not found for workflow ID: w") << c.value;
      }
    }
  }
}

TEST(MetadataSchemaForWorkflow, LeavesTheDocumentUnchanged) {
  // A successful lookup and a failed one must both leave the document dumping the same text as
  // before.
  const YAML::Node doc = YAML::Load("workflows:\n  w:\n    name: W\n");
  const std::string before = YAML::Dump(doc);
  ASSERT_TRUE(metadata_schema_for_workflow(doc, "w"));
  ASSERT_FALSE(metadata_schema_for_workflow(doc, "missing"));
  EXPECT_EQ(YAML::Dump(doc), before);
}

TEST(UninstallPathMissingError, Text) {
  // The error is of kind Uninstall and its message quotes the path as given, inside a fixed
  // sentence.
  const Error e = uninstall_path_missing_error(LogicalPath("dir/a.csv"));
  EXPECT_EQ(e.kind(), ErrorKind::Uninstall);
  EXPECT_EQ(e.message(), "Uninstall error: path dir/a.csv not found. Cannot uninstall.");
}

}  // namespace
}  // namespace zelto::manifest
