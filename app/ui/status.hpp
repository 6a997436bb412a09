#pragma once
// Two blocks of the installed-package page: the status block (a package out of step with its
// remote, with the one button that resolves it) and the toolbar over the file list (select all,
// download the chosen files).
#include <string>

#include "app/core/app_error.hpp"
#include "app/ui/button.hpp"

namespace zelto::desk::ui {

struct StatusView {
  std::string description;
  Button button;
};
// Appends the status block; a failure is AppError Template, and nothing is appended.
AppResult<void> render_status(const StatusView& status, std::string& out);

struct EntriesToolbar {
  bool with_status = false;  // the page shows a status block above
  Button button;
};
// Appends the entries toolbar; a failure is AppError Template, and nothing is appended.
AppResult<void> render_entries_toolbar(const EntriesToolbar& toolbar, std::string& out);

}  // namespace zelto::desk::ui
