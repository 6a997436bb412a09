// The window's web view in this process, driven through its own page: the embedded files served on the
// app origin, the call channel's answers and rejections, the shell's reserved commands, events passed as
// data, the navigation policy, and a move within the shown document really reloading it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/embed/serve.hpp"
#include "app/pages/commit.hpp"
#include "app/shell/call_channel.hpp"
#include "app/shell/gtk_desktop.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/main_window.hpp"
#include "app/startup/config.hpp"
#include "app/startup/deep_link.hpp"
#include "app/startup/shell_commands.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"
#include "log_capture.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"
#include "main_context.hpp"

namespace zelto::desk::shell {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  return test::turn_until(done, timeout);
}

void spin_for(std::chrono::milliseconds period) {
  spin_until([] { return false; }, period);
}

// The result of an async function body run in the page: its JSON, or the rejection's message.
struct JsResult {
  bool ok = false;
  std::string text;
};

JsResult run_js(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    JsResult result;
  };
  // Shared with the callback, which may come after a timed-out wait.
  auto* state = new std::shared_ptr<State>(std::make_shared<State>());
  auto mine = *state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
        auto& s = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value != nullptr) {
          char* json = jsc_value_to_json(value, 0);
          s.result = {true, json != nullptr ? json : "undefined"};
          g_free(json);
          g_object_unref(value);
        } else {
          s.result = {false, error != nullptr ? error->message : "?"};
          g_clear_error(&error);
        }
        s.done = true;
      },
      state);
  EXPECT_TRUE(spin_until([&] { return mine->done; })) << body;
  return mine->result;
}

// Member order does not matter to the commands, which read arguments by key.
nlohmann::json parse(const std::string& text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << text;
  return v;
}

class ShellWindow : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    home_ = new testing::TempDir("zelto-window-");
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_->path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // This thread is the main loop's, as in the program.
    g_main_context_acquire(g_main_context_default());
    app_ = gtk_application_new("com.oxbrindle.zelto-desk.window-test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
    auto context = startup::generated_context();
    ASSERT_TRUE(context);
    context_ = new startup::BuiltinContext(std::move(*context));
  }
  static void TearDownTestSuite() {
    g_object_unref(app_);
    delete context_;
    delete home_;
  }

 protected:
  void SetUp() override {
    events_ = std::make_unique<startup::ShellEvents>(
        [this](std::string_view, const std::string& event, const std::string& payload,
               const std::vector<std::uint64_t>& ids) { window_->deliver_event(event, payload, ids); });
    events_->add_window("main");
    window_ = std::make_unique<MainWindow>(app_, *context_, MainWindowHooks{
        .on_call = [this](std::string cmd, json::Value args, std::shared_ptr<ChannelReply> reply) {
          CallRoutes routes{
              .shell = [this](const json::Value& a) {
                return startup::run_shell_command(*context_, *events_, links_, "main", window_->url(), a);
              },
              .commands = [this](CommandCall&& call) { return handle(std::move(call)); },
              .state = &state_,
          };
          route_call(routes, std::move(cmd), std::move(args), std::move(reply));
        },
        .on_load_finished = [this](const std::string& url) { loads_.push_back(url); },
        .on_page_changed = [this] { events_->page_changed("main"); },
        .on_closed = {},
    });
    // The start file moves on to the list page at once; a test begun before that move has finished would
    // see its fetches and calls cut off by it, so the list page's own load is waited for.
    ASSERT_TRUE(spin_until([&] {
      return !loads_.empty() && loads_.back().ends_with("/pages/installed-packages-list.html");
    })) << "the start page never reached the list page: " << (loads_.empty() ? "no load" : loads_.back());
    ASSERT_TRUE(spin_until([&] { return run_js(view(), "return typeof window.__zeltodeskShell;").text == "\"object\""; }));
  }

  void TearDown() override {
    window_.reset();
    spin_for(100ms);
  }

  // The commands of this test: echo answers its arguments from a worker thread, fail rejects with its
  // `text`, drop releases the call unanswered; every other name is unknown.
  bool handle(CommandCall&& call) {
    calls_.push_back(call.command);
    if (call.command == "echo") {
      std::thread([call = std::move(call)]() mutable {
        std::string json = std::holds_alternative<json::Value>(call.args)
                               ? *json::to_compact(std::get<json::Value>(call.args))
                               : "{\"raw\":" + *json::to_compact(json::Value(std::get<std::string>(call.args))) + "}";
        call.respond({true, json});
      }).detach();
      return true;
    }
    if (call.command == "fail") {
      call.respond(failure_answer(std::get<json::Value>(call.args).value("text", "")));
      return true;
    }
    if (call.command == "drop") return true;
    if (call.command == "load_page" && page_) {
      std::string html;
      json::append_string(html, *page_);
      call.respond({true, html});
      return true;
    }
    return false;
  }

  WebKitWebView* view() const { return window_->view(); }

  static testing::TempDir* home_;
  static GtkApplication* app_;
  static startup::BuiltinContext* context_;
  startup::DeepLinks links_{{"zelto+s3"}};
  StateRegistry state_;
  std::unique_ptr<startup::ShellEvents> events_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> loads_;
  std::vector<std::string> calls_;
  std::optional<std::string> page_;  // what load_page answers; unset: the command is unknown
};

