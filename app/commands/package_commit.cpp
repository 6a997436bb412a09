/*
 * Commits one package: the namespace text is parsed, an empty message is refused, and the model's
 * commit runs with the message, metadata and optional workflow. Each outcome is answered in its
 * own way.
 */
#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"

namespace zelto::desk::commands {

CommandResult package_commit(Model& m, const std::string& ns_text, const std::string& message,
                             const std::string& metadata, const std::optional<std::string>& workflow) {
  auto ns = Namespace::try_from_string(ns_text);
  // A bad namespace text returns its parse message as the failure itself, before the message is
  // looked at.
  if (!ns) return std::unexpected(ns.error().message());
  // Blanks are a message; only the empty text is refused.
  if (message.empty()) return render_error("Message is required");
  auto committed = m.commit_package(*ns, message, metadata, workflow);
  if (!committed) return notify_error(fmt::format("Failed to commit: {}", committed.error().text()));
  return notify_success(fmt::format("Successfully committed {}", ns->to_string()));
}

}  // namespace zelto::desk::commands
