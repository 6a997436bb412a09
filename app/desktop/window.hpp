#pragma once
// What the commands need of the desktop shell: the window "main", the folder dialog and the known
// folders. The GTK shell binds these; tests bind fakes.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk {

class Window {
 public:
  virtual ~Window() = default;
  // The URL of the page that the window shows.
  virtual AppResult<std::string> url() = 0;
  // Tells the window to load the URL (a full load of that page shell follows), even when it differs
  // from the current URL only in its fragment.
  virtual AppResult<void> navigate(const std::string& url) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The open window with this label ("main"), or null.
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  // Shows the modal folder dialog over `parent`, opening in `start`, and blocks the calling worker
  // thread until it closes. None when cancelled or when the dialog machinery fails.
  virtual std::optional<std::filesystem::path> choose_folder(Window& parent, const std::filesystem::path& start) = 0;
  // The user's profile folder ($HOME); AppError Shell "unknown path" when it cannot be resolved.
  virtual AppResult<std::filesystem::path> profile_folder() = 0;
  // $XDG_DATA_HOME (default ~/.local/share) joined with the identifier; creates nothing.
  virtual AppResult<std::filesystem::path> local_data_root() = 0;
};

// Opening with the desktop's default programs. Every failure is AppError Open.
class Opener {
 public:
  virtual ~Opener() = default;
  // An http(s) URL in the default browser.
  virtual AppResult<void> open_url(std::string_view url) = 0;
  // A file with its default program.
  virtual AppResult<void> open_file(const std::filesystem::path& path) = 0;
  // A folder in the file manager (through the browser-opening call, which honours BROWSER).
  virtual AppResult<void> open_folder(const std::filesystem::path& path) = 0;
  // Shows the item selected in the file manager.
  virtual AppResult<void> reveal(const std::filesystem::path& path) = 0;
};

}  // namespace zelto::desk