testing::TempDir* ShellWindow::home_ = nullptr;
GtkApplication* ShellWindow::app_ = nullptr;
startup::BuiltinContext* ShellWindow::context_ = nullptr;

TEST_F(ShellWindow, ServesTheEmbeddedFilesOnTheAppOrigin) {
  EXPECT_TRUE(window_->url().starts_with("zeltodesk://localhost/")) << window_->url();
  for (const char* path : {"/index.html", "/pages/setup", "/assets/css/styles.css", "/dist/main.js", "/no/such/file"}) {
    const auto expected = embed::serve(std::string("zeltodesk://localhost") + path, "zeltodesk://localhost");
    auto got = run_js(view(), std::string("const r = await fetch('") + path +
                                  "'); const b = await r.arrayBuffer();"
                                  "return [r.status, r.headers.get('content-type'),"
                                  " r.headers.get('access-control-allow-origin'), b.byteLength];");
    ASSERT_TRUE(got.ok) << path << ": " << got.text;
    auto v = parse(got.text);
    EXPECT_EQ(v[0], expected.status) << path;
    EXPECT_EQ(v[1], expected.content_type) << path;
    EXPECT_EQ(v[2], "zeltodesk://localhost") << path;
    EXPECT_EQ(v[3], expected.body.size()) << path;
  }
}

TEST_F(ShellWindow, CallsResolveWithTheAnswerOrRejectWithTheText) {
  calls_.clear();  // the page's own load_page
  const std::string call = "const h = window.webkit.messageHandlers.zeltodesk;";
  auto echo = run_js(view(), call + "return await h.postMessage({cmd: 'echo', args: {a: 1, s: '&\"<x>', l: [true, null]}});");
  ASSERT_TRUE(echo.ok) << echo.text;
  EXPECT_EQ(parse(echo.text), parse(R"({"a":1,"s":"&\"<x>","l":[true,null]})"));

  auto raw = run_js(view(), call + "return await h.postMessage({cmd: 'echo', args: 'not an object'});");
  EXPECT_EQ(parse(raw.text), parse(R"({"raw":"not an object"})"));

  auto rejection = [&](const std::string& message) {
    auto r = run_js(view(), call + "try { await h.postMessage(" + message +
                                "); return 'resolved'; } catch (e) { return ['rejected', String(e && e.message !== undefined ? e.message : e)]; }");
    EXPECT_TRUE(r.ok) << r.text;
    auto v = parse(r.text);
    return v.is_array() && v[0] == "rejected" ? v[1].get<std::string>() : "resolved: " + r.text;
  };
  EXPECT_EQ(rejection("{cmd: 'fail', args: {text: 'Failed to push package: no'}}"), "Failed to push package: no");
  EXPECT_EQ(rejection("{cmd: 'package_install', args: {}}"), "Command package_install not found");
  EXPECT_EQ(rejection("{cmd: 'drop', args: {}}"), "Command drop ended without an answer");
  EXPECT_EQ(rejection("{args: {}}"), "A call needs a command name (cmd) and its arguments (args)");
  EXPECT_EQ(rejection("'just text'"), "A call needs a command name (cmd) and its arguments (args)");
  EXPECT_EQ(calls_, (std::vector<std::string>{"echo", "echo", "fail", "package_install", "drop"}));
}

