/*
 * Builds the parts that several page renderers share: the package's three toolbar buttons, the
 * breadcrumb back to the packages list, and the step that writes a page template inside the
 * layout.
 */
#include "app/pages/page_parts.hpp"

#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"

namespace zelto::desk::pages {

std::vector<ui::Button> package_actions(const Namespace& ns, const std::string& catalog_url,
                                        std::optional<ui::ButtonSize> size) {
  using ui::Button;
  using ui::ButtonAction;
  using ui::Icon;
  // The buttons are made in a fixed order: Open, then Open in Catalog, then Uninstall.
  std::vector<Button> out;
  out.push_back(Button(ui::page_text("buttons.open_package_in_file_browser"))
                    .icon(Icon::folder_open)
                    .action(ButtonAction::OpenInFileBrowser)
                    .data("namespace", ns.to_string()));
  out.push_back(Button(ui::page_text("buttons.open_package_in_catalog"))
                    .icon(Icon::open_in_browser)
                    .action(ButtonAction::OpenInWebBrowser)
                    .data("url", catalog_url));
  out.push_back(Button(ui::page_text("buttons.uninstall_package"))
                    .icon(Icon::block)
                    .action(ButtonAction::PackagesUninstall)
                    .data("namespace", ns.to_string()));
  // The size is set on all three buttons after they are built; with no size, each keeps the
  // button's default.
  if (size) {
    for (auto& b : out) b.size(*size);
  }
  return out;
}

// The home crumb has empty text; only its link to the packages list matters.
ui::BreadcrumbItem home_breadcrumb() { return ui::BreadcrumbItem::link("", routes::Paths::installed_packages_list()); }

AppResult<std::string> render_in_layout(const ui::Layout& layout, std::string_view page, ui::Form form,
                                        mstch::map data) {
  // A template lookup that fails returns before the layout writes anything.
  const ui::Template* children = DESK_TRY(ui::page_template(page, form));
  return layout.render(*children, std::move(data));
}

}  // namespace zelto::desk::pages
