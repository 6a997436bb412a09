#include "app/shell/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatch.hpp"
#include "app/commands/runtime.hpp"
#include "app/core/globals.hpp"
#include "app/desktop/gio_opener.hpp"
#include "app/model/model.hpp"
#include "app/shell/call_channel.hpp"
#include "app/shell/gtk_desktop.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/main_window.hpp"
#include "app/startup/capability.hpp"
#include "app/startup/config.hpp"
#include "app/startup/daily_log.hpp"
#include "app/startup/deep_link.hpp"
#include "app/startup/desktop_entry.hpp"
#include "app/startup/known_folders.hpp"
#include "app/startup/remote_route.hpp"
#include "app/startup/shell_commands.hpp"
#include "core/log.hpp"
#include "json/write.hpp"

namespace zelto::desk::shell {
namespace {

constexpr const char* kAppTarget = "zelto_desk";

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

std::string json_list(const std::vector<std::string>& items) {
  auto text = json::to_compact(json::Value(items));
  return text ? *text : "[]";
}

class Shell {
 public:
  explicit Shell(startup::BuiltinContext context)
      : context_(std::move(context)),
        links_(context_.deep_link_schemes),
        events_([this](std::string_view window, const std::string& event, const std::string& payload,
                       const std::vector<std::uint64_t>& ids) {
          if (window == context_.window.label && slot_.window != nullptr) slot_.window->deliver_event(event, payload, ids);
        }),
        desktop_(slot_) {
    events_.add_window(context_.window.label);
    events_.on_emit("page-is-ready", [this](std::string_view, std::string_view url, const std::string&) {
      if (!page_answered_) {
        log::info(kShellTarget, "Page is ready: {}", url);
        return;
      }
      const auto painted = std::chrono::steady_clock::now() - *page_answered_;
      page_answered_.reset();
      log::info(kShellTarget, "Page is ready: {} (painted {} ms after its answer)", url,
                std::chrono::duration_cast<std::chrono::milliseconds>(painted).count());
    });
  }

  int run(int argc, char** argv) {
    app_ = gtk_application_new(context_.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      std::fprintf(stderr, "error while running the application: %s\n",
                   error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      g_object_unref(app_);
      return 101;
    }
    if (!g_application_get_is_remote(G_APPLICATION(app_)) && g_application_get_dbus_connection(G_APPLICATION(app_)) == nullptr) {
      log::info(kShellTarget, "No session bus: running as a non-unique instance, so later starts open their own window");
    }
    g_unix_signal_add(SIGTERM, on_quit_signal, app_);
    g_unix_signal_add(SIGINT, on_quit_signal, app_);
    int status = failed_ ? 101 : g_application_run(G_APPLICATION(app_), argc, argv);
    if (failed_) std::fprintf(stderr, "%s\n", failure_.c_str());
    // The commands end first: none of them may still be at work while the window and the application go.
    runtime_.reset();
    g_object_unref(app_);
    window_.reset();
    return failed_ ? 101 : status;
  }

 private:
  static void on_startup(GApplication*, gpointer data) { static_cast<Shell*>(data)->startup(); }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    auto argv = arguments_of(command_line);
    if (self->failed_) return 101;
    if (g_application_command_line_get_is_remote(command_line)) {
      self->second_start(argv);
    } else {
      self->first_start(argv);
    }
    return 0;
  }

  static void on_shutdown(GApplication*, gpointer) { stop_main_calls(); }

  // A termination signal ends the program as closing its window does.
  static gboolean on_quit_signal(gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_CONTINUE;
  }

  // The setup step, then the window of the configuration.
  void startup() {
    // 1. The link scheme, renewed at every start. Its failure is logged once the log exists.
    std::optional<std::string> registration_error;
    auto program = startup::running_program();
    auto registered = program ? startup::register_deep_link(*program)
                              : std::expected<std::filesystem::path, std::string>(std::unexpected(program.error()));
    if (!registered) registration_error = registered.error();
    // 2. The data root.
    auto root = startup::local_data_root();
    if (!root) return fail("Failed to resolve data dir");
    data_root_ = *root;
    // 3. The daily log; a log that cannot be made leaves the program silent.
    auto logging = startup::start_file_logging(data_root_);
    if (!logging) return fail(logging.error());
    if (registration_error) log::error(kAppTarget, "Failed to register deep link: {}", *registration_error);
    // 4-6. The shared state: the model, the application handle behind its lock, the globals.
    model_ = std::make_unique<Model>(data_root_, opener_);
    app_handle_ = std::make_unique<AppHandleLock>(AppHandle{&desktop_, &opener_});
    globals_.version = context_.package.version;
    state_.manage(*model_);
    state_.manage(*app_handle_);
    state_.manage(globals_);
    runtime_ = std::make_unique<commands::Runtime>();

    window_ = std::make_unique<MainWindow>(app_, context_, MainWindowHooks{
        .on_call = [this](std::string cmd, json::Value args, std::shared_ptr<ChannelReply> reply) {
          on_call(std::move(cmd), std::move(args), std::move(reply));
        },
        .on_load_finished = [this](const std::string& url) { on_load_finished(url); },
        .on_page_changed = [this] { events_.page_changed(context_.window.label); },
        .on_closed = [this] { slot_.window = nullptr; },
    });
    slot_.window = window_.get();
  }

