#include "manifest/workflow.hpp"

#include <yaml-cpp/yaml.h>

#include <map>
#include <regex>
#include <utility>

#include "core/debug.hpp"
#include "json/write.hpp"
#include "manifest/path.hpp"

namespace zelto::manifest {
namespace {

// The record in which the JSON form is read, before it becomes a Workflow.
struct WorkflowHelper {
  std::string config;
  std::optional<std::string> id;
  std::optional<std::map<std::string, std::string>> schemas;
};

const json::Record<WorkflowHelper>& helper_record() {
  static const auto record =
      json::Record<WorkflowHelper>("WorkflowHelper")
          .required("config", &WorkflowHelper::config, json::string())
          .optional("id", &WorkflowHelper::id, json::optional(json::string()))
          .optional("schemas", &WorkflowHelper::schemas,
                    json::optional(json::map_of<std::map<std::string, std::string>>(json::string())));
  return record;
}

// Failures are messages: the text of the library error that the JSON reader then carries.
std::expected<Workflow, std::string> from_helper(WorkflowHelper&& h) {
  std::optional<WorkflowId> id;
  if (h.id) {
    if (!h.schemas) {
      id = WorkflowId{std::move(*h.id), std::nullopt};
    } else if (!h.schemas->empty()) {
      // One schema per workflow; of several, the first by name is kept.
      auto& [schema_id, url_text] = *h.schemas->begin();
      auto url = uri::S3Uri::parse(url_text);
      // The parser's own reason is not reported: the user is shown the URL as written.
      if (!url) return std::unexpected(Error::text(ErrorKind::S3Uri, url_text).message());
      id = WorkflowId{std::move(*h.id), MetadataSchema{schema_id, std::move(*url)}};
    }
    // An empty "schemas" object leaves the record without workflow id.
  }
  // Checked after the schema, so a bad schema URL is reported before a bad configuration address.
  auto config = uri::S3Uri::parse(h.config);
  if (!config) return std::unexpected(config.error().message());
  return Workflow{std::move(*config), std::move(id)};
}

Error workflow_error(std::string text) { return Error::text(ErrorKind::Workflow, std::move(text)); }

}  // namespace

std::string MetadataSchema::debug() const {
  return "MetadataSchema { id: " + debug_quote(id) + ", url: " + url.debug() + " }";
}

std::string WorkflowId::debug() const {
  return "WorkflowId { id: " + debug_quote(id) + ", metadata_schema: " +
         (metadata_schema ? "Some(" + metadata_schema->debug() + ")" : std::string("None")) + " }";
}

std::string Workflow::debug() const {
  return "Workflow { config: " + config.debug() + ", id: " + (id ? "Some(" + id->debug() + ")" : std::string("None")) +
         " }";
}

json::Value Workflow::to_value() const {
  json::Value v = json::Value::object();
  v["config"] = config.to_string();
  if (!id) {
    v["id"] = nullptr;
    return v;
  }
  v["id"] = id->id;
  if (id->metadata_schema) {
    json::Value schemas = json::Value::object();
    schemas[id->metadata_schema->id] = id->metadata_schema->url.to_string();
    v["schemas"] = std::move(schemas);
  }
  return v;
}

void Workflow::append_compact(std::string& out) const {
  out += "{\"config\":";
  json::append_string(out, config.to_string());
  out += ",\"id\":";
  if (!id) {
    out += "null}";
    return;
  }
  json::append_string(out, id->id);
  if (id->metadata_schema) {
    out += ",\"schemas\":{";
    json::append_string(out, id->metadata_schema->id);
    out += ':';
    json::append_string(out, id->metadata_schema->url.to_string());
    out += '}';
  }
  out += '}';
}

json::ValueReader<Workflow> Workflow::reader() {
  return json::then<Workflow, WorkflowHelper>(helper_record().reader(), from_helper);
}

json::ReadResult<Workflow> Workflow::from_value(const json::Value& value) {
  return json::read_value<Workflow>(value, reader());
}

bool is_yaml_string(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  const std::string& tag = node.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return true;  // quoted, or tagged as text
  // "?" is a plain scalar as read; a node built in code carries no tag and is written plain.
  if (tag != "?" && !tag.empty()) return false;
  static const std::regex kNotString(
      R"(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|)"
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.nan|\.NaN|\.NAN)");
  return !node.Scalar().empty() && !std::regex_match(node.Scalar(), kNotString);
}

Result<std::optional<std::string>> metadata_schema_for_workflow(const YAML::Node& config,
                                                                std::string_view workflow_id) {
  // yaml-cpp throws on misuse; the checks below avoid every throwing call, and the guard keeps
  // any surprise from crossing the module boundary.
  try {
    const YAML::Node workflows = config.IsMap() ? config["workflows"] : YAML::Node();
    if (!workflows.IsDefined() || !workflows.IsMap()) {
      return fail(workflow_error("Workflows not found in workflows/config.yaml"));
    }
    // The id is looked up as a text key: a key that reads as a number or a boolean is not it.
    YAML::Node workflow;
    for (const auto& entry : workflows) {
      if (is_yaml_string(entry.first) && entry.first.Scalar() == workflow_id) {
        workflow = entry.second;
        break;
      }
    }
    if (!workflow.IsDefined() || !workflow.IsMap()) {
      return fail(workflow_error("Workflow " + std::string(workflow_id) + " not found in workflows/config.yaml"));
    }
    // The const lookup: the non-const one would insert the key into the caller's document.
    const YAML::Node schema = std::as_const(workflow)["metadata_schema"];
    if (!schema.IsDefined()) return std::optional<std::string>();
    if (is_yaml_string(schema)) return std::optional<std::string>(schema.Scalar());
    return fail(workflow_error("`metadata_schema` not found for workflow ID: " + std::string(workflow_id)));
  } catch (const YAML::Exception& e) {
    return fail(Error::wrap(ErrorKind::Yaml, Cause{e.what(), {}, 0}));
  }
}

Error uninstall_path_missing_error(const LogicalPath& path) {
  return Error::text(ErrorKind::Uninstall, "path " + path.display() + " not found. Cannot uninstall.");
}

}  // namespace zelto::manifest
