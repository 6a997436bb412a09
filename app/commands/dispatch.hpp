#pragma once
// The dispatcher of the page script's calls: matches the command name against the table of
// seventeen commands and starts one task per call on the runtime. The task decodes the arguments,
// runs the body and sends exactly one answer: a success whose JSON is the body's text (or folder
// path) as a JSON string, or a failure carrying the rejection text as a JSON string.
#include <string_view>

#include "app/commands/runtime.hpp"
#include "app/desktop/call.hpp"

namespace zelto::desk::commands {

// Called on the main thread; never waits. True: a task now owns the call. False: the name is not
// a command, the call has been released unanswered, and the shell rejects it with
// "Command <name> not found".
bool invoke_handler(CommandCall&& call, Runtime& runtime);

// Whether the name is one of the table's (exact, case-sensitive).
bool is_command(std::string_view name);

}  // namespace zelto::desk::commands

namespace zelto::desk {
using commands::invoke_handler;
}
