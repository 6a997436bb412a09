#pragma once
// How a notifying command ends: its outcome text is logged on `zelto_desk::commands` in the event
// field `msg` (DEBUG after a success, ERROR after a failure) and rendered once as the success or
// error fragment, which is the answer in both cases. Only a fragment that cannot be rendered
// rejects the call, with the renderer's error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/commands/args.hpp"
#include "app/ui/notify.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace zelto::desk::commands {

inline constexpr std::string_view kTarget = "zelto_desk::commands";

// A path as a notice shows it: its bytes as UTF-8, each invalid sequence replaced.
inline std::string display(const std::filesystem::path& path) { return utf8_decode_lossy(path.native()); }

// An event whose only field, `msg`, holds the text (the text is not the event's message).
void log_msg(log::Level level, std::string_view target, std::string_view text);

// Logged and rendered; a success that holds sentences the user must act on is `Stays`.
CommandResult notify_success(const std::string& text, ui::SuccessNotice kind = ui::SuccessNotice::Fades);
CommandResult notify_error(const std::string& text);
// Rendered only, for the outcomes that a command does not log.
CommandResult render_success(const std::string& text);
CommandResult render_error(const std::string& text);

}  // namespace zelto::desk::commands
