#include "app/pages/commit_header.hpp"

#include <mstch/mstch.hpp>

#include "app/ui/i18n.hpp"
#include "app/ui/template.hpp"
#include "json/write.hpp"
#include "uri/s3.hpp"

namespace zelto::desk::pages::commit {

MessageField last_message(const manifest::Header& header) {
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
  if (!workflow) return WorkflowField{std::nullopt, std::nullopt, std::move(workflow).error()};
  if (!*workflow) return std::optional<WorkflowField>();
  const manifest::Workflow& recorded = **workflow;
  uri::Url link = DESK_TRY(lift(recorded.config.catalog_url(host)));
  std::optional<std::string> id;
  if (recorded.id) id = recorded.id->id;
  return WorkflowField{std::move(id), std::move(link), std::nullopt};
}

AppResult<CommitWorkflow> workflow_block(const std::optional<WorkflowField>& workflow, const uri::Url& catalog_url,
                                         const std::string& bucket) {
  CommitWorkflow block;
  if (!workflow) {
    block.value = "Workflow not available";
    block.disabled = true;
    block.null_checked = true;
    block.null_disabled = true;
    if (auto host = catalog_url.host()) {
      const uri::S3Uri config{bucket, std::string(kWorkflowsConfigKey), std::nullopt};
      uri::Url url = DESK_TRY(lift(config.catalog_url(*host)));
      block.link = WorkflowLink{std::nullopt, url.to_string(), "Create workflows in .zelto/workflows.yaml"};
    }
    return block;
  }
  block.js = std::string(kWorkflowInputJs);
  block.null_js = std::string(kWorkflowNullJs);
  if (workflow->error) {
    block.disabled = true;
    block.error = workflow->error;
    block.null_checked = true;
    return block;
  }
  block.value = workflow->value;
  block.disabled = !workflow->value.has_value();
  block.null_checked = !workflow->value.has_value();
  if (workflow->link) {
    block.link = WorkflowLink{ui::page_text("commit.workflow_source"), workflow->link->to_string(),
                              ".zelto/workflows/config.yaml"};
  }
  return block;
}

AppResult<std::string> render_commit_workflow(const CommitWorkflow& block) {
  const ui::Template* tmpl = DESK_TRY(ui::component_template("commit-workflow"));
  mstch::map data{
      {"label", ui::page_text("commit.workflow")},
      {"null_label", ui::page_text("commit.workflow_null")},
      {"disabled", block.disabled},
      {"null_checked", block.null_checked},
      {"null_disabled", block.null_disabled},
  };
  // The hook attributes are this module's own constant text, written as markup.
  if (block.js) data["js"] = *block.js;
  if (block.value) {
    data["has_value"] = true;
    data["value"] = *block.value;
  }
  if (block.error) data["error"] = block.error->message();
  if (block.null_js) data["null_js"] = *block.null_js;
  if (block.link) {
    data["has_link"] = true;
    data["link_url"] = block.link->url;
    data["link_label"] = block.link->label;
    if (block.link->prefix) data["link_prefix"] = *block.link->prefix;
  }
  return tmpl->render(data);
}

}  // namespace zelto::desk::pages::commit
