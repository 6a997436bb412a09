/*
 * Turns a command's outcome text into its answer. Each notify function first logs the text as the
 * `msg` field and then renders it. settle converts a render failure into a rejection that carries
 * the renderer's text.
 */
#include "app/commands/answer.hpp"

namespace zelto::desk::commands {
namespace {

// A rendered fragment passes through as the answer; a failed render becomes a rejection with the
// error's text.
CommandResult settle(AppResult<std::string> fragment) {
  if (!fragment) return std::unexpected(fragment.error().text());
  return std::move(*fragment);
}

}  // namespace

void log_msg(log::Level level, std::string_view target, std::string_view text) {
  const log::Field field{"msg", text};
  // The event message is left empty, and the span covers exactly the one field on this stack
  // frame.
  log::event(level, target, "", std::span<const log::Field>(&field, 1));
}

CommandResult notify_success(const std::string& text, ui::SuccessNotice kind) {
  log_msg(log::Level::Debug, kTarget, text);
  return settle(ui::render_notify_success(text, kind));
}

CommandResult notify_error(const std::string& text) {
  log_msg(log::Level::Error, kTarget, text);
  // Goes through render_error, so the error fragment is rendered in one place.
  return render_error(text);
}

CommandResult render_success(const std::string& text) { return settle(ui::render_notify_success(text)); }
CommandResult render_error(const std::string& text) { return settle(ui::render_notify_error(text)); }

}  // namespace zelto::desk::commands
