/*
 * Renders one installed package as a list item through the "installed-package-item" template. The
 * view holds the link to the package's installed-package route, its namespace, the short form of
 * its remote URI, and each button pre-rendered with button_html.
 */
#include "app/ui/installed_package_item.hpp"

#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/template.hpp"

namespace zelto::desk::ui {
AppResult<void> render_installed_package_item(const InstalledPackageItem& item, std::string& out) {
  const Template* tmpl = DESK_TRY(component_template("installed-package-item"));
  mstch::map view{
      {"href", routes::Paths::installed_package(item.namespace_).to_string()},
      {"namespace", item.namespace_.to_string()},
      {"uri_label", page_text("installed_packages_list.uri")},
      {"uri", item.remote.display_short()},
      {"button_open_local", DESK_TRY(button_html(item.button_open_local))},
      {"button_open_remote", DESK_TRY(button_html(item.button_open_remote))},
      {"button_commit", DESK_TRY(button_html(item.button_commit))},
      {"has_button_sync", item.button_sync.has_value()},
      {"has_button_merge", item.button_merge.has_value()},
      {"button_uninstall", DESK_TRY(button_html(item.button_uninstall))},
  };
  // The sync and merge keys are set only when those buttons exist; any failing button returns
  // before `out` changes.
  if (item.button_sync) view["button_sync"] = DESK_TRY(button_html(*item.button_sync));
  if (item.button_merge) view["button_merge"] = DESK_TRY(button_html(*item.button_merge));
  out += DESK_TRY(tmpl->render(std::move(view)));
  return {};
}

}  // namespace zelto::desk::ui
