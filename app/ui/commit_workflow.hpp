#pragma once
// The workflow block of the commit form: the workflow ID field, the "No workflow" check box and the
// line that links to the bucket's workflows configuration. The commit page fills the record.
#include <optional>
#include <string>

#include "app/core/app_error.hpp"
#include "core/error.hpp"

namespace zelto::desk::ui {

struct WorkflowLink {
  std::optional<std::string> prefix;  // written right before the link
  std::string url;
  std::string label;
};

struct CommitWorkflow {
  // The input's attributes when it is the form's workflow field, written unchanged (they are the
  // page's own fixed text); absent: the input carries only class="input".
  std::optional<std::string> js;
  std::optional<std::string> value;
  bool disabled = false;
  std::optional<Error> error;  // shown under the input
  std::optional<std::string> null_js;  // the check box's hook attributes, written unchanged
  bool null_checked = false;
  bool null_disabled = false;
  std::optional<WorkflowLink> link;
};

// Appends the block; a failure is AppError Template, and nothing is appended.
AppResult<void> render_commit_workflow(const CommitWorkflow& workflow, std::string& out);

}  // namespace zelto::desk::ui
