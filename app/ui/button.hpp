#pragma once
// The one button component of every page: a record the page renderers fill, rendered as HTML. Its
// hook class (js-...) tells the page script which command a click runs; its data-... attributes
// carry that command's arguments. A button can carry an icon and be wrapped in a link to a route.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"
#include "app/routes/paths.hpp"

namespace zelto::desk::ui {

// Each names an embedded file "/assets/img/icons/<name>.svg".
enum class Icon : unsigned char {
  arrow_forward, block, cloud_download, cloud_upload, commit, done, folder_open, merge, open_in_browser, open_in_new,
  refresh,
};
std::string_view icon_name(Icon icon);
// Appends `<img class="zel-icon" src="/assets/img/icons/<name>.svg" />`; icon paths need no escaping.
void render_icon(Icon icon, std::string& out);

// Each stands for one hook class that the page script knows.
enum class ButtonAction : unsigned char {
  DebugDotZelto,             // js-debug-dot-zelto
  PackagesCertifyLatest,     // js-packages-certify-latest
  PackagesResetLocal,        // js-packages-reset-local
  Login,                     // js-login
  EntriesInstall,            // js-entries-install
  Refresh,                   // js-refresh
  OpenInDefaultApplication,  // js-open-in-default-application
  OpenInFileBrowser,         // js-open-in-file-browser
  OpenInWebBrowser,          // js-open-in-web-browser
  PackagesPush,              // js-packages-push
  PackagesPull,              // js-packages-pull
  PackagesUninstall,         // js-packages-uninstall
  PackagesCommit,            // js-packages-commit
  Setup,                     // js-setup
  OpenDirectoryPicker,       // js-open-directory-picker
  RevealInFileBrowser,       // js-reveal-in-file-browser
};
std::string_view action_class(ButtonAction action);

enum class Direction : unsigned char { LeftToRight, RightToLeft };  // icon before the label, or after it
enum class ButtonType : unsigned char { Button, Submit };            // type="button" / type="submit"
enum class ButtonSize : unsigned char { Small, Large };              // class small / large

// Made from its label (already looked up in the text table) with every other field at its default,
// then set field by field: Button(page_text("buttons.push_package")).icon(Icon::cloud_upload)...
class Button {
 public:
  using Data = std::map<std::string, std::string>;  // ascending key order, one entry per key

  explicit Button(std::string label) : label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  const std::optional<Icon>& icon() const { return icon_; }
  Direction direction() const { return direction_; }
  ButtonType button_type() const { return button_type_; }
  const std::optional<routes::Paths>& href() const { return href_; }
  const std::optional<Data>& data() const { return data_; }
  bool disabled() const { return disabled_; }
  bool primary() const { return primary_; }
  bool link() const { return link_; }
  const std::optional<ButtonAction>& action() const { return action_; }
  const std::optional<ButtonSize>& size() const { return size_; }

  Button& icon(Icon icon) { icon_ = icon; return *this; }
  Button& direction(Direction direction) { direction_ = direction; return *this; }
  Button& button_type(ButtonType type) { button_type_ = type; return *this; }
  Button& href(routes::Paths route) { href_ = std::move(route); return *this; }
  // Adds one data-<key> attribute; a key given again keeps one attribute with the new value.
  Button& data(std::string key, std::string value);
  Button& disabled(bool on) { disabled_ = on; return *this; }
  Button& primary(bool on) { primary_ = on; return *this; }
  Button& link(bool on) { link_ = on; return *this; }
  Button& action(ButtonAction action) { action_ = action; return *this; }
  Button& size(ButtonSize size) { size_ = size; return *this; }

  // The modifier classes joined by single blanks: primary, link, the action's class, small or large.
  std::string get_class_name_modificators() const;

 private:
  std::string label_;
  std::optional<Icon> icon_;
  Direction direction_ = Direction::LeftToRight;
  ButtonType button_type_ = ButtonType::Button;
  std::optional<routes::Paths> href_;
  std::optional<Data> data_;
  bool disabled_ = false;
  bool primary_ = false;
  bool link_ = false;
  std::optional<ButtonAction> action_;
  std::optional<ButtonSize> size_;
};

// Appends the button's HTML: its own style element importing the button stylesheet, then the
// button (wrapped in a link to `href` when set). A failure is AppError Template, and nothing is
// appended.
AppResult<void> render_button(const Button& button, std::string& out);
// The button's HTML as a text of its own, for a template slot.
AppResult<std::string> button_html(const Button& button);

}  // namespace zelto::desk::ui
