/*
 * Uninstalls one package by namespace. On success the model's result holds an optional path, which
 * is set when the package left the installed set but its folder stayed on disk.
 */
#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "core/utf8.hpp"

namespace zelto::desk::commands {

CommandResult package_uninstall(Model& m, const std::string& ns_text) {
  log::debug(kTarget, "Uninstall package for {} namespace", ns_text);
  auto ns = Namespace::try_from_string(ns_text);
  if (!ns) return std::unexpected(ns.error().message());
  // The result's value is itself optional, so *removed tests for the kept-folder case and
  // (*removed)->native() gives its path.
  auto removed = m.uninstall_package(*ns);
  if (!removed) return notify_error(fmt::format("Failed to uninstall package: {}", removed.error().text()));
  // Files that were kept must not read as gone.
  if (*removed) {
    return notify_error(fmt::format("Package {} is no longer installed, but its folder was kept: {}", ns->to_string(),
                                    utf8_decode_lossy((*removed)->native())));
  }
  return notify_success(fmt::format("Package uninstalled successfully, {}", ns->to_string()));
}

}  // namespace zelto::desk::commands
