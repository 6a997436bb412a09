#pragma once
// The window "main": a GtkApplicationWindow holding one WebKitWebView with its own web context. The
// view serves the embedded files on the app origin's custom scheme, keeps to that origin, carries the
// page's call channel and receives the shell's events as data. Main loop only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/startup/config.hpp"
#include "json/value.hpp"

namespace zelto::desk::shell {

// The shell's log target.
inline constexpr const char* kShellTarget = "zelto_desk::shell";

// One message of the page's call channel, answered exactly once through `reply`.
class ChannelReply;

struct MainWindowHooks {
  // A `{cmd, args}` message from a page of the app origin.
  std::function<void(std::string cmd, json::Value args, std::shared_ptr<ChannelReply> reply)> on_call;
  // A page of the view has finished loading (its URL).
  std::function<void(const std::string& url)> on_load_finished;
  // The view has started to show a new document.
  std::function<void()> on_page_changed;
  // The window has been closed.
  std::function<void()> on_closed;
};

class MainWindow {
 public:
  MainWindow(GtkApplication* app, const startup::BuiltinContext& context, MainWindowHooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  bool open() const { return window_ != nullptr; }
  // The URL the view shows (empty when closed).
  std::string url() const;
  // Loads `url`. A URL that names the document shown (differing at most in its fragment) reloads it.
  void navigate(const std::string& url);
  // Raises the window and gives it the input focus.
  void present();
  // Calls the page's event function with the event's name and payload as data.
  void deliver_event(const std::string& name, const std::string& payload_json, const std::vector<std::uint64_t>& ids);
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  void run_script(const char* body, GVariant* arguments);

  const startup::BuiltinContext& context_;
  MainWindowHooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zelto::desk::shell