  void fail(std::string message) {
    failed_ = true;
    failure_ = std::move(message);
  }

  void first_start(const std::vector<std::string>& argv) {
    // The facility keeps a link given at the first start; no page is loaded yet to hear its event, so the
    // window moves there once the first page has loaded, unless a second start has brought a link since.
    if (links_.take_arguments(argv)) pending_link_ = argv[1];
    if (slot_.window != nullptr) slot_.window->present();
  }

  void second_start(const std::vector<std::string>& argv) {
    auto plan = startup::plan_second_start(links_, argv);
    // A later link wins over the first start's, which would otherwise move the window back once the
    // first page has loaded.
    if (plan.link && links_.is_link(*plan.link)) pending_link_.reset();
    if (plan.event) events_.send(context_.window.label, std::string(startup::kOpenUrlEvent), json_list(*plan.event));
    if (!plan.link) {
      log::info(kShellTarget, "Second start without a link: showing the window");
      if (slot_.window != nullptr) slot_.window->present();
      return;
    }
    move_to_link(*plan.link);
  }

  // The window moves to the remote-package route of the link and gets the input focus.
  void move_to_link(const std::string& link) {
    if (slot_.window == nullptr) {
      log::error(kAppTarget, "Failed to get main window");
      return;
    }
    const std::string current = slot_.window->url();
    auto target = startup::remote_package_url(link, current);
    if (!target && links_.is_link(link)) {
      // A link of ours that does not parse still moves the window to its page, whatever page is shown:
      // the page loader answers there with the error page and the reason.
      log::warn(kShellTarget, "Not a package link ({}): showing why", target.error().text());
      target = startup::refused_link_url(link, current);
    }
    if (!target) {
      log::warn(kShellTarget, "Not a package link ({}): showing the window", target.error().text());
      slot_.window->present();
      return;
    }
    log::info(kShellTarget, "Opening the link's page {}", *target);
    slot_.window->navigate(*target);
    slot_.window->present();
  }

  void on_load_finished(const std::string& url) {
    if (!pending_link_ || url.find("/pages/") == std::string::npos) return;
    auto link = std::move(*pending_link_);
    pending_link_.reset();
    move_to_link(link);
  }

  void on_call(std::string cmd, json::Value args, std::shared_ptr<ChannelReply> reply) {
    if (cmd == "load_page") reply->on_sent([this] { page_answered_ = std::chrono::steady_clock::now(); });
    CallRoutes routes{
        .shell = [this](const json::Value& shell_args) {
          const std::string page = slot_.window != nullptr ? slot_.window->url() : "";
          return startup::run_shell_command(context_, events_, links_, context_.window.label, page, shell_args);
        },
        .commands = [this](CommandCall&& call) { return commands::invoke_handler(std::move(call), *runtime_); },
        .state = &state_,
    };
    route_call(routes, std::move(cmd), std::move(args), std::move(reply));
  }

  startup::BuiltinContext context_;
  startup::DeepLinks links_;
  startup::ShellEvents events_;
  WindowSlot slot_;
  GtkDesktop desktop_;
  GtkApplication* app_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::filesystem::path data_root_;
  GioOpener opener_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<AppHandleLock> app_handle_;
  Globals globals_;
  StateRegistry state_;
  // Declared last, so destroyed first: it runs the spawned commands to their end while the state they
  // use still exists.
  std::unique_ptr<commands::Runtime> runtime_;
  std::optional<std::string> pending_link_;
  // When the latest page body went to the page, until the page tells that it has been painted.
  std::optional<std::chrono::steady_clock::time_point> page_answered_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace

int run(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Zeltodesk needs a graphical session: no display could be opened (set DISPLAY or WAYLAND_DISPLAY).\n");
    return 1;
  }
  auto context = startup::build_context_on_startup_thread();
  if (!context) {
    if (context.error().thread) {
      std::fprintf(stderr, "%s\n", context.error().message.c_str());
    } else {
      std::fprintf(stderr, "error while creating the built-in context: %s\n", context.error().message.c_str());
    }
    return 101;
  }
  Shell shell(std::move(*context));
  return shell.run(argc, argv);
}

}  // namespace zelto::desk::shell
