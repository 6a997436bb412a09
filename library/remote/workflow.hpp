#pragma once
// The workflows configuration of a bucket (".zelto/workflows/config.yml"): read before a commit to
// make the workflow record that the new revision carries, pinned to the versions that were read.
// It only reads: nothing is written or cached. It logs nothing of its own (the S3 operations do).
#include <optional>
#include <string>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "core/host.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "manifest/workflow.hpp"
#include "uri/s3.hpp"

namespace zelto::remote::workflow {

inline constexpr std::string_view kConfigKey = ".zelto/workflows/config.yml";

// The configuration's address in a bucket, without a version.
uri::S3Uri config_uri(std::string bucket);

// No configuration and no workflow: none. No configuration but a workflow: Workflow error
// "There is no workflows config, but the workflow \"<id>\" is set". A configuration: a record
// with the configuration's pinned address and, for a workflow, its id and metadata schema.
Result<std::optional<zelto::manifest::Workflow>> read_workflows_config(const remote::S3Remote& remote,
                                                                const std::optional<Host>& host,
                                                                const uri::S3Uri& config,
                                                                std::optional<std::string> workflow_id);
// HeadObject, then (only when it exists) GetObject and the YAML parse. Failures: those of the S3
// operations unchanged, Io when the body breaks off, Yaml when it is not one YAML document.
Result<std::pair<uri::S3Uri, std::optional<YAML::Node>>> fetch_config(const remote::S3Remote& remote,
                                                                       const std::optional<Host>& host,
                                                                       const uri::S3Uri& config);
// The schema id and its object's address pinned by HeadObject; none when the workflow names no
// schema (no request is then made).
Result<std::optional<std::pair<std::string, uri::S3Uri>>> resolve_metadata_schema(const remote::S3Remote& remote,
                                                                                   const std::optional<Host>& host,
                                                                                   const YAML::Node& config,
                                                                                   const std::string& workflow_id);

}  // namespace zelto::remote::workflow
