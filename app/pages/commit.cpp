/*
 * Builds the commit page in two steps. gather reads status, lineage and both manifests from the
 * model and turns them into entry data plus the header's form defaults. CommitPage::render turns
 * that data into HTML inside the page layout. Changed files and the other files become separate
 * groups, each entry rendered to HTML first and inserted as a string.
 */
#include "app/pages/commit.hpp"

#include "app/pages/catalog_host.hpp"
#include "app/pages/package_entries.hpp"
#include "app/pages/page_parts.hpp"
#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"

namespace zelto::desk::pages::commit {

AppResult<CommitPageData> gather(Model& model, const Globals& globals, const Namespace& ns) {
  auto handle = DESK_TRY(require_installed_package(model, ns));
  const auto status = DESK_TRY(model.get_package_status(handle));
  const auto lineage = DESK_TRY(model.get_package_lineage(handle));
  // Taken before the remote manifest is browsed, so a broken default host setting fails the page
  // before that step.
  const Host host = DESK_TRY(catalog_host(lineage));
  const auto remote_manifest = DESK_TRY(model.browse_remote_manifest(lineage.remote));
  const auto package = uri::S3PackageUri::from_manifest_uri(lineage.remote);

  std::vector<ui::EntryData> changes;
  for (const auto& [path, change] : status.changes) {
    changes.push_back(DESK_TRY(make_entry(package, host, path, change.row.size, change_state(change.kind))));
    // The test follows the push, so the list ends with kChangesLimit + 1 entries (1,001 for a
    // limit of 1000); the entry that crossed the limit is kept.
    if (changes.size() > kChangesLimit) break;
  }
  const auto rows = DESK_TRY(model.get_installed_manifest(handle));
  std::vector<ui::EntryData> others;
  for (const auto& [path, row] : rows) {
    // Files already listed as changes are skipped, so no path appears in both groups; this loop
    // has no limit.
    if (status.changes.contains(path)) continue;
    // Paths that the lineage records count as Pristine, all other manifest rows as Remote.
    const auto state = lineage.paths.contains(path) ? ui::EntryState::Pristine : ui::EntryState::Remote;
    others.push_back(DESK_TRY(make_entry(package, host, path, row.size, state)));
  }

  // A reference into remote_manifest, which lives until gather returns.
  const manifest::Header& header = remote_manifest.header_ref();
  CommitPageData data;
  data.globals = globals;
  data.uri = package;
  data.message = last_message(header);
  data.user_meta = user_meta_json(header);
  // A catalog URL that cannot be formed fails the whole gather.
  data.catalog_url = DESK_TRY(lift(package.catalog_url(host)));
  data.workflow = DESK_TRY(workflow_field(header, host));
  data.changes = std::move(changes);
  data.others = std::move(others);
  return data;
}

}  // namespace zelto::desk::pages::commit

namespace zelto::desk::pages {

AppResult<std::string> CommitPage::render(commit::CommitPageData data) {
  using ui::Button;
  const Namespace& ns = data.uri.namespace_;
  const std::string ns_text = ns.to_string();

  // The block needs the catalog URL and bucket to make its "Create workflows" link when no
  // workflow is recorded.
  const auto block = DESK_TRY(commit::workflow_block(data.workflow, data.catalog_url, data.uri.bucket));
  std::string workflow;
  DESK_TRY_VOID(ui::render_commit_workflow(block, workflow));

  // Only non-empty lists become groups; every group gets the separator flag when both lists are
  // present, none when only one is.
  std::vector<std::vector<ui::EntryData>*> lists;
  if (!data.changes.empty()) lists.push_back(&data.changes);
  if (!data.others.empty()) lists.push_back(&data.others);
  mstch::array groups;
  for (auto* list : lists) {
    mstch::array entries;
    for (auto& entry_data : *list) {
      std::string html;
      // entry_data is moved out, so data.changes and data.others hold moved-from entries after
      // this loop.
      DESK_TRY_VOID(ui::render_entry(ui::entry_actions(std::move(entry_data)), html));
      entries.emplace_back(std::move(html));
    }
    groups.emplace_back(mstch::map{{"entries", std::move(entries)}, {"separator", lists.size() > 1}});
  }

  Button submit(ui::page_text("commit.submit"));
  submit.data("form", "#form")
      .icon(ui::Icon::done)
      .action(ui::ButtonAction::PackagesCommit)
      .primary(true)
      .size(ui::ButtonSize::Large)
      .direction(ui::Direction::RightToLeft);
  ui::Layout layout = ui::Layout::make(std::move(data.globals));
  layout.breadcrumbs = ui::Breadcrumbs{{
      home_breadcrumb(),
      ui::BreadcrumbItem::link(ns_text, routes::Paths::installed_package(ns)),
      ui::BreadcrumbItem::current(ui::page_text("breadcrumbs.commit")),
  }};
  layout.secondary_actions = package_actions(ns, data.catalog_url.to_string(), ui::ButtonSize::Small);
  layout.primary_action = std::move(submit);

  mstch::map page{
      {"workflow", std::move(workflow)},
      {"namespace_label", ui::page_text("commit.namespace")},
      {"namespace", ns_text},
      {"message_label", ui::page_text("commit.message")},
      {"message", data.message.value},
      {"metadata_label", ui::page_text("commit.metadata")},
      {"user_meta", data.user_meta.value},
      {"groups", std::move(groups)},
  };
  // Error keys are set only when a field carries an error; the message's Error gives its text
  // through message(), while user_meta's error is already text.
  if (data.message.error) page["message_error"] = data.message.error->message();
  if (data.user_meta.error) page["user_meta_error"] = *data.user_meta.error;
  return render_in_layout(layout, "commit", ui::Form::Compact, std::move(page));
}

}  // namespace zelto::desk::pages
