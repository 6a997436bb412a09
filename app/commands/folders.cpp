// The folder picker for the home folder, and the command that shows the data folder's `.zelto`.
// Both hold the application-handle lock for their whole run.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "core/utf8.hpp"

namespace zelto::desk::commands {
namespace {

std::string os_text(const std::error_code& ec) { return Error::io(ec).source()->message; }

// Component by component, so that a trailing separator makes no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p) {
      if (!c.empty()) out.push_back(c);
    }
    return out;
  };
  return components(a) == components(b);
}

// The text of a desktop failure as the desktop gave it ("unknown path"), without the framework's
// lead-in.
std::string desktop_text(const AppError& e) { return e.kind() == AppErrorKind::Shell ? e.payload() : e.text(); }

}  // namespace

Outcome<std::filesystem::path> open_directory_picker(AppHandleLock& app_handle) {
  auto guard = app_handle.lock();
  Desktop& desktop = *guard.handle.desktop;
  auto profile = desktop.profile_folder();
  if (!profile) return std::unexpected(desktop_text(profile.error()));
  const std::filesystem::path proposed = *profile / "Zeltodesk";

  // Whatever the entry is (a file too), a readable one counts as existing.
  std::error_code ec;
  const auto status = std::filesystem::status(proposed, ec);
  const bool exists = !ec && status.type() != std::filesystem::file_type::not_found;
  bool created = false;
  if (!exists) {
    std::filesystem::create_directories(proposed, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create Zeltodesk directory: {}", os_text(ec)));
    created = true;
  }

  auto window = desktop.find_window("main");
  if (!window) return std::unexpected(std::string("Main window not found"));
  const auto chosen = desktop.choose_folder(*window, proposed);

  Outcome<std::filesystem::path> outcome = std::unexpected(std::string("No directory selected"));
  if (chosen) {
    log_msg(log::Level::Debug, kTarget, fmt::format("Successfully selected {}", display(*chosen)));
    outcome = *chosen;
  } else {
    log_msg(log::Level::Debug, kTarget, "No directory selected");
  }
  // The proposed folder was made only for the dialog: it goes unless it was chosen. Only an empty
  // folder is removed, never what the user put into it.
  if (created && (!chosen || !same_folder(*chosen, proposed))) {
    std::error_code rm;
    std::filesystem::remove(proposed, rm);
    if (rm) log::error(kTarget, "Failed to remove temporary Zeltodesk directory: {}", os_text(rm));
  }
  return outcome;
}

CommandResult debug_dot_zelto(AppHandleLock& app_handle) {
  auto guard = app_handle.lock();
  auto root = guard.handle.desktop->local_data_root();
  if (!root) return std::unexpected(desktop_text(root.error()));
  const std::filesystem::path folder = *root / ".zelto";
  auto opened = guard.handle.opener->open_folder(folder);
  // The opener's own text, without the "Failed to open: " of the application error.
  if (!opened) return notify_error(fmt::format("Failed to open directory: {}", opened.error().payload()));
  return notify_success(fmt::format("Successfully opened {}", display(folder)));
}

}  // namespace zelto::desk::commands
