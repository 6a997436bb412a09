/*
 * Builds the default page frame with a refresh button and renders a page inside it. The frame,
 * notify and progress templates are loaded in the children's form. The frame's buttons and
 * breadcrumbs are rendered to HTML under the page's "layout" key, and the page template goes in as
 * the "children" partial.
 */
#include "app/ui/layout.hpp"

#include "app/ui/i18n.hpp"

namespace zelto::desk::ui {
Layout Layout::make(Globals globals) {
  Button refresh(page_text("appbar.refresh"));
  refresh.icon(Icon::refresh).action(ButtonAction::Refresh).link(true);
  // Values follow the field order: refresh button, breadcrumbs, secondary actions, primary action,
  // globals.
  return Layout{std::move(refresh), std::nullopt, std::nullopt, std::nullopt, std::move(globals)};
}

AppResult<std::string> Layout::render(const Template& children, mstch::map page) const {
  // The frame and its partials use the page's form, so a compact page gets a compact frame.
  const Form form = children.form();
  const Template* frame = DESK_TRY(load_template("/templates/components/layout.html", form));
  const Template* notify = DESK_TRY(load_template("/templates/components/notify.html", form));
  const Template* progress = DESK_TRY(load_template("/templates/components/progress.html", form));

  mstch::map layout{
      {"refresh_button", DESK_TRY(button_html(refresh_button))},
      {"has_breadcrumbs", breadcrumbs.has_value()},
      {"has_secondary_actions", secondary_actions.has_value()},
      {"has_primary_action", primary_action.has_value()},
      {"version", globals.version.text()},
  };
  if (breadcrumbs) {
    std::string html;
    DESK_TRY_VOID(render_breadcrumbs(*breadcrumbs, html));
    layout["breadcrumbs"] = std::move(html);
  }
  if (secondary_actions) {
    mstch::array items;
    for (const auto& b : *secondary_actions) items.emplace_back(DESK_TRY(button_html(b)));
    layout["secondary_actions"] = std::move(items);
  }
  if (primary_action) layout["primary_action"] = DESK_TRY(button_html(*primary_action));
  // Replaces any "layout" key the page view already had.
  page["layout"] = std::move(layout);
  const Partials partials{
      {"notify", notify->source()}, {"progress", progress->source()}, {"children", children.source()}};
  // The children partial renders from the same view, so the page template sees its own keys as
  // well as "layout".
  return frame->render(std::move(page), partials);
}

}  // namespace zelto::desk::ui
