/*
 * Builds and renders the installed package page. build_page collects entries in three passes that
 * share one entry limit: changed files, unchanged files the lineage records, then files only in
 * the installed manifest. It then sorts them by path. render turns each entry into HTML with a
 * check box. It adds a status block with a pull, push or merge button when the package is out of
 * step, and a download toolbar when any file is remote-only.
 */
#include "app/pages/installed_package.hpp"

#include <algorithm>

#include "app/pages/catalog_host.hpp"
#include "app/pages/package_entries.hpp"
#include "app/pages/page_parts.hpp"
#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/status.hpp"
#include "core/log.hpp"

namespace zelto::desk::pages::installed_package {

AppResult<InstalledPackageData> build_page(Model& model, const Globals& globals, const Namespace& ns,
                                           bool just_installed) {
  auto handle = DESK_TRY(require_installed_package(model, ns));
  const auto lineage = DESK_TRY(model.get_package_lineage(handle));
  const auto status = DESK_TRY(model.get_package_status(handle));
  const auto rows = DESK_TRY(model.get_installed_manifest(handle));
  const auto package = uri::S3PackageUri::from_manifest_uri(lineage.remote);
  const Host host = DESK_TRY(catalog_host(lineage));

  std::vector<ui::EntryData> entries;
  // One group: stops right after an entry that takes the list past the limit.
  const auto add = [&](const manifest::LogicalPath& path, std::uint64_t size, ui::EntryState state) -> AppResult<bool> {
    entries.push_back(DESK_TRY(make_entry(package, host, path, size, state)));
    return entries.size() > kEntryLimit;
  };

  for (const auto& [path, change] : status.changes) {
    if (DESK_TRY(add(path, change.row.size, change_state(change.kind)))) break;
  }
  // Unchanged paths come from the lineage; each needs a row of the installed manifest for its
  // size.
  for (const auto& [path, state] : lineage.paths) {
    if (status.changes.contains(path)) continue;
    const auto row = rows.find(path);
    if (row == rows.end()) {
      // A lineage path missing from the manifest is logged and left off the page rather than
      // failing it.
      log::error(kTarget, "Installed filename {} doesn't exist in manifest", path.debug());
      continue;
    }
    if (DESK_TRY(add(path, row->second.size, ui::EntryState::Pristine))) break;
  }
  for (const auto& [path, row] : rows) {
    // Rows neither recorded in the lineage nor changed are the remote-only files.
    if (lineage.paths.contains(path) || status.changes.contains(path)) continue;
    if (DESK_TRY(add(path, row.size, ui::EntryState::Remote))) break;
  }
  // compare_paths merges the three passes into one path order, whatever pass each entry came from.
  std::stable_sort(entries.begin(), entries.end(), [](const ui::EntryData& a, const ui::EntryData& b) {
    return manifest::compare_paths(a.filename.native(), b.filename.native()) < 0;
  });

  uri::Url catalog_url = DESK_TRY(lift(package.catalog_url(host)));
  return InstalledPackageData{package, std::move(entries), std::move(catalog_url), globals, just_installed,
                              status.upstream};
}

}  // namespace zelto::desk::pages::installed_package

namespace zelto::desk::pages {
namespace {

using ui::Button;
using ui::ButtonAction;

// The status block of a package out of step with its remote; none for one in step.
std::optional<ui::StatusView> status_view(lineage::UpstreamState upstream, const Namespace& ns) {
  // Each out-of-step state gets a primary button carrying the namespace as data; the switch then
  // sets its action or link.
  const auto view = [&](std::string_view description, std::string_view label) {
    Button button(ui::page_text(label));
    button.data("namespace", ns.to_string()).primary(true);
    return ui::StatusView{ui::page_text(description), std::move(button)};
  };
  switch (upstream) {
    case lineage::UpstreamState::UpToDate:
      return std::nullopt;
    case lineage::UpstreamState::Behind: {
      auto v = view("installed_package_status.behind", "buttons.pull_package");
      v.button.action(ButtonAction::PackagesPull);
      return v;
    }
    case lineage::UpstreamState::Ahead: {
      auto v = view("installed_package_status.ahead", "buttons.push_package");
      v.button.action(ButtonAction::PackagesPush);
      return v;
    }
    case lineage::UpstreamState::Diverged: {
      auto v = view("installed_package_status.diverged", "buttons.merge_package");
      // Diverged links to the merge page instead of running an action.
      v.button.href(routes::Paths::merge(ns));
      return v;
    }
  }
  // Reached only for an upstream value outside the four listed cases.
  return std::nullopt;
}

ui::EntriesToolbar entries_toolbar(bool with_status) {
  Button download(ui::page_text("buttons.install_selected_paths"));
  // The submit button starts disabled.
  download.action(ButtonAction::EntriesInstall).primary(true).button_type(ui::ButtonType::Submit).disabled(true);
  return ui::EntriesToolbar{with_status, std::move(download)};
}

}  // namespace

AppResult<std::string> InstalledPackagePage::render(installed_package::InstalledPackageData data) {
  const Namespace& ns = data.uri.namespace_;
  const bool up_to_date = data.upstream == lineage::UpstreamState::UpToDate;
  bool any_remote = false;
  mstch::array entries;
  for (auto& entry_data : data.entries) {
    const bool remote = entry_data.state == ui::EntryState::Remote;
    any_remote = any_remote || remote;
    // entry_data is moved out, so data.entries holds moved-from entries after this loop.
    ui::Entry entry = ui::entry_actions(std::move(entry_data));
    // Remote files can be chosen; every other file shows a checked box that cannot change.
    entry.checkbox = ui::EntryCheckbox{!remote, !remote};
    std::string html;
    DESK_TRY_VOID(ui::render_entry(entry, html));
    entries.emplace_back(std::move(html));
  }

  Button create(ui::page_text("installed_package.commit"));
  create.icon(ui::Icon::arrow_forward)
      .href(routes::Paths::commit(ns))
      .size(ui::ButtonSize::Large)
      .direction(ui::Direction::RightToLeft)
      .primary(up_to_date && !data.just_installed);
  ui::Layout layout = ui::Layout::make(std::move(data.globals));
  layout.primary_action = std::move(create);
  layout.breadcrumbs = ui::Breadcrumbs{{
      home_breadcrumb(),
      ui::BreadcrumbItem::current(ui::page_text("breadcrumbs.installed_package", ns.to_string())),
  }};
  // No button size is passed for these secondary actions, while the commit page passes Small.
  layout.secondary_actions = package_actions(ns, data.catalog_url.to_string(), std::nullopt);

  std::string status;
  // status stays empty for an up-to-date package, since status_view returns none.
  if (auto view = status_view(data.upstream, ns)) DESK_TRY_VOID(ui::render_status(*view, status));
  std::string toolbar;
  // The toolbar appears only when some entry is Remote; its with_status flag is true when the
  // package is out of step.
  if (any_remote) DESK_TRY_VOID(ui::render_entries_toolbar(entries_toolbar(!up_to_date), toolbar));
  mstch::map page{
      {"status", std::move(status)},
      {"uri", data.uri.to_string()},
      {"toolbar", std::move(toolbar)},
      {"entries", std::move(entries)},
  };
  return render_in_layout(layout, "installed-package", ui::Form::Compact, std::move(page));
}

}  // namespace zelto::desk::pages
