#pragma once
// The page loader: the HTML of the page at a location, gathered from the model and the library and
// written by the page's renderer. The remote-package route of a deep link has no page of its own:
// it installs the package when needed, downloads and opens the linked file when the link names
// the installed revision, and answers the installed-package page.
//
// Every failure is returned unchanged (the first one met); the load_page command alone chooses the
// page that answers instead.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "app/model/model.hpp"

namespace zelto::desk::pages {

// `home` is the suggested home folder, which only the setup route shows.
AppResult<std::string> load_page_content(Model& model, const Globals& globals, const std::filesystem::path& home,
                                         std::string_view location);

}  // namespace zelto::desk::pages