TEST_F(ShellWindow, ShellCommandsUnderTheReservedName) {
  // A listener of a named event hears what the page emits; unlistening ends that.
  auto heard = run_js(view(),
                      "const got = [];"
                      "const stop = await window.__zeltodeskShell.listen('ping', (e) => got.push(e.payload));"
                      "await window.__zeltodeskShell.emit('ping', {n: 1});"
                      "await window.__zeltodeskShell.emitTo('main', 'ping', 'two');"
                      "await new Promise((r) => setTimeout(r, 300));"
                      "await stop();"
                      "await window.__zeltodeskShell.emit('ping', 3);"
                      "await new Promise((r) => setTimeout(r, 300));"
                      "return got;");
  ASSERT_TRUE(heard.ok) << heard.text;
  EXPECT_EQ(parse(heard.text), parse(R"([{"n":1},"two"])"));

  // The deep-link facility's event reaches a subscription to it, with the list of URLs. (A URL of another
  // scheme, so that the page script itself does not move to it.)
  ASSERT_TRUE(run_js(view(), "window.__links = []; window.__stopLinks = await window.__zeltodeskShell.listen("
                             "'open-url', (e) => window.__links.push(e.payload)); return 1;").ok);
  events_->send("main", "open-url", R"(["s3://b/k"])");
  ASSERT_TRUE(spin_until([&] { return run_js(view(), "return window.__links.length;").text == "1"; }));
  EXPECT_EQ(parse(run_js(view(), "return window.__links;").text), parse(R"([["s3://b/k"]])"));
  ASSERT_TRUE(run_js(view(), "await window.__stopLinks(); return 1;").ok);
  EXPECT_TRUE(events_->listeners("main", "open-url").empty());

  auto current = run_js(view(), "return await window.__zeltodeskShell.getCurrentDeepLink();");
  EXPECT_EQ(current.text, "null");
  links_.take_arguments({"/p", "zelto+s3://b#package=a/b"});
  current = run_js(view(), "return await window.__zeltodeskShell.getCurrentDeepLink();");
  EXPECT_EQ(parse(current.text), parse(R"(["zelto+s3://b#package=a/b"])"));

  // Every other shell command is refused, the deep link's registration among them.
  auto refused = run_js(view(),
                        "const h = window.webkit.messageHandlers.zeltodesk; const out = [];"
                        "for (const command of ['window.close', 'deep_link.register', 'event.emit_to']) {"
                        "  try { await h.postMessage({cmd: '__shell', args: {command, event: 'x', target: 'other'}});"
                        "        out.push('resolved'); } catch (e) { out.push(e.message); } }"
                        "return out;");
  EXPECT_EQ(parse(refused.text),
            parse(R"(["shell command window.close not allowed", "shell command deep_link.register not allowed", "no window other"])"));
}

TEST_F(ShellWindow, EventsReachThePageAsData) {
  ASSERT_TRUE(run_js(view(), "window.__got = []; window.__zeltodeskEvent = (n, p) => window.__got.push([n, p]); return 1;").ok);
  const std::string nasty = "zelto+s3://b#package=a/b&path=\\\"]);window.__pwned=1;//</script>'";
  std::string payload;
  json::append_string(payload, nasty);
  window_->deliver_event("open-url", "[" + payload + "]", {});
  ASSERT_TRUE(spin_until([&] { return run_js(view(), "return window.__got.length;").text == "1"; }));
  auto got = parse(run_js(view(), "return [window.__got, typeof window.__pwned];").text);
  EXPECT_EQ(got[0][0][0], "open-url");
  EXPECT_EQ(got[0][0][1][0], nasty);
  EXPECT_EQ(got[1], "undefined");
}

TEST_F(ShellWindow, AnEmitIsHeardWithTheURLOfThePageThatSentIt) {
  struct Heard {
    std::string sender, window;
  };
  std::vector<Heard> heard;
  events_->on_emit("page-is-ready", [&](std::string_view, std::string_view sender, const std::string&) {
    heard.push_back({std::string(sender), window_->url()});
  });
  const std::string shown = window_->url();
  const std::string next = "zeltodesk://localhost/pages/setup.html";
  ASSERT_NE(shown, next);
  // The shown page says it is ready once the window has been told to move on (told by an event sent after
  // the move, which the shown page still receives): it is that page that is ready, not the next one.
  // The page's own emit, sent at once: the painted-page road waits for a frame, which a page being
  // left may never get.
  ASSERT_TRUE(run_js(view(), "window.__zeltodeskEvent = (name) => { if (name === 'go') "
                             "window.__zeltodeskShell.emit('page-is-ready', null).catch(() => {}); }; return 1;").ok);
  const std::size_t loads = loads_.size();
  window_->navigate(next);
  window_->deliver_event("go", "null", {});
  ASSERT_TRUE(spin_until([&] { return !heard.empty(); })) << "the page's emit was never heard";
  EXPECT_EQ(heard[0].window, next) << "the emit arrived only once the window had moved on";
  EXPECT_EQ(heard[0].sender, shown);

  // A sender that names no page of the app origin is not taken at its word.
  ASSERT_TRUE(spin_until([&] { return loads_.size() > loads; })) << "the window never moved on";
  heard.clear();
  ASSERT_TRUE(run_js(view(), "await window.webkit.messageHandlers.zeltodesk.postMessage({cmd: '__shell', args: "
                             "{command: 'event.emit', event: 'page-is-ready', sender: 'https://example.com/'}}); return 1;")
                  .ok);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].sender, window_->url());
}

TEST_F(ShellWindow, TheViewStaysOnTheAppOrigin) {
  testing::LogCapture log;
  const std::string before = window_->url();
  for (const char* target : {"file:///etc/hostname", "https://example.com/", "about:blank"}) {
    ASSERT_TRUE(run_js(view(), std::string("window.location.href = '") + target + "'; return 1;").ok);
    spin_for(300ms);
    EXPECT_EQ(window_->url(), before) << target;
  }
  // No second window either.
  auto opened = run_js(view(), "return window.open('zeltodesk://localhost/index.html') === null;");
  EXPECT_EQ(opened.text, "true");
  EXPECT_EQ(gtk_application_get_windows(app_) != nullptr ? g_list_length(gtk_application_get_windows(app_)) : 0u, 1u);
  EXPECT_TRUE(log.contains(log::Level::Warn, "zelto_desk::shell",
                           "Refused to leave the application's pages for https://example.com/"));
}

TEST_F(ShellWindow, AMoveWithinTheShownDocumentReloadsIt) {
  const std::string base = window_->url().substr(0, window_->url().find('#'));
  for (const std::string& target : {base + "#uri=first", base + "#uri=second", base + "#uri=second"}) {
    ASSERT_TRUE(run_js(view(), "window.__marker = 42; return 1;").ok);
    const std::size_t loads = loads_.size();
    window_->navigate(target);
    ASSERT_TRUE(spin_until([&] { return loads_.size() > loads; })) << target;
    ASSERT_TRUE(spin_until([&] { return run_js(view(), "return typeof window.__zeltodeskShell;").text == "\"object\""; }));
    EXPECT_EQ(window_->url(), target);
    EXPECT_EQ(run_js(view(), "return typeof window.__marker;").text, "\"undefined\"") << target;
  }
}

// Blocks, in this view, every load whose URL matches `pattern`: a content rule of WebKit's own, so the
// page meets a failed load as it would meet a file missing from the embedded set.
void block_loads(WebKitWebView* view, const std::filesystem::path& store_dir, const std::string& pattern) {
  struct State {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
  };
  State state;
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  const std::string rules = R"([{"trigger":{"url-filter":")" + pattern + R"("},"action":{"type":"block"}}])";
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store, "blocked", source, nullptr,
      [](GObject* from, GAsyncResult* res, gpointer data) {
        auto& s = *static_cast<State*>(data);
        GError* error = nullptr;
        s.filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(from), res, &error);
        if (error != nullptr) s.error = error->message;
        g_clear_error(&error);
        s.done = true;
      },
      &state);
  ASSERT_TRUE(spin_until([&] { return state.done; })) << "the content rule was never compiled";
  g_bytes_unref(source);
  g_object_unref(store);
  ASSERT_NE(state.filter, nullptr) << state.error;
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), state.filter);
  webkit_user_content_filter_unref(state.filter);
}

