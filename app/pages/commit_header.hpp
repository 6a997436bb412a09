#pragma once
// What the commit form takes from the header of the package's remote revision: the message as the
// placeholder, the user metadata as JSON text, the recorded workflow; and the form's workflow block
// (input, "No workflow" check box, link to the workflows configuration) made from the latter.
#include <optional>
#include <string>

#include "app/core/app_error.hpp"
#include "app/ui/commit_workflow.hpp"
#include "core/error.hpp"
#include "core/host.hpp"
#include "manifest/row.hpp"
#include "uri/url.hpp"

namespace zelto::desk::pages::commit {

struct MessageField {
  std::string value;
  std::optional<Error> error;  // reading a message cannot fail; kept for the form's error slot
};

struct UserMetaField {
  std::string value;
  std::optional<std::string> error;
};

// The workflow that the header records, as the form shows it.
struct WorkflowField {
  std::optional<std::string> value;  // the workflow's id
  std::optional<uri::Url> link;      // the catalog's view of the recorded configuration object
  std::optional<Error> error;        // the header's workflow member could not be read
};

// The header's message when it is a JSON string, else the empty text.
MessageField last_message(const manifest::Header& header);
// The user metadata in compact JSON (members in their stored order); empty when there is none;
// "Failed to stringify meta" when the writer refuses it.
UserMetaField user_meta_json(const manifest::Header& header);
// None when no workflow is recorded; the reader's error when the member does not read as one;
// otherwise the id and the catalog link of its configuration under `host` (a link that cannot be
// formed fails the call).
AppResult<std::optional<WorkflowField>> workflow_field(const manifest::Header& header, const Host& host);

// The attributes that make the input the form's `workflow` field, and the check box its hook.
inline constexpr std::string_view kWorkflowInputJs = R"(class="js-workflow-value input" id="workflow" name="workflow")";
inline constexpr std::string_view kWorkflowNullJs = R"(class="js-workflow-null")";
// The file the "Create workflows" link opens when no workflow is recorded: the configuration that
// the commit command reads.
inline constexpr std::string_view kWorkflowsConfigKey = ".zelto/workflows/config.yml";

// The form's workflow block by the recorded workflow. `catalog_url` is the package's catalog page and `bucket` the
// package's bucket; they make the "Create workflows" link when none is recorded.
AppResult<ui::CommitWorkflow> workflow_block(const std::optional<WorkflowField>& workflow,
                                             const uri::Url& catalog_url, const std::string& bucket);

}  // namespace zelto::desk::pages::commit
