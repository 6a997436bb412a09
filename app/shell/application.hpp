#pragma once
// The program: one GtkApplication "com.oxbrindle.zelto-desk", unique on the session bus. The first start
// runs the setup step and opens the window; a later start hands its arguments to the running instance
// (which moves its window to the link's page) and ends.
#include <functional>

#include "app/desktop/call.hpp"

namespace zelto::desk::shell {

// Hands a page's call to the commands: true when a task now owns it; false for a name no command has.
using PageCallHandler = std::function<bool(CommandCall&&)>;
// Makes the handler once the setup step has registered the shared state (the model, the application
// handle, the globals) in `state`.
using PageCallHandlerFactory = std::function<PageCallHandler(StateRegistry& state)>;

struct ShellOptions {
  PageCallHandlerFactory handler;
};

// Runs the program with its command line; answers the process's exit code.
int run(int argc, char** argv, ShellOptions options);

}  // namespace zelto::desk::shell
