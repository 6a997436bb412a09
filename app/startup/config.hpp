#pragma once
// The built-in configuration: everything the shell needs is constant and compiled in (there is no
// settings file). `generated_context` builds it once on the start-up thread.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/globals.hpp"

namespace zelto::desk::startup {

inline constexpr std::string_view kAppIdentifier = "com.oxbrindle.zelto-desk";
inline constexpr std::string_view kProductName = "Zeltodesk";
inline constexpr std::string_view kVersionText = "0.9.3";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDeepLinkScheme = "zelto+s3";
// The application's own origin: a custom scheme (WebKitGTK cannot serve https itself).
inline constexpr std::string_view kAppScheme = "zeltodesk";
inline constexpr std::string_view kAppHost = "localhost";
// The 32-pixel window icon in the embedded table.
inline constexpr std::string_view kWindowIconKey = "/assets/img/icon-32.png";
inline constexpr int kWindowIconSize = 32;

struct Identity {
  std::string identifier;
  std::string product_name;
  std::string main_binary_name;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The one window, created by the shell at start-up.
struct WindowConfig {
  std::string label;
  std::string start_url;  // relative to the app origin
  std::string title;
  int width = 0;          // content area, logical pixels
  int height = 0;
  bool centered = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focused = true, visible = true;
  bool decorations = true, shadow = true, transparent = false;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool file_drop_handled = true;  // a dropped file never replaces the page
  bool private_browsing = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool scripts_enabled = true;
  bool developer_tools = false;
};

struct AppOrigin {
  std::string scheme;
  std::string host;
  // "zeltodesk://localhost"
  std::string text() const { return scheme + "://" + host; }
  // The window's start URL on this origin.
  std::string url_of(std::string_view path) const;
};

// Which of the shell's own commands the pages may call.
struct Capability {
  std::string window;                 // the window label it applies to
  std::vector<std::string> commands;  // the allowed shell commands
};

struct BuiltinContext {
  Identity identity;
  PackageInfo package;
  WindowConfig window;
  AppOrigin origin;
  std::vector<std::string> deep_link_schemes;
  Capability capability;
  std::string window_icon_key;
  // Icon files for installers; not read at run time.
  std::vector<std::string> packaging_icons;
  // For a content-security policy; none is configured, so nothing applies them.
  std::vector<std::string> script_digests;
  std::string content_security_policy;  // empty: none
};

// Builds the context from the constants above; fails only if a constant does not parse.
std::expected<BuiltinContext, std::string> generated_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
// Failures: "unable to create thread with 8MiB stack", or the builder's own text.
struct ContextFailure {
  bool thread = false;  // the thread could not be created
  std::string message;
};
std::expected<BuiltinContext, ContextFailure> build_context_on_startup_thread();

inline constexpr std::size_t kStartupThreadStack = 8 * 1024 * 1024;

}  // namespace zelto::desk::startup
