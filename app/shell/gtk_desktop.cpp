/*
 * Binds the desktop interface to GTK, doing every look at the window slot on the main loop through
 * call_on_main. An empty result from call_on_main is reported as "closing", and a missing or
 * closed window as "window closed". find_window gives out a binding that holds the slot rather
 * than the window, so each call on it checks again. choose_folder blocks the calling worker
 * through wait_on_main until the native dialog's response handler calls finish. The known folders
 * come from the startup helpers, with their errors wrapped as shell errors.
 */
#include "app/shell/gtk_desktop.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "app/shell/main_loop.hpp"
#include "app/shell/main_window.hpp"
#include "app/startup/config.hpp"
#include "app/startup/known_folders.hpp"
#include "core/log.hpp"

namespace zelto::desk::shell {
namespace {

AppError closing() { return AppError::shell("the application is closing"); }
AppError window_closed() { return AppError::shell("the window is closed"); }

}  // namespace

AppResult<std::string> GtkWindowBinding::url() {
  // An empty outer optional means the main loop gave no result, reported as closing; an inner
  // nullopt means no open window.
  auto url = call_on_main<std::optional<std::string>>([this]() -> std::optional<std::string> {
    if (slot_.window == nullptr || !slot_.window->open()) return std::nullopt;
    return slot_.window->url();
  });
  if (!url) return app_fail(closing());
  if (!*url) return app_fail(window_closed());
  return std::move(**url);
}

AppResult<void> GtkWindowBinding::navigate(const std::string& url) {
  auto moved = call_on_main<bool>([this, &url] {
    if (slot_.window == nullptr || !slot_.window->open()) return false;
    slot_.window->navigate(url);
    return true;
  });
  if (!moved) return app_fail(closing());
  if (!*moved) return app_fail(window_closed());
  return {};
}

std::shared_ptr<Window> GtkDesktop::find_window(std::string_view label) {
  // Only the main label has a binding; the binding holds the slot, not the window, so each later
  // call checks again whether the window is open.
  if (label != startup::kMainWindowLabel) return nullptr;
  auto open = call_on_main<bool>([this] { return slot_.window != nullptr && slot_.window->open(); });
  if (!open || !*open) return nullptr;
  return std::make_shared<GtkWindowBinding>(slot_);
}

std::optional<std::filesystem::path> GtkDesktop::choose_folder(Window&, const std::filesystem::path& start) {
  // The dialog is modal but the main loop keeps running; only the calling worker waits.
  if (on_main_thread()) {
    log::error(kShellTarget, "The folder dialog was asked for on the main thread");
    return std::nullopt;
  }
  struct Choice {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;
  };
  auto choice = std::make_shared<Choice>();
  const bool shown = wait_on_main([this, choice, start](std::function<void()> finish) {
    GtkWindow* parent = slot_.window != nullptr ? slot_.window->gtk_window() : nullptr;
    // With no window to be modal over, finish runs at once: the folder stays empty and the caller
    // gets nullopt.
    if (parent == nullptr) {
      finish();
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    struct Pending {
      std::shared_ptr<Choice> choice;
      std::function<void()> finish;
    };
    // The closure's destroy notify deletes this when the handler goes away with the dialog.
    auto* pending = new Pending{choice, std::move(finish)};
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
              std::lock_guard lock(p->choice->mutex);
              p->choice->folder = std::filesystem::path(name);
              g_free(name);
            }
          }
          // finish is taken out first, because the unref can finalize the dialog, whose destroy
          // notify then deletes p.
          auto finish = std::move(p->finish);
          p->finish = nullptr;
          g_object_unref(native);
          if (finish) finish();
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // False when the main calls stopped before finish ran, as at shutdown.
  if (!shown) return std::nullopt;
  std::lock_guard lock(choice->mutex);
  return choice->folder;
}

AppResult<std::filesystem::path> GtkDesktop::profile_folder() {
  auto folder = startup::profile_folder();
  if (!folder) return app_fail(AppError::shell(folder.error()));
  return *folder;
}

AppResult<std::filesystem::path> GtkDesktop::local_data_root() {
  auto root = startup::local_data_root();
  if (!root) return app_fail(AppError::shell(root.error()));
  return *root;
}

}  // namespace zelto::desk::shell
