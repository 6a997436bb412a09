/*
 * Reads a bucket's workflows configuration and turns it into the workflow record of a commit.
 * read_workflows_config calls fetch_config, which checks the object with a HEAD, streams it only
 * when it exists and parses the whole body as YAML. For a named workflow it then calls
 * resolve_metadata_schema, which finds the schema in the parsed mapping through entry and pins the
 * schema object's address with a HEAD. Every S3 step uses the same remote and host, and any
 * failure returns at once, so no partial record is made.
 */
#include "remote/workflow.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"

namespace zelto::remote::workflow {
namespace {

// Every configuration fault found here is a plain-text error of kind Workflow.
Error workflow_error(std::string text) { return Error::text(ErrorKind::Workflow, std::move(text)); }

// The entry under `key` of a mapping; an undefined node when absent or not a mapping.
YAML::Node entry(const YAML::Node& map, const std::string& key) {
  if (!map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  // Only scalar keys are compared, by exact text, and the first match wins; for a non-mapping the
  // result is undefined, so the callers' IsMap and string checks fail on it just as on a missing
  // key.
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

}  // namespace

uri::S3Uri config_uri(std::string bucket) { return uri::S3Uri{std::move(bucket), std::string(kConfigKey), std::nullopt}; }

Result<std::pair<uri::S3Uri, std::optional<YAML::Node>>> fetch_config(const remote::S3Remote& remote,
                                                                       const std::optional<Host>& host,
                                                                       const uri::S3Uri& config) {
  const bool exists = ZELTO_TRY(remote::object_exists(remote, host, config));
  // With no configuration the address stays unversioned, since nothing was read that could be
  // pinned.
  if (!exists) return std::pair<uri::S3Uri, std::optional<YAML::Node>>(config, std::nullopt);
  // The returned address carries the version S3 served, so the record names the very bytes parsed
  // below.
  auto [stream, pinned] = ZELTO_TRY(remote::get_object_stream(remote, host, config));
  remote::BodyReader reader(std::move(stream));
  std::string bytes = ZELTO_TRY(reader.read_to_end());
  try {
    // The whole body is parsed in one load; a parse failure becomes a Yaml error whose cause holds
    // the parser's text and its quoted debug form.
    YAML::Node value = YAML::Load(bytes);
    return std::pair<uri::S3Uri, std::optional<YAML::Node>>(std::move(pinned), std::move(value));
  } catch (const YAML::Exception& e) {
    return fail(Error::wrap(ErrorKind::Yaml, Cause{e.what(), fmt::format("ParserError({})", debug_quote(e.what())), 0}));
  }
}

Result<std::optional<std::pair<std::string, uri::S3Uri>>> resolve_metadata_schema(const remote::S3Remote& remote,
                                                                                   const std::optional<Host>& host,
                                                                                   const YAML::Node& config,
                                                                                   const std::string& workflow_id) {
  std::optional<std::string> schema_id = ZELTO_TRY(manifest::metadata_schema_for_workflow(config, workflow_id));
  // A workflow that names no schema ends here with none, before any lookup or request.
  if (!schema_id) return std::optional<std::pair<std::string, uri::S3Uri>>();
  std::string url;
  // The lookups and Scalar run under a try, so a yaml-cpp exception becomes a Yaml error instead
  // of escaping.
  try {
    YAML::Node schemas = entry(config, "schemas");
    if (!schemas.IsMap()) return fail(workflow_error("Schemas not found in workflows/config.yaml"));
    YAML::Node schema = entry(schemas, *schema_id);
    if (!schema.IsMap()) {
      return fail(workflow_error(fmt::format("Schema {}, referenced by workflow {} not found in workflows/config.yaml",
                                             *schema_id, workflow_id)));
    }
    YAML::Node url_node = entry(schema, "url");
    if (!zelto::manifest::is_yaml_string(url_node)) {
      return fail(workflow_error(fmt::format("Schema {} doesn't have URL", *schema_id)));
    }
    url = url_node.Scalar();
  } catch (const YAML::Exception& e) {
    return fail(Error::wrap(ErrorKind::Yaml, Cause{e.what(), fmt::format("ParserError({})", debug_quote(e.what())), 0}));
  }
  // The URL must parse as an S3 address; resolve_object_url then pins it to the version that
  // HeadObject reports.
  uri::S3Uri schema_uri = ZELTO_TRY(uri::S3Uri::from_str(url));
  uri::S3Uri pinned = ZELTO_TRY(remote::resolve_object_url(remote, host, schema_uri));
  return std::optional<std::pair<std::string, uri::S3Uri>>(std::pair(std::move(*schema_id), std::move(pinned)));
}

Result<std::optional<manifest::Workflow>> read_workflows_config(const remote::S3Remote& remote,
                                                                const std::optional<Host>& host,
                                                                const uri::S3Uri& config,
                                                                std::optional<std::string> workflow_id) {
  auto [address, value] = ZELTO_TRY(fetch_config(remote, host, config));
  if (!value) {
    if (!workflow_id) return std::optional<manifest::Workflow>();
    return fail(workflow_error(
        fmt::format("There is no workflows config, but the workflow \"{}\" is set", *workflow_id)));
  }
  // The address is the one fetch_config pinned; the id stays none when no workflow is named, and
  // metadata_schema is set only when the workflow has a schema.
  manifest::Workflow record{std::move(address), std::nullopt};
  if (workflow_id) {
    auto schema = ZELTO_TRY(resolve_metadata_schema(remote, host, *value, *workflow_id));
    manifest::WorkflowId id{std::move(*workflow_id), std::nullopt};
    if (schema) id.metadata_schema = manifest::MetadataSchema{std::move(schema->first), std::move(schema->second)};
    record.id = std::move(id);
  }
  return std::optional<manifest::Workflow>(std::move(record));
}

}  // namespace zelto::remote::workflow