// The commit page as the page loader renders it, in the window: the page script imports the metadata
// editor's own module from the embedded files on the app's scheme and mounts it in place of the raw
// field; when that module cannot be loaded, the page says so and the raw field stays, holding the metadata.
TEST_F(ShellWindow, TheCommitPageMountsTheMetadataEditorFromTheEmbeddedFiles) {
  struct Case {
    const char* name;
    bool blocked;
  };
  for (const Case& c : {Case{"loaded", false}, Case{"blocked", true}}) {
    SCOPED_TRACE(c.name);
    pages::commit::CommitPageData data;
    data.uri.bucket = "bucket";
    data.uri.namespace_ = Namespace{"team", "data"};
    data.uri.revision = uri::Revision::hash(std::string(64, 'a'));
    data.message = {"seed", std::nullopt};
    data.user_meta = {R"({"owner":"window"})", std::nullopt};
    auto catalog = uri::Url::parse("https://catalog.example/b/bucket/packages/team/data");
    ASSERT_TRUE(catalog);
    data.catalog_url = *catalog;
    auto html = pages::CommitPage::render(std::move(data));
    ASSERT_TRUE(html) << html.error().text();
    page_ = *html;
    testing::TempDir rules("zelto-rules-");
    if (c.blocked) {
      ASSERT_NO_FATAL_FAILURE(block_loads(view(), rules.path(), R"(/dist/json_editor\\.js)"));
    }

    const std::size_t loads = loads_.size();
    window_->navigate(std::string("zeltodesk://localhost/pages/commit.html#namespace=team/data&case=") + c.name);
    ASSERT_TRUE(spin_until([&] { return loads_.size() > loads; })) << "the window never moved to the commit page";
    const char* settled = c.blocked ? "return document.getElementById('notify')?.textContent.length > 0;"
                                    : "return document.querySelector('.js-metadata .jse-main') !== null;";
    ASSERT_TRUE(spin_until([&] { return run_js(view(), settled).text == "true"; }))
        << "the page never settled: " << run_js(view(), "return document.getElementById('notify')?.textContent ?? null;").text;
    auto shown = parse(run_js(view(), "const t = document.getElementById('metadata');"
                                      "return [t.value, getComputedStyle(t.parentElement).display,"
                                      " document.getElementById('notify').textContent,"
                                      " document.querySelector('.js-metadata')?.textContent.includes('owner') ?? false,"
                                      " document.querySelector('.js-metadata .jse-main') !== null];")
                           .text);
    EXPECT_EQ(shown[0], R"({"owner":"window"})");
    if (c.blocked) {
      EXPECT_NE(shown[1], "none");  // the raw field stays, to be typed in
      EXPECT_TRUE(shown[2].get<std::string>().starts_with(
          "The metadata editor could not be loaded; the metadata can still be typed as JSON text."))
          << shown[2];
      EXPECT_EQ(shown[4], false);
    } else {
      EXPECT_EQ(shown[1], "none");  // the raw field gives way to the editor
      EXPECT_EQ(shown[2], "");      // and nothing went wrong
      EXPECT_EQ(shown[3], true);    // the editor shows the metadata
    }
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), "load_page"), calls_.end());
  }
}

