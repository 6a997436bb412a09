/*
 * Turns a Button record into HTML through the "button" component template. icon_name and
 * action_class map each enumerator to its SVG file name or its hook class.
 * get_class_name_modificators joins the set flags into one class list. render_button gathers that
 * list, the data attributes, the icon markup and the remaining fields into a single mstch view.
 * button_html runs render_button into a fresh string for callers that need the markup on its own.
 */
#include "app/ui/button.hpp"

#include "app/ui/template.hpp"

namespace zelto::desk::ui {

std::string_view icon_name(Icon icon) {
  switch (icon) {
    case Icon::arrow_forward: return "arrow_forward";
    case Icon::block: return "block";
    case Icon::cloud_download: return "cloud_download";
    case Icon::cloud_upload: return "cloud_upload";
    case Icon::commit: return "commit";
    case Icon::done: return "done";
    case Icon::folder_open: return "folder_open";
    case Icon::merge: return "merge";
    case Icon::open_in_browser: return "open_in_browser";
    case Icon::open_in_new: return "open_in_new";
    case Icon::refresh: return "refresh";
  }
  // Reached only for a value outside the enumerators, which yields an empty name.
  return {};
}

void render_icon(Icon icon, std::string& out) {
  out += "<img class=\"zel-icon\" src=\"/assets/img/icons/";
  out += icon_name(icon);
  out += ".svg\" />";
}

std::string_view action_class(ButtonAction action) {
  switch (action) {
    case ButtonAction::DebugDotZelto: return "js-debug-dot-zelto";
    case ButtonAction::PackagesCertifyLatest: return "js-packages-certify-latest";
    case ButtonAction::PackagesResetLocal: return "js-packages-reset-local";
    case ButtonAction::Login: return "js-login";
    case ButtonAction::EntriesInstall: return "js-entries-install";
    case ButtonAction::Refresh: return "js-refresh";
    case ButtonAction::OpenInDefaultApplication: return "js-open-in-default-application";
    case ButtonAction::OpenInFileBrowser: return "js-open-in-file-browser";
    case ButtonAction::OpenInWebBrowser: return "js-open-in-web-browser";
    case ButtonAction::PackagesPush: return "js-packages-push";
    case ButtonAction::PackagesPull: return "js-packages-pull";
    case ButtonAction::PackagesUninstall: return "js-packages-uninstall";
    case ButtonAction::PackagesCommit: return "js-packages-commit";
    case ButtonAction::Setup: return "js-setup";
    case ButtonAction::OpenDirectoryPicker: return "js-open-directory-picker";
    case ButtonAction::RevealInFileBrowser: return "js-reveal-in-file-browser";
  }
  return {};
}

Button& Button::data(std::string key, std::string value) {
  // The map is created on the first call only, so a button that never gets data keeps an empty
  // optional and renders an empty data array.
  if (!data_) data_.emplace();
  // A repeated key replaces the old value, and the map keeps keys sorted, so attributes come out
  // in ascending key order whatever order they were added in.
  data_->insert_or_assign(std::move(key), std::move(value));
  return *this;
}

std::string Button::get_class_name_modificators() const {
  std::string out;
  // A blank goes in only before the second and later classes, so there is never a leading or
  // trailing blank.
  const auto add = [&](std::string_view c) {
    if (!out.empty()) out.push_back(' ');
    out += c;
  };
  if (primary_) add("primary");
  if (link_) add("link");
  // The order is fixed as primary, link, action, size; for example, primary with Refresh and Small
  // gives "primary js-refresh small".
  if (action_) add(action_class(*action_));
  // An absent size adds nothing; any value other than Small is written as "large".
  if (size_) add(*size_ == ButtonSize::Small ? "small" : "large");
  return out;
}

AppResult<void> render_button(const Button& button, std::string& out) {
  // On a failure the error returns here, before anything touches `out`.
  const Template* tmpl = DESK_TRY(component_template("button"));
  const std::string modifiers = button.get_class_name_modificators();
  mstch::array data;
  if (button.data()) {
    // Each entry becomes a {key, value} map, in the map's key order.
    for (const auto& [key, value] : *button.data()) data.push_back(mstch::map{{"key", key}, {"value", value}});
  }
  std::string icon;
  // The icon is rendered into its own string so the view can place it in exactly one of two slots.
  if (button.icon()) render_icon(*button.icon(), icon);
  // LeftToRight fills icon_before and RightToLeft fills icon_after; the unused slot gets an empty
  // string.
  const bool icon_first = button.direction() == Direction::LeftToRight;
  // The class always starts with "zel-button", with a blank and the modifiers only when there are
  // any; href is an empty string with has_href false when no route is set.
  mstch::map view{
      {"has_href", button.href().has_value()},
      {"href", button.href() ? button.href()->to_string() : std::string()},
      {"class", modifiers.empty() ? std::string("zel-button") : "zel-button " + modifiers},
      {"data", std::move(data)},
      {"disabled", button.disabled()},
      {"type", std::string(button.button_type() == ButtonType::Submit ? "submit" : "button")},
      {"icon_before", icon_first ? icon : std::string()},
      {"icon_after", icon_first ? std::string() : icon},
      {"label", button.label()},
  };
  // The markup is appended only after the render succeeds, so `out` stays unchanged on failure.
  out += DESK_TRY(tmpl->render(std::move(view)));
  return {};
}

AppResult<std::string> button_html(const Button& button) {
  std::string html;
  // On failure the partial string is dropped and the error is passed on.
  DESK_TRY_VOID(render_button(button, html));
  return html;
}

}  // namespace zelto::desk::ui
