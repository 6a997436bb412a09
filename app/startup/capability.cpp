/*
 * Decides whether a page may run one of the shell's commands. It checks, in order, the page's
 * origin, the window label and the capability's command list, and returns the text of the first
 * check that fails.
 */
#include "app/startup/capability.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/startup/navigation.hpp"

namespace zelto::desk::startup {

std::optional<std::string> check_shell_command(const Capability& capability, const AppOrigin& origin,
                                               std::string_view window_label, std::string_view page_url,
                                               std::string_view command) {
  // A page of any other origin is allowed nothing.
  if (!is_app_origin(page_url, origin)) return fmt::format("shell command {} not allowed from this origin", command);
  // For example, a window labelled "other" gets "shell command event.emit not allowed on window
  // other".
  if (window_label != capability.window) {
    return fmt::format("shell command {} not allowed on window {}", command, window_label);
  }
  if (std::find(capability.commands.begin(), capability.commands.end(), command) == capability.commands.end()) {
    return fmt::format("shell command {} not allowed", command);
  }
  return std::nullopt;
}

}  // namespace zelto::desk::startup
