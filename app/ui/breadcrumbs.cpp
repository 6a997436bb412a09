/*
 * Renders a breadcrumb trail: each item is rendered with the link or current-page template, and
 * the resulting HTML pieces fill the trail template.
 */
#include "app/ui/breadcrumbs.hpp"

#include "app/ui/template.hpp"

namespace zelto::desk::ui {

AppResult<void> render_breadcrumbs(const Breadcrumbs& breadcrumbs, std::string& out) {
  // All three templates are fetched before any rendering, so a missing one fails without partial
  // work.
  const Template* trail = DESK_TRY(component_template("breadcrumbs"));
  const Template* link = DESK_TRY(component_template("breadcrumb-link"));
  const Template* current = DESK_TRY(component_template("breadcrumb-current"));
  mstch::array items;
  for (const auto& item : breadcrumbs.list) {
    if (const auto* l = std::get_if<BreadcrumbItem::Link>(&item.item)) {
      items.emplace_back(DESK_TRY(link->render(mstch::map{{"title", l->title}, {"href", l->href.to_string()}})));
    } else {
      const auto& c = std::get<BreadcrumbItem::Current>(item.item);
      items.emplace_back(DESK_TRY(current->render(mstch::map{{"title", c.title}})));
    }
  }
  // Output is built first and appended only here, so a failure in any item leaves out unchanged.
  out += DESK_TRY(trail->render(mstch::map{{"items", std::move(items)}}));
  return {};
}

}  // namespace zelto::desk::ui
