#pragma once
// Opening on a Linux desktop.
//
// - A URL or a file: GIO's default handler for the URI (g_app_info_launch_default_for_uri), the
//   handler chosen by the user's MIME associations.
// - A folder (the browser-opening operation): when BROWSER names a program, that program is started
//   with the folder path as its one argument (an argument vector, never a shell; standard input and
//   output on /dev/null, standard error on a pipe), not waited for, and reaped when it ends;
//   otherwise GIO's default handler for the folder.
// - Revealing an item: org.freedesktop.FileManager1.ShowItems on the session bus, and when no file
//   manager answers there, the item's parent folder opened with GIO's default handler.
//
// Failures are AppError Open with the texts "IO error" (the desktop refused, or a path with a NUL
// byte; the desktop's own message is in the debug form) and "error spawning command(s) '<BROWSER>'".
#include <filesystem>
#include <string>
#include <string_view>

#include "app/desktop/window.hpp"

namespace zelto::desk {

class GioOpener final : public Opener {
 public:
  // Only http and https URLs with a host (desktop/web_url.hpp).
  AppResult<void> open_url(std::string_view url) override;
  AppResult<void> open_file(const std::filesystem::path& path) override;
  AppResult<void> open_folder(const std::filesystem::path& path) override;
  AppResult<void> reveal(const std::filesystem::path& path) override;
};

// Starts `program` (looked up in PATH) with `argument` as its only argument, as described above.
// An argument that begins with "-" is passed in its absolute form, so that it is never read as an
// option. Failure: Open "error spawning command(s) '<program>'".
AppResult<void> spawn_detached(const std::string& program, const std::filesystem::path& argument);

}  // namespace zelto::desk
