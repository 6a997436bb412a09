#pragma once
// The known folders, read from the environment on every call: the profile folder ($HOME) and the data
// root ($XDG_DATA_HOME, by default ~/.local/share, joined with the application identifier).
#include <expected>
#include <filesystem>
#include <string>

namespace zelto::desk::startup {

// "unknown path" when $HOME is unset, empty or relative.
std::expected<std::filesystem::path, std::string> profile_folder();
// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share; "unknown path" when neither resolves.
std::expected<std::filesystem::path, std::string> user_data_folder();
// user_data_folder() / "com.oxbrindle.zelto-desk"; creates nothing.
std::expected<std::filesystem::path, std::string> local_data_root();

}  // namespace zelto::desk::startup
