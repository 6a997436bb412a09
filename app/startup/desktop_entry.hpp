#pragma once
// The desktop's registration of the deep-link scheme: a desktop entry for the program under
// $XDG_DATA_HOME/applications that handles x-scheme-handler/zelto+s3, made the default handler through
// GIO. Renewed at every start, so it always names the program that runs.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelto::desk::startup {

inline constexpr std::string_view kDesktopFileName = "com.oxbrindle.zelto-desk.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/zelto+s3";

// One Exec argument, double-quoted by the Desktop Entry rules ("`$\ escaped, % doubled), then escaped
// as a key-file string value. Fails for text that is not UTF-8 or holds control characters.
std::expected<std::string, std::string> desktop_exec_argument(std::string_view arg);

// The whole desktop entry for `program` (an absolute path).
std::expected<std::string, std::string> desktop_entry_text(const std::filesystem::path& program);

// Writes the entry into `<user data folder>/applications` (replacing it in one step) and makes it the
// default handler of the scheme. Answers the entry's path, or the failure's text.
std::expected<std::filesystem::path, std::string> register_deep_link(const std::filesystem::path& program);

// The absolute path of the running program (/proc/self/exe).
std::expected<std::filesystem::path, std::string> running_program();

}  // namespace zelto::desk::startup
