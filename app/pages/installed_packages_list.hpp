#pragma once
// The start page: every installed package with its remote revision and the buttons that suit its
// state against the remote, or the empty state when none is installed.
#include <string>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "app/model/model.hpp"
#include "status/status.hpp"

namespace zelto::desk::pages::installed_packages_list {

inline constexpr std::string_view kTarget = "zelto_desk::pages::installed_packages_list";

// One record per installed package, in namespace order, each after a status run of the package;
// the first failure fails the whole list. Logs the list at DEBUG.
AppResult<std::vector<status::InstalledPackage>> gather(Model& model);

}  // namespace zelto::desk::pages::installed_packages_list

namespace zelto::desk::pages {

struct InstalledPackagesListPage {
  // The page's HTML as written (not compacted); AppError Template when writing fails.
  static AppResult<std::string> render(std::vector<status::InstalledPackage> list, const Globals& globals);
};

}  // namespace zelto::desk::pages
