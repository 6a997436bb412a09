/*
 * Renders two blocks of the installed-package page into the caller's string. Each function loads
 * its compacted component template and renders its button's markup first. It appends to `out` only
 * after both steps succeed, so a failure leaves `out` unchanged.
 */
#include "app/ui/status.hpp"

#include "app/ui/template.hpp"

namespace zelto::desk::ui {
AppResult<void> render_status(const StatusView& status, std::string& out) {
  const Template* tmpl = DESK_TRY(component_template("status"));
  out += DESK_TRY(tmpl->render(mstch::map{{"description", status.description}, {"button", DESK_TRY(button_html(status.button))}}));
  return {};
}

AppResult<void> render_entries_toolbar(const EntriesToolbar& toolbar, std::string& out) {
  const Template* tmpl = DESK_TRY(component_template("entries-toolbar"));
  out += DESK_TRY(tmpl->render(mstch::map{{"with_status", toolbar.with_status}, {"button", DESK_TRY(button_html(toolbar.button))}}));
  return {};
}

}  // namespace zelto::desk::ui
