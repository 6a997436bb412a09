/*
 * Turns the remote revision's header into the commit form's defaults: the message, the user
 * metadata as compact JSON, and the recorded workflow with its catalog link. workflow_block maps
 * three cases onto the form's block: no workflow recorded, an unreadable one, or a readable one.
 */
#include "app/pages/commit_header.hpp"

#include "app/ui/i18n.hpp"
#include "json/write.hpp"
#include "uri/s3.hpp"

namespace zelto::desk::pages::commit {

MessageField last_message(const manifest::Header& header) {
  // A missing message becomes the empty text; error is never set here.
  return MessageField{header.message().value_or(std::string()), std::nullopt};
}

UserMetaField user_meta_json(const manifest::Header& header) {
  auto meta = header.user_meta();
  if (!meta) return UserMetaField{};
  auto text = json::to_compact(*meta);
  if (!text) return UserMetaField{std::string(), std::string("Failed to stringify meta")};
  return UserMetaField{std::move(*text), std::nullopt};
}

AppResult<std::optional<WorkflowField>> workflow_field(const manifest::Header& header, const Host& host) {
  auto workflow = header.workflow();
  // header.workflow() yields an error, an empty optional or a workflow; the error case still
  // returns a field, so the form can show the error.
  if (!workflow) return WorkflowField{std::nullopt, std::nullopt, std::move(workflow).error()};
  if (!*workflow) return std::optional<WorkflowField>();
  const manifest::Workflow& recorded = **workflow;
  uri::Url link = DESK_TRY(lift(recorded.config.catalog_url(host)));
  std::optional<std::string> id;
  if (recorded.id) id = recorded.id->id;
  return WorkflowField{std::move(id), std::move(link), std::nullopt};
}

AppResult<ui::CommitWorkflow> workflow_block(const std::optional<WorkflowField>& workflow,
                                             const uri::Url& catalog_url, const std::string& bucket) {
  ui::CommitWorkflow block;
  // No workflow recorded: the input and the null box are disabled and the box checked, and a
  // create link is added only when the catalog URL has a host.
  if (!workflow) {
    block.value = "Workflow not available";
    block.disabled = true;
    block.null_checked = true;
    block.null_disabled = true;
    if (auto host = catalog_url.host()) {
      const uri::S3Uri config{bucket, std::string(kWorkflowsConfigKey), std::nullopt};
      uri::Url url = DESK_TRY(lift(config.catalog_url(*host)));
      block.link = ui::WorkflowLink{std::nullopt, url.to_string(), "Create workflows in .zelto/workflows.yaml"};
    }
    return block;
  }
  block.js = std::string(kWorkflowInputJs);
  block.null_js = std::string(kWorkflowNullJs);
  // Read error: the input hooks stay, but the input is disabled, the error shown and the null box
  // checked.
  if (workflow->error) {
    block.disabled = true;
    block.error = workflow->error;
    block.null_checked = true;
    return block;
  }
  block.value = workflow->value;
  // A recorded workflow with no id disables the input and checks the null box.
  block.disabled = !workflow->value.has_value();
  block.null_checked = !workflow->value.has_value();
  if (workflow->link) {
    block.link = ui::WorkflowLink{ui::page_text("commit.workflow_source"), workflow->link->to_string(),
                              ".zelto/workflows/config.yaml"};
  }
  return block;
}

}  // namespace zelto::desk::pages::commit
