/*
 * Builds the application's single window around a WebKit view and carries traffic between its
 * pages and the shell. The constructor sets up the window, a private web context that serves the
 * app scheme through on_scheme_request, a content manager that carries the call channel and
 * injects the page script, and then loads the start URL. The static signal handlers receive `this`
 * as user data and turn page messages, load steps and closing into calls on the hooks. Outgoing
 * events and fragment reloads go through run_script, which passes every value as a script
 * argument. Once the window is destroyed, window_ and view_ are null and the public methods do
 * nothing.
 */
#include "app/shell/main_window.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <memory>
#include <optional>

#include "app/embed/embedded_files.hpp"
#include "app/embed/serve.hpp"
#include "app/shell/call_channel.hpp"
#include "app/shell/page_api.hpp"
#include "app/startup/navigation.hpp"
#include "core/log.hpp"
#include "json/reader.hpp"

namespace zelto::desk::shell {
namespace {

// Must equal the handler name the page script looks up (window.webkit.messageHandlers.zeltodesk);
// with any other name the script finds no channel and installs nothing.
constexpr const char* kChannelName = "zeltodesk";

// "scheme://host[:port]" of a URL, or empty.
std::string origin_of(const char* url) {
  if (url == nullptr) return {};
  std::string_view text(url);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto path = text.find_first_of("/?#", scheme_end + 3);
  return std::string(text.substr(0, path));
}

// Decodes the embedded PNG and returns a new reference that the caller must unref. It returns null
// when the file is missing, the loader cannot be made, or the data does not decode.
GdkPixbuf* load_window_icon(const std::string& key) {
  auto png = embed::get_file(key);
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // get_pixbuf returns a pixbuf owned by the loader, so this extra reference keeps it alive
    // after the loader is released below.
    if (icon != nullptr) g_object_ref(icon);
  } else {
    // The loader is closed on the failure path as well, so it is finished before it is released.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// Completion of every run_script call: the result value is discarded and only a failure is logged.
void script_finished(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log::warn(kShellTarget, "Page script failed: {}", error->message);
    g_error_free(error);
  }
}

}  // namespace

// context_ keeps only a reference, so the BuiltinContext passed in must outlive this window.
MainWindow::MainWindow(GtkApplication* app, const startup::BuiltinContext& context, MainWindowHooks hooks)
    : context_(context), hooks_(std::move(hooks)) {
  const auto& config = context.window;
  window_ = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window_), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window_), config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focused);
  if (GdkPixbuf* icon = load_window_icon(context.window_icon_key)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    // The window holds its own reference to the icon; this drops the one that load_window_icon
    // returned.
    g_object_unref(icon);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // A context of its own: the app origin's scheme is registered on it alone.
  web_context_ = webkit_web_context_new();
  // Every request on the app scheme in this context reaches on_scheme_request with this window as
  // data; no destroy notify is given.
  webkit_web_context_register_uri_scheme(web_context_, context.origin.scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, context.origin.scheme.c_str());
  // Treating the scheme as secure and CORS-enabled lets the app pages use it like an https origin
  // and lets the Access-Control-Allow-Origin header that on_scheme_request sends take effect.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.origin.scheme.c_str());

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kChannelName, nullptr);
  // The detailed signal name binds on_message to the "zeltodesk" handler only.
  g_signal_connect(content_, fmt::format("script-message-with-reply-received::{}", kChannelName).c_str(),
                   G_CALLBACK(on_message), this);
  const std::string allow = context.origin.text() + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* api = webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, api);
  webkit_user_script_unref(api);

  // The view must be built with this context and content manager, or neither the scheme handler
  // nor the channel would apply to it.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, config.scripts_enabled);
  webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages are plain documents: painted on the CPU they need none of the GL set-up, shader compiles and
  // compositor threads of accelerated compositing, which cost seconds of CPU where the GL is a software one.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  webkit_web_view_load_uri(view_, context.origin.url_of(config.start_url).c_str());
  if (config.visible) gtk_widget_show_all(window_);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // Nothing of the view or the window calls back into this object while it goes; the closed hook
    // is told here instead, so that no slot keeps pointing at it.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    if (hooks_.on_closed) hooks_.on_closed();
  }
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    // The content manager's reference comes from its _new call and is released only after the view
    // has been destroyed.
    g_object_unref(content_);
  }
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

// Runs when GTK destroys the window, including when the user closes it. Nulling both pointers
// turns the public methods into no-ops, and the destructor then skips destroying the window again.
void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->hooks_.on_closed) self->hooks_.on_closed();
}

