#pragma once
// One package of the installed packages list: its namespace linking to its page, the package URI
// of its remote revision, and its menu of buttons (open, open in catalog, commit, pull or push or
// merge by its state against the remote, remove). The list page builds the buttons.
#include <optional>
#include <string>

#include "app/core/app_error.hpp"
#include "app/ui/button.hpp"
#include "core/namespace.hpp"
#include "uri/package.hpp"

namespace zelto::desk::ui {

struct InstalledPackageItem {
  Namespace namespace_;
  uri::ManifestUri remote;
  Button button_open_local;
  Button button_open_remote;
  Button button_commit;
  std::optional<Button> button_sync;   // Behind and Ahead only
  std::optional<Button> button_merge;  // Diverged only
  Button button_uninstall;
};

// Appends the item: its style element, then the li. A failure is AppError Template, and nothing is
// appended.
AppResult<void> render_installed_package_item(const InstalledPackageItem& item, std::string& out);

}  // namespace zelto::desk::ui
