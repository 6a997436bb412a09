// The floor of the shell benchmark: a bare WebKitGTK window of the program's size that loads one
// static page from the program's own custom scheme, and nothing else (no application, no session
// bus name, no embedded table, no page script). When the page has been painted it prints one line
// "painted <microseconds since the epoch>" and stays open until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html>
<head><meta charset="UTF-8" /><title>Bare page</title></head>
<body>
<h1>Bare page</h1>
<p>One static page from the custom scheme.</p>
<script>
requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.bare.postMessage("painted"), 0));
</script>
</body>
</html>
)HTML";

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

void on_painted(WebKitUserContentManager*, JSCValue*, gpointer) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("painted %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "zeltodesk", on_request, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_painted), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "zeltodesk://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