std::string MainWindow::url() const {
  if (view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void MainWindow::navigate(const std::string& url) {
  if (view_ == nullptr) return;
  const std::string current = this->url();
  // Nothing loaded yet, or another document: a plain load.
  if (current.empty() || !startup::same_document(current, url)) {
    webkit_web_view_load_uri(view_, url.c_str());
    return;
  }
  // An identical URL reloads the page as it stands.
  if (current == url) {
    webkit_web_view_reload(view_);
    return;
  }
  // This is the same document with another fragment, where a plain load would only scroll. The URL
  // is handed to kReloadAtScript as an argument, never spliced into script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "url", g_variant_new_string(url.c_str()));
  run_script(kReloadAtScript, g_variant_builder_end(&args));
}

void MainWindow::present() {
  if (window_ != nullptr) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}

void MainWindow::deliver_event(const std::string& name, const std::string& payload_json,
                               const std::vector<std::uint64_t>& ids) {
  // The ids become JSON array text, for example {3, 7} gives "[3,7]" and no ids give "[]". The
  // page script parses it, as it does payload_json, which must therefore be valid JSON text.
  std::string id_list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) id_list += (i ? "," : "") + std::to_string(ids[i]);
  id_list += "]";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(id_list.c_str()));
  run_script(kDeliverEventScript, g_variant_builder_end(&args));
}

void MainWindow::run_script(const char* body, GVariant* arguments) {
  if (view_ == nullptr) {
    // builder_end returns a floating reference, so with no view to consume it the value is sunk
    // and freed here.
    g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  // The length -1 marks a NUL-terminated body. The arguments become named variables of the
  // function, so event names and payloads reach the page as data.
  webkit_web_view_call_async_javascript_function(view_, body, -1, arguments, nullptr, nullptr, nullptr,
                                                 script_finished, nullptr);
}

// TRUE means this handler has decided. FALSE, for every other decision type, leaves the decision
// to WebKit.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A missing request URI is judged as the empty string.
      if (startup::decide_navigation(uri != nullptr ? uri : "", self->context_.origin) ==
          startup::NavigationDecision::Allow) {
        webkit_policy_decision_use(decision);
      } else {
        log::warn(kShellTarget, "Refused to leave the application's pages for {}", uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has one window; pages open the web through their commands.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is downloaded through the view.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A response the view cannot display is ignored instead of being downloaded.
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only the committed and finished steps of a load reach the hooks; the rest are ignored.
  if (event == WEBKIT_LOAD_COMMITTED && self->hooks_.on_page_changed) self->hooks_.on_page_changed();
  if (event == WEBKIT_LOAD_FINISHED && self->hooks_.on_load_finished) {
    const char* uri = webkit_web_view_get_uri(view);
    self->hooks_.on_load_finished(uri != nullptr ? uri : "");
  }
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The reply is wrapped before any check so that every path below can answer it; the JSC context
  // lets ChannelReply build its answer.
  auto channel_reply = std::make_shared<ChannelReply>(reply, jsc_value_get_context(value));
  // Commands are served only while the view shows one of the application's own pages.
  if (!startup::may_serve_commands(self->url(), self->context_.origin)) {
    channel_reply->reject("Commands are served only to the application's own pages");
    return TRUE;
  }
  std::optional<json::Value> message;
  // The value is turned into compact JSON text and parsed again by the project's parser; text that
  // does not parse leaves message empty and is rejected below.
  if (char* text = jsc_value_to_json(value, 0)) {
    if (auto parsed = json::parse(text)) message = std::move(*parsed);
    g_free(text);
  }
  if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
    channel_reply->reject("A call needs a command name (cmd) and its arguments (args)");
    return TRUE;
  }
  std::string cmd = (*message)["cmd"].get<std::string>();
  // args is optional and defaults to an empty object. It is moved out of the message, which is not
  // used again.
  json::Value args = message->contains("args") ? std::move((*message)["args"]) : json::Value::object();
  if (self->hooks_.on_call) {
    // The hook takes ownership of the reply and answers it; without a hook every command is
    // refused.
    self->hooks_.on_call(std::move(cmd), std::move(args), std::move(channel_reply));
  } else {
    channel_reply->reject("Command " + cmd + " not found");
  }
  // TRUE tells WebKit the message is handled and its reply is sent through the reply object.
  return TRUE;
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The request is served for the origin of the view's current URL. When there is no view, or the
  // URL has no "://", the app origin is used instead.
  std::string origin = origin_of(view != nullptr ? webkit_web_view_get_uri(view) : nullptr);
  if (origin.empty()) origin = self->context_.origin.text();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  embed::ServedFile served = embed::serve(uri != nullptr ? uri : "", origin);

  // g_bytes_new copies the body, so the stream does not depend on `served` after this function
  // returns.
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  // The headers repeat the content type and carry the Access-Control-Allow-Origin that serve chose
  // for this origin.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", served.allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are released once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace zelto::desk::shell
