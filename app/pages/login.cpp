/*
 * Builds the login page of one catalog host: the submit button becomes the layout's primary
 * action, and the page data holds the instructions, a button that opens the host's code page, the
 * host and, when known, the return location.
 */
#include "app/pages/login.hpp"

#include "app/pages/page_parts.hpp"
#include "app/ui/i18n.hpp"

namespace zelto::desk::pages {

AppResult<std::string> LoginPage::render(std::optional<std::string> location, Host host, Globals globals) {
  using ui::Button;
  const std::string host_text = host.to_string();
  Button submit(ui::page_text("login.submit"));
  // The submit button sends the element "#form" through the Login action; it lives in the layout's
  // primary slot, not in the page data.
  submit.data("form", "#form")
      .action(ui::ButtonAction::Login)
      .icon(ui::Icon::done)
      .primary(true)
      .size(ui::ButtonSize::Large);
  Button open_catalog(ui::page_text("login.open_browser"));
  open_catalog.data("url", "https://" + host_text + "/code")
      .action(ui::ButtonAction::OpenInWebBrowser)
      .icon(ui::Icon::open_in_browser);

  ui::Layout layout = ui::Layout::make(std::move(globals));
  layout.primary_action = std::move(submit);

  mstch::map data{
      {"instructions", ui::page_text("login.code_instruction", host_text)},
      {"open_catalog", DESK_TRY(ui::button_html(open_catalog))},
      {"host", host_text},
      {"code_label", ui::page_text("login.code")},
  };
  // "has_location" is set only when a location is given, so the template leaves the return field
  // out otherwise.
  if (location) {
    data["has_location"] = true;
    data["location"] = std::move(*location);
  }
  return render_in_layout(layout, "login", ui::Form::Compact, std::move(data));
}

}  // namespace zelto::desk::pages
