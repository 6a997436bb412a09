#pragma once
// The setup page: the home folder to choose, with the folder picker and the Save button.
#include <filesystem>
#include <string>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"

namespace zelto::desk::pages {

struct SetupPage {
  // `home` is the suggested folder, shown in its display form (bytes that are not UTF-8 as U+FFFD).
  // The HTML is compacted; the folder's value is written exactly.
  static AppResult<std::string> render(std::filesystem::path home, Globals globals);
};

}  // namespace zelto::desk::pages
