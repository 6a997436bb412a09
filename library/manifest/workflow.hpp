#pragma once
// The workflow record of a manifest header (the member "workflow" of its info object), its JSON
// form, and the lookup of a workflow's metadata schema id in a parsed workflows configuration.
//
// JSON form, members in this order: "config" (the configuration's S3 URI text), "id" (the workflow
// id, or null), and only when the workflow names a metadata schema, "schemas" with the one member
// schema id -> schema URL text.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "uri/s3.hpp"

namespace YAML {
class Node;
}

namespace zelto::manifest {

class LogicalPath;

struct MetadataSchema {
  std::string id;   // the schema's id in the configuration
  uri::S3Uri url;   // the schema object's address
  bool operator==(const MetadataSchema&) const = default;
  std::string debug() const;
};

struct WorkflowId {
  std::string id;  // the workflow's id in the configuration
  std::optional<MetadataSchema> metadata_schema;
  bool operator==(const WorkflowId&) const = default;
  std::string debug() const;
};

struct Workflow {
  // The workflows configuration object with the version that was read,
  // s3://<bucket>/.zelto/workflows/config.yml?versionId=<version>.
  uri::S3Uri config;
  // Absent when the revision names no workflow.
  std::optional<WorkflowId> id;

  bool operator==(const Workflow&) const = default;
  // Workflow { config: S3Uri { .. }, id: Some(WorkflowId { .. }) }
  std::string debug() const;

  // The JSON form as an object. Cannot fail.
  json::Value to_value() const;
  // Appends the JSON form in compact text (the member "workflow" of a JSON Lines header line).
  void append_compact(std::string& out) const;

  // Reads the JSON form from an in-memory value; a failure is the JSON reader's (no position).
  static json::ReadResult<Workflow> from_value(const json::Value& value);
  // The value reader for the JSON form inside a JSON text (failures carry their position).
  static json::ValueReader<Workflow> reader();
};

// Whether a YAML value is a string in the sense of the YAML core schema: a quoted scalar or one
// tagged "!!str", or a plain (or untagged) scalar that does not read as null, a boolean or a number.
bool is_yaml_string(const YAML::Node& node);

// The metadata schema id that workflow `workflow_id` names in the parsed workflows configuration:
// none when the workflow has no "metadata_schema". Failures are kind Workflow:
// "Workflows not found in workflows/config.yaml", "Workflow <id> not found in workflows/config.yaml",
// "`metadata_schema` not found for workflow ID: <id>".
Result<std::optional<std::string>> metadata_schema_for_workflow(const YAML::Node& config,
                                                                std::string_view workflow_id);

// Kind Uninstall: "path <path> not found. Cannot uninstall."
Error uninstall_path_missing_error(const LogicalPath& path);

}  // namespace zelto::manifest
