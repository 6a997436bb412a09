#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"

namespace zelto::desk::commands {

CommandResult package_uninstall(Model& m, const std::string& ns_text) {
  log::debug(kTarget, "Uninstall package for {} namespace", ns_text);
  auto ns = Namespace::try_from_string(ns_text);
  if (!ns) return std::unexpected(ns.error().message());
  auto removed = m.uninstall_package(*ns);
  if (!removed) return notify_error(fmt::format("Failed to uninstall package: {}", removed.error().text()));
  return notify_success(fmt::format("Package uninstalled successfully, {}", ns->to_string()));
}

}  // namespace zelto::desk::commands