// A window that goes, closed by the user or destroyed by its owner, tells its closed hook once, so a
// slot pointing at it is cleared.
TEST_F(ShellWindow, AWindowThatGoesClearsItsSlot) {
  for (const bool user_closes : {false, true}) {
    WindowSlot slot;
    int closed = 0;
    auto window = std::make_unique<MainWindow>(app_, *context_, MainWindowHooks{
        .on_call = {}, .on_load_finished = {}, .on_page_changed = {},
        .on_closed = [&] { slot.window = nullptr; ++closed; },
    });
    slot.window = window.get();
    if (user_closes) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    window.reset();
    EXPECT_EQ(slot.window, nullptr) << (user_closes ? "closed by the user" : "destroyed by its owner");
    EXPECT_EQ(closed, 1);
    spin_for(100ms);
  }
}

// The folder dialog that GTK shows for the window (the portal-less fallback of GtkFileChooserNative).
GtkWindow* folder_dialog() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// What the chooser would hand back, were it answered now.
std::filesystem::path chooser_filename(GtkWindow* dialog) {
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  std::filesystem::path path = name != nullptr ? name : "";
  g_free(name);
  return path;
}

TEST_F(ShellWindow, DesktopBindingsServeAWorkerWhileTheMainLoopRuns) {
  WindowSlot slot{window_.get()};
  GtkDesktop desktop(slot);
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "picked");
  struct Outcome {
    std::atomic<bool> done{false};
    std::string url;
    bool other_window = true;
    std::optional<std::filesystem::path> chosen;
  };

  auto pick = [&](gint response) {
    Outcome out;
    std::thread worker([&] {
      out.other_window = desktop.find_window("other") != nullptr;
      auto w = desktop.find_window("main");
      if (w) {
        out.url = w->url().value_or("");
        out.chosen = desktop.choose_folder(*w, dir.path());
      }
      out.done = true;
    });
    GtkWindow* dialog = nullptr;
    EXPECT_TRUE(spin_until([&] { return (dialog = folder_dialog()) != nullptr || out.done; }));
    if (dialog != nullptr) {
      EXPECT_TRUE(gtk_window_get_modal(dialog));
      EXPECT_EQ(gtk_window_get_transient_for(dialog), window_->gtk_window());
      EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      if (response == GTK_RESPONSE_ACCEPT) {
        // The chooser takes a folder it is moved to only once it has read it, later on the main loop: the
        // answer is given once it would hand that folder back.
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (dir / "picked").c_str());
        EXPECT_TRUE(spin_until([&] { return chooser_filename(dialog) == dir / "picked"; }))
            << "the chooser still names " << chooser_filename(dialog);
      }
      gtk_dialog_response(GTK_DIALOG(dialog), response);
    }
    EXPECT_TRUE(spin_until([&] { return out.done.load(); }));
    worker.join();
    EXPECT_FALSE(out.other_window);
    EXPECT_EQ(out.url, window_->url());
    return out.chosen;
  };
  EXPECT_EQ(pick(GTK_RESPONSE_ACCEPT), dir / "picked");
  EXPECT_EQ(pick(GTK_RESPONSE_CANCEL), std::nullopt);

  // A move asked for by a worker.
  const std::string target = "zeltodesk://localhost/pages/setup.html";
  std::atomic<bool> moved{false};
  std::thread worker([&] {
    auto w = desktop.find_window("main");
    moved = w && w->navigate(target).has_value();
  });
  EXPECT_TRUE(spin_until([&] { return moved.load() && window_->url() == target; }));
  worker.join();

  // Once the window is gone the bindings say so instead of waiting.
  slot.window = nullptr;
  std::thread gone([&] { EXPECT_EQ(desktop.find_window("main"), nullptr); });
  spin_until([&] { return false; }, 200ms);
  gone.join();
}

}  // namespace
}  // namespace zelto::desk::shell
