#pragma once
// The GTK bindings of what the commands need of the desktop: the window "main" (its URL, moving it),
// the modal folder dialog over it, and the known folders. Callable from any thread; the GTK work runs on
// the main loop, and a worker waits for it.
#include <memory>

#include "app/desktop/window.hpp"

namespace zelto::desk::shell {

class MainWindow;

// Where the bindings find the window; the shell owns both and clears it when the window closes.
struct WindowSlot {
  MainWindow* window = nullptr;
};

class GtkWindowBinding final : public Window {
 public:
  explicit GtkWindowBinding(WindowSlot& slot) : slot_(slot) {}
  AppResult<std::string> url() override;
  AppResult<void> navigate(const std::string& url) override;
  WindowSlot& slot() { return slot_; }

 private:
  WindowSlot& slot_;
};

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(WindowSlot& slot) : slot_(slot) {}
  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::optional<std::filesystem::path> choose_folder(Window& parent, const std::filesystem::path& start) override;
  AppResult<std::filesystem::path> profile_folder() override;
  AppResult<std::filesystem::path> local_data_root() override;

 private:
  WindowSlot& slot_;
};

}  // namespace zelto::desk::shell
