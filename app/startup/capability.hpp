#pragma once
// The shell's own commands that a page may call. They travel on the page's call channel under one
// reserved command name; the checker allows exactly the five of the capability, for the window "main"
// showing a page of the app origin, and refuses everything else.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/config.hpp"

namespace zelto::desk::startup {

// The reserved command name on the call channel; `args.command` names the shell command.
inline constexpr std::string_view kShellCallName = "__shell";

inline constexpr std::string_view kEventListen = "event.listen";
inline constexpr std::string_view kEventUnlisten = "event.unlisten";
inline constexpr std::string_view kEventEmit = "event.emit";
inline constexpr std::string_view kEventEmitTo = "event.emit_to";
inline constexpr std::string_view kDeepLinkGetCurrent = "deep_link.get_current";

inline constexpr std::array<std::string_view, 5> kAllowedShellCommands = {
    kEventListen, kEventUnlisten, kEventEmit, kEventEmitTo, kDeepLinkGetCurrent};

// None when the capability allows `command` for `window_label` showing `page_url`; else the refusal text.
std::optional<std::string> check_shell_command(const Capability& capability, const AppOrigin& origin,
                                               std::string_view window_label, std::string_view page_url,
                                               std::string_view command);

}  // namespace zelto::desk::startup
