/*
 * Renders the commit form's workflow block through the "commit-workflow" template. Each optional
 * field becomes a has_ flag plus a value, which is an empty string when the field is absent, and
 * the two labels come from page_text.
 */
#include "app/ui/commit_workflow.hpp"

#include "app/ui/i18n.hpp"
#include "app/ui/template.hpp"

namespace zelto::desk::ui {

AppResult<void> render_commit_workflow(const CommitWorkflow& workflow, std::string& out) {
  const Template* tmpl = DESK_TRY(component_template("commit-workflow"));
  mstch::map view{
      {"workflow_label", page_text("commit.workflow")},
      {"null_label", page_text("commit.workflow_null")},
      {"has_js", workflow.js.has_value()},
      {"js", workflow.js.value_or("")},
      {"has_value", workflow.value.has_value()},
      {"value", workflow.value.value_or("")},
      {"disabled", workflow.disabled},
      {"has_error", workflow.error.has_value()},
      {"error", workflow.error ? workflow.error->message() : std::string()},
      {"has_null_js", workflow.null_js.has_value()},
      {"null_js", workflow.null_js.value_or("")},
      {"null_checked", workflow.null_checked},
      {"null_disabled", workflow.null_disabled},
      {"has_link", workflow.link.has_value()},
  };
  // The link keys exist in the view only when there is a link; a missing prefix is written as an
  // empty string.
  if (workflow.link) {
    view["prefix"] = workflow.link->prefix.value_or("");
    view["url"] = workflow.link->url;
    view["label"] = workflow.link->label;
  }
  // Appended only after the template renders, so `out` is unchanged on failure.
  out += DESK_TRY(tmpl->render(std::move(view)));
  return {};
}

}  // namespace zelto::desk::ui
