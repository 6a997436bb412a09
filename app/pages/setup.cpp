/*
 * Builds the setup page: a Save button as the layout's primary action, and a Browse button that
 * fills the directory field through the folder picker, next to the suggested home folder.
 */
#include "app/pages/setup.hpp"

#include "app/pages/page_parts.hpp"
#include "app/ui/i18n.hpp"
#include "core/utf8.hpp"

namespace zelto::desk::pages {

AppResult<std::string> SetupPage::render(std::filesystem::path home, Globals globals) {
  using ui::Button;
  Button browse(ui::page_text("setup.browse"));
  // The picker writes the chosen folder into the element "#directory".
  browse.data("target", "#directory").action(ui::ButtonAction::OpenDirectoryPicker);
  Button save(ui::page_text("setup.submit"));
  save.data("form", "#form")
      .action(ui::ButtonAction::Setup)
      .icon(ui::Icon::done)
      .primary(true)
      .size(ui::ButtonSize::Large);

  ui::Layout layout = ui::Layout::make(std::move(globals));
  layout.primary_action = std::move(save);

  mstch::map data{
      {"description", ui::page_text("setup.description")},
      {"directory_label", ui::page_text("setup.directory")},
      {"home", utf8_decode_lossy(home.native())},
      {"browse", DESK_TRY(ui::button_html(browse))},
  };
  return render_in_layout(layout, "setup", ui::Form::Compact, std::move(data));
}

}  // namespace zelto::desk::pages
