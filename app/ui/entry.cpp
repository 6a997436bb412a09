/*
 * Gives each entry state its CSS class and status text, and formats sizes in decimal units.
 * entry_actions turns gathered EntryData into an Entry with buttons chosen by state. render_entry
 * pre-renders each button with button_html and fills the "entry" template with the class,
 * checkbox, path, status, size and actions.
 */
#include "app/ui/entry.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "app/ui/i18n.hpp"
#include "app/ui/template.hpp"

namespace zelto::desk::ui {

std::string_view entry_state_class(EntryState state) {
  switch (state) {
    case EntryState::Added: return "added";
    case EntryState::Deleted: return "deleted";
    case EntryState::Modified: return "modified";
    case EntryState::Pristine: return "pristine";
    case EntryState::Remote: return "remote";
  }
  // Reached only for a value outside the enumerators, which yields an empty class.
  return {};
}

std::string_view entry_state_status(EntryState state) {
  switch (state) {
    case EntryState::Added: return "New";
    case EntryState::Deleted: return "Deleted";
    case EntryState::Modified: return "Modified";
    case EntryState::Pristine: return "Downloaded";
    case EntryState::Remote: return "Remote";
  }
  // Reached only for a value outside the enumerators, which yields an empty status.
  return {};
}

std::string display_size(std::uint64_t size) {
  static constexpr std::array<std::string_view, 9> kUnits = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double value = static_cast<double>(size);
  std::size_t unit = 0;
  // The loop divides by 1000 until the value is below 1000 or the last unit is reached; for
  // example, 1540 becomes 1.54 in kB.
  while (value >= 1000.0 && unit + 1 < kUnits.size()) {
    value /= 1000.0;
    ++unit;
  }
  // The whole-number test runs before rounding, so 1000 prints "1 kB", while 999999 gives 999.999,
  // which is not whole and prints "1000.00 kB".
  if (value == std::trunc(value)) return fmt::format("{:.0f} {}", value, kUnits[unit]);
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string Entry::display_size() const { return ui::display_size(size); }

Entry entry_actions(EntryData data) {
  Entry entry;
  const std::string path = data.filename.string();
  // Every file button is small and carries data-namespace and data-path, which render in that
  // order because data keys are sorted.
  const auto file_button = [&](std::string_view key, Icon icon, ButtonAction action) {
    Button b(page_text(key));
    b.size(ButtonSize::Small).icon(icon).action(action).data("namespace", data.uri.namespace_.to_string());
    b.data("path", path);
    return b;
  };
  // Added, Modified and Pristine files get Open and Reveal; a remote or deleted file has no local
  // copy to act on.
  if (data.state != EntryState::Remote && data.state != EntryState::Deleted) {
    entry.actions.push_back(
        file_button("buttons.open_entry_in_default_application", Icon::open_in_new, ButtonAction::OpenInDefaultApplication));
    entry.actions.push_back(
        file_button("buttons.reveal_entry_in_file_browser", Icon::folder_open, ButtonAction::RevealInFileBrowser));
  }
  // Only Pristine and Remote files get Open in Catalog, with the catalog page in data-url.
  if (data.state == EntryState::Pristine || data.state == EntryState::Remote) {
    Button b(page_text("buttons.open_entry_in_catalog"));
    b.size(ButtonSize::Small).icon(Icon::open_in_browser).action(ButtonAction::OpenInWebBrowser).data("url", data.url.href());
    entry.actions.push_back(std::move(b));
  }
  // The filename is moved only here, after its last use; the buttons use the `path` copy taken at
  // the start.
  entry.filename = std::move(data.filename);
  entry.size = data.size;
  entry.state = data.state;
  return entry;
}

AppResult<void> render_entry(const Entry& entry, std::string& out) {
  const Template* tmpl = DESK_TRY(component_template("entry"));
  mstch::array actions;
  // One failing button aborts the whole entry before `out` changes.
  for (const auto& button : entry.actions) actions.emplace_back(DESK_TRY(button_html(button)));
  // The checkbox value stays false when there is no checkbox, and becomes a map of its two flags
  // otherwise.
  mstch::node checkbox = false;
  if (entry.checkbox) checkbox = mstch::map{{"disabled", entry.checkbox->disabled}, {"checked", entry.checkbox->checked}};
  mstch::map view{
      {"class", "zel-entry " + std::string(entry.get_class_name_modificators())},
      {"checkbox", std::move(checkbox)},
      {"path", entry.filename.string()},
      {"status", std::string(entry.display_status())},
      {"size", entry.display_size()},
      {"actions", std::move(actions)},
  };
  out += DESK_TRY(tmpl->render(std::move(view)));
  return {};
}

}  // namespace zelto::desk::ui
