#pragma once
// The desktop's XDG folders of a test process, moved into a temporary folder, so that GIO's default
// handler lookups see only the .desktop entries and mimeapps.list that a test writes there. GIO reads
// these folders on its first lookup: call this before anything in the process opens a file.
#include <stdlib.h>

#include <filesystem>

namespace zelto::testing {

struct XdgFolders {
  std::filesystem::path applications;  // $XDG_DATA_HOME/applications, for the test's .desktop entries
  std::filesystem::path config;        // $XDG_CONFIG_HOME, for mimeapps.list
};

inline XdgFolders use_xdg_sandbox(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  XdgFolders out{dir / "data" / "applications", dir / "config"};
  fs::create_directories(out.applications);
  fs::create_directories(out.config);
  fs::create_directories(dir / "config-dirs");
  fs::create_directories(dir / "data-dirs");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", out.config.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "config-dirs").c_str(), 1);
  // The system's MIME database tells a text file from others; its handlers lose to ours.
  ::setenv("XDG_DATA_DIRS", ((dir / "data-dirs").string() + ":/usr/share").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("BROWSER");
  // No file manager on a session bus: revealing falls back to opening the folder.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  return out;
}

}  // namespace zelto::testing
