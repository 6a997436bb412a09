#include "app/commands/commands.hpp"

namespace zelto::desk::commands {

// The page loader comes with the pages; until then the call is refused rather than answered with
// a page that is not there.
CommandResult load_page(Model& m, const Globals& app, AppHandleLock& app_handle, const std::string& location) {
  (void)m;
  (void)app;
  (void)app_handle;
  (void)location;
  return std::unexpected(std::string("Page loader is not built yet"));
}

}  // namespace zelto::desk::commands
