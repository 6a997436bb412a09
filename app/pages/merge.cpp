/*
 * Builds the merge page of a diverged package from the URI's namespace: two buttons, Certify and
 * Reset, each carrying the namespace to its action. The breadcrumbs lead back through the
 * package's own page, and the toolbar holds the package's actions at the small size.
 */
#include "app/pages/merge.hpp"

#include "app/pages/page_parts.hpp"
#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"

namespace zelto::desk::pages {

AppResult<std::string> MergePage::render(uri::S3PackageUri uri, uri::Url catalog_url, Globals globals) {
  using ui::Button;
  const Namespace& ns = uri.namespace_;
  const std::string ns_text = ns.to_string();
  Button certify(ui::page_text("merge.certify"));
  // Both buttons carry only the namespace; the certify-latest and reset-local actions they name do
  // the work.
  certify.action(ui::ButtonAction::PackagesCertifyLatest).data("namespace", ns_text);
  Button reset(ui::page_text("merge.reset"));
  reset.action(ui::ButtonAction::PackagesResetLocal).data("namespace", ns_text);

  ui::Layout layout = ui::Layout::make(std::move(globals));
  // Home, then a link to the package's installed page, then the current merge crumb with the
  // namespace.
  layout.breadcrumbs = ui::Breadcrumbs{{
      home_breadcrumb(),
      ui::BreadcrumbItem::link(ns_text, routes::Paths::installed_package(ns)),
      ui::BreadcrumbItem::current(ui::page_text("breadcrumbs.merge", ns_text)),
  }};
  // The catalog URL goes into the toolbar's Open in Catalog button as text.
  layout.secondary_actions = package_actions(ns, catalog_url.to_string(), ui::ButtonSize::Small);

  mstch::map data{
      {"certify_description", ui::page_text("merge.certify_description")},
      {"certify_button", DESK_TRY(ui::button_html(certify))},
      {"reset_description", ui::page_text("merge.reset_description")},
      {"reset_button", DESK_TRY(ui::button_html(reset))},
  };
  return render_in_layout(layout, "merge", ui::Form::Compact, std::move(data));
}

}  // namespace zelto::desk::pages
