/*
 * Gathers one record per installed package and turns each into a list item whose buttons suit the
 * package's state against its remote, then writes the start page in its layout. gather reads each
 * package's status run, lineage and catalog host from the model, and stops at the first failure.
 * render takes those records by value, writes each item's HTML in turn, and passes the finished
 * items to the page template.
 */
#include "app/pages/installed_packages_list.hpp"

#include "app/pages/catalog_host.hpp"
#include "app/pages/page_parts.hpp"
#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/installed_package_item.hpp"
#include "core/log.hpp"

namespace zelto::desk::pages::installed_packages_list {
namespace {

// [InstalledPackage { .. }, InstalledPackage { .. }]
std::string debug_list(const std::vector<status::InstalledPackage>& list) {
  std::string out = "[";
  // Puts a separator before every record but the first, so an empty list gives "[]" and one record
  // gives "[X]".
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += list[i].debug();
  }
  return out + "]";
}

}  // namespace

AppResult<std::vector<status::InstalledPackage>> gather(Model& model) {
  // The handles come first; each one then drives three more model calls, so a package that fails
  // any of them fails the whole list.
  const auto handles = DESK_TRY(model.get_installed_packages());
  std::vector<status::InstalledPackage> list;
  // Reserves one record per handle, since the loop either pushes exactly one per handle or
  // returns.
  list.reserve(handles.size());
  for (const auto& handle : handles) {
    const auto status = DESK_TRY(model.get_package_status(handle));
    auto lineage = DESK_TRY(model.get_package_lineage(handle));
    const Host host = DESK_TRY(catalog_host(lineage));
    // The origin is the catalog page of the remote revision, built from the manifest URI under the
    // lineage's catalog host.
    uri::Url origin = DESK_TRY(lift(uri::S3PackageUri::from_manifest_uri(lineage.remote).catalog_url(host)));
    // lineage.remote is moved only here, after the line above has read it to build the origin;
    // swapping the two lines would build the origin from a moved-from value.
    list.push_back(status::InstalledPackage{handle.namespace_(), std::move(origin), std::move(lineage.remote),
                                            status.upstream});
  }
  log::debug(kTarget, "Packages list is {}", debug_list(list));
  return list;
}

}  // namespace zelto::desk::pages::installed_packages_list

namespace zelto::desk::pages {
namespace {

using ui::Button;
using ui::ButtonAction;
using ui::Icon;

// The item's button with the list's common settings: small, icon before the label.
Button item_button(std::string_view label_key, Icon icon) {
  // Every item button starts from translated text under `label_key`, then gets its icon and the
  // small size.
  Button b(ui::page_text(label_key));
  b.icon(icon).size(ui::ButtonSize::Small);
  return b;
}

ui::InstalledPackageItem make_item(const status::InstalledPackage& package) {
  const Namespace& ns = package.namespace_;
  const std::string ns_text = ns.to_string();

  Button open_local = item_button("buttons.open_package_in_file_browser", Icon::folder_open);
  open_local.action(ButtonAction::OpenInFileBrowser).data("namespace", ns_text);
  Button open_remote = item_button("buttons.open_package_in_catalog", Icon::open_in_browser);
  open_remote.action(ButtonAction::OpenInWebBrowser).data("url", package.origin.to_string());
  Button commit = item_button("buttons.commit_package", Icon::commit);
  commit.href(routes::Paths::commit(ns));
  Button uninstall = item_button("buttons.uninstall_package", Icon::block);
  uninstall.action(ButtonAction::PackagesUninstall).data("namespace", ns_text);

  // The sync and merge slots start empty; the switch below fills at most one of them.
  ui::InstalledPackageItem item{ns, package.remote, std::move(open_local), std::move(open_remote), std::move(commit),
                                std::nullopt, std::nullopt, std::move(uninstall)};
  // UpToDate adds nothing, Behind adds a Pull button and Ahead a Push button in the sync slot, and
  // Diverged adds a Merge button in the merge slot; each added button is primary.
  switch (package.status) {
    case lineage::UpstreamState::UpToDate:
      break;
    case lineage::UpstreamState::Behind:
      item.button_sync = item_button("buttons.pull_package", Icon::cloud_download);
      item.button_sync->action(ButtonAction::PackagesPull).data("namespace", ns_text).primary(true);
      break;
    case lineage::UpstreamState::Ahead:
      item.button_sync = item_button("buttons.push_package", Icon::cloud_upload);
      item.button_sync->action(ButtonAction::PackagesPush).data("namespace", ns_text).primary(true);
      break;
    case lineage::UpstreamState::Diverged:
      item.button_merge = item_button("buttons.merge_package", Icon::merge);
      // Merge is the only state button without an action: it links to the package's merge page,
      // where the choice is made.
      item.button_merge->data("namespace", ns_text).href(routes::Paths::merge(ns)).primary(true);
      break;
  }
  return item;
}

}  // namespace

AppResult<std::string> InstalledPackagesListPage::render(std::vector<status::InstalledPackage> list,
                                                         const Globals& globals) {
  // Each item is written to its own HTML string before the page; the first item that fails to
  // write fails the page.
  mstch::array items;
  for (const auto& package : list) {
    std::string html;
    DESK_TRY_VOID(ui::render_installed_package_item(make_item(package), html));
    items.emplace_back(std::move(html));
  }
  ui::Layout layout = ui::Layout::make(globals);
  layout.breadcrumbs =
      ui::Breadcrumbs{{ui::BreadcrumbItem::current(ui::page_text("breadcrumbs.installed_packages_list"))}};
  // "empty" lets the template show the empty-state title and description when no package is
  // installed.
  mstch::map data{
      {"empty", items.empty()},
      {"empty_title", ui::page_text("installed_packages_list_empty.title")},
      {"empty_description", ui::page_text("installed_packages_list_empty.description")},
      {"items", std::move(items)},
  };
  // The list page is written AsWritten, unlike the other pages here, which use Compact.
  return render_in_layout(layout, "installed-packages-list", ui::Form::AsWritten, std::move(data));
}

}  // namespace zelto::desk::pages
