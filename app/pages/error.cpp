/*
 * Renders the error page: the error's text and the reload, data-folder and home buttons, each
 * turned into HTML before insertion. A login button is added only when a host is given.
 */
#include "app/pages/error.hpp"

#include "app/pages/page_parts.hpp"
#include "app/routes/paths.hpp"
#include "app/ui/i18n.hpp"

namespace zelto::desk::pages {

AppResult<std::string> ErrorPage::render(std::optional<Host> host, AppError err, Globals globals) {
  using ui::Button;
  Button dot_zelto(ui::page_text("error.dot_zelto"));
  dot_zelto.action(ui::ButtonAction::DebugDotZelto);
  Button home(ui::page_text("error.home"));
  // Home is the primary button and links to the installed packages list.
  home.href(routes::Paths::installed_packages_list()).primary(true);
  ui::Layout layout = ui::Layout::make(std::move(globals));
  Button reload(ui::page_text("error.refresh"));
  reload.action(ui::ButtonAction::Refresh);

  mstch::map data{
      {"message", err.text()},
      {"reload", DESK_TRY(ui::button_html(reload))},
      {"dot_zelto", DESK_TRY(ui::button_html(dot_zelto))},
      {"home", DESK_TRY(ui::button_html(home))},
  };
  // Without a host, the data map has no login key at all.
  if (host) {
    Button login(ui::page_text("error.login"));
    login.href(routes::Paths::login(*host));
    data["login"] = DESK_TRY(ui::button_html(login));
  }
  return render_in_layout(layout, "error", ui::Form::AsWritten, std::move(data));
}

}  // namespace zelto::desk::pages
