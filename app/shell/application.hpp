#pragma once
// The program: one GtkApplication "com.oxbrindle.zelto-desk", unique on the session bus. The first start
// runs the setup step and opens the window; a later start hands its arguments to the running instance
// (which moves its window to the link's page) and ends.
namespace zelto::desk::shell {

// Runs the program with its command line; answers the process's exit code.
int run(int argc, char** argv);

}  // namespace zelto::desk::shell
