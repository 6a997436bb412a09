#pragma once
// The command bodies, one per command of the dispatcher's table. Each receives its decoded
// arguments in table order and gives back its answer text (a notification fragment for most, a
// page for load_page, "" for load_empty), or the text with which the call is rejected.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/args.hpp"
#include "app/core/globals.hpp"
#include "app/desktop/call.hpp"
#include "app/model/model.hpp"

namespace zelto::desk::commands {

using model::Model;

CommandResult load_page(Model& m, const Globals& app, AppHandleLock& app_handle, const std::string& location);
CommandResult load_empty();
CommandResult package_install_paths(Model& m, const std::string& uri, const std::vector<std::string>& paths);
CommandResult package_commit(Model& m, const std::string& ns, const std::string& message, const std::string& metadata,
                             const std::optional<std::string>& workflow);
CommandResult package_uninstall(Model& m, const std::string& ns);
CommandResult package_push(Model& m, const std::string& ns);
CommandResult package_pull(Model& m, const std::string& ns);
CommandResult reset_local(Model& m, const std::string& ns);
CommandResult certify_latest(Model& m, const std::string& ns);
CommandResult login(Model& m, const std::string& host, const std::string& code, const std::optional<std::string>& location,
                    AppHandleLock& app_handle);
CommandResult setup(Model& m, const std::string& directory);
// The opener is the model's: the command reads nothing else of it.
CommandResult open_in_web_browser(Opener& opener, const std::string& url);
CommandResult open_in_file_browser(Model& m, const std::string& ns);
CommandResult reveal_in_file_browser(Model& m, const std::string& ns, const std::string& path);
CommandResult open_in_default_application(Model& m, const std::string& ns, const std::string& path);
Outcome<std::filesystem::path> open_directory_picker(AppHandleLock& app_handle);
CommandResult debug_dot_zelto(AppHandleLock& app_handle);

}  // namespace zelto::desk::commands
