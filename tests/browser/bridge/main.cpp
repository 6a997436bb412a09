// zelto-browser-bridge: the embedded frontend and the page's command calls on a loopback HTTP port, for
// the browser tests. Prints "listening <port>" once it accepts connections; ends when its standard input
// closes (the test runner that started it has gone) or it is killed.
//
// Switches:
//   --pages <dir>   the stand-in's fixture pages
//   --home <dir>    the profile folder (and, without --real, the place of the local data root)
//   --real <dir>    real mode: calls go to the application's dispatcher with a model on this data
//                   root (a scripted answer still wins for its one call)
//   --catalog       starts the catalog test server and makes it the default catalog host; prints
//                   "catalog <host>" before "listening"
//
// Routes (all but the first are test-only):
//   GET  <any other path>      the embedded file, through the program's own serving function
//   POST /__bridge/call        {"cmd", "args"} -> {"ok": true, "value"} or {"ok": false, "error"}
//   GET  /__bridge/events      the page's event stream (text/event-stream)
//   POST /__bridge/event       {"name", "payload"}: pushes one event to the page
//   POST /__bridge/hold        holds the next call open until /__bridge/release
//   POST /__bridge/picker      {"answer": "<path>"} or {"refuse": true}: the next folder dialog's outcome
//   POST /__bridge/script      {"cmd", "answer" | "reject" | "page", "navigate"?}: the stand-in's next answer
//   POST /__bridge/reset       forgets calls, holds, scripted answers and dialog outcomes
//   GET  /__bridge/calls       the calls received, in order; /__bridge/state: hold and subscribers
//   GET  /__bridge/keys        every key of the embedded table
//   GET  /__bridge/opened      real mode: what the opener was asked to open, in order
#include <httplib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/embed/embedded_files.hpp"
#include "app/embed/serve.hpp"
#include "app/pages/catalog_host.hpp"
#include "bridge/bridge.hpp"
#include "bridge/fake_commands.hpp"
#include "bridge/real_commands.hpp"
#include "catalog_fixture.hpp"
#include "json/value.hpp"

namespace bridge = zelto::desk::bridge;
namespace desk = zelto::desk;
using zelto::json::Value;

namespace {

// Hands the one answer of a call back to the HTTP request that carried it.
class PromiseResponder final : public desk::Responder {
 public:
  explicit PromiseResponder(std::promise<desk::Answer>& promise) : promise_(promise) {}
  void respond(desk::Answer answer) override { promise_.set_value(std::move(answer)); }

 private:
  std::promise<desk::Answer>& promise_;
};

// A body sent as it is. The server would otherwise compress a text body for a browser that accepts brotli,
// at brotli's slowest level and anew for each request: about two seconds of CPU for the editor's module,
// many times that on a loaded machine. The program's own scheme hands the view its files uncompressed.
void send_as_is(httplib::Response& res, std::string body, const std::string& content_type) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  // A sized provider is the server's one way to send a text body that it leaves uncompressed.
  res.set_content_provider(shared->size(), content_type,
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void reply_json(httplib::Response& res, std::string body) { send_as_is(res, std::move(body), "application/json"); }

Value parse_body(const httplib::Request& req) { return Value::parse(req.body, nullptr, false); }

std::optional<std::string> text_member(const Value& v, const char* key) {
  if (v.is_object() && v.contains(key) && v[key].is_string()) return v[key].get<std::string>();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path pages, home = std::filesystem::temp_directory_path();
  std::optional<std::filesystem::path> real_root;
  bool with_catalog = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--catalog") with_catalog = true;
    else if (i + 1 >= argc) break;
    else if (flag == "--pages") pages = argv[++i];
    else if (flag == "--home") home = argv[++i];
    else if (flag == "--real") real_root = argv[++i];
  }

  // Before any thread: the server's CA and the proxy settings are process-wide.
  std::unique_ptr<zelto::testing::CatalogServer> catalog;
  if (with_catalog) {
    zelto::testing::CatalogServerOptions options;
    options.host_names = false;
    catalog = std::make_unique<zelto::testing::CatalogServer>(options);
    desk::pages::set_default_catalog_host_text(catalog->host().to_string());
  }

  bridge::EventQueue events;
  auto window = std::make_shared<bridge::BridgeWindow>(events);
  bridge::BridgeDesktop desktop(window, home, real_root);
  bridge::CallGate gate;
  bridge::FakeCommands fake(pages, desktop);
  std::unique_ptr<bridge::RealCommands> real;
  if (real_root) real = std::make_unique<bridge::RealCommands>(*real_root, desktop);
  bridge::CommandHandler handler = [&](desk::CommandCall call) {
    if (!real) return fake.handle(std::move(call));
    if (!fake.handle_scripted(call)) real->handle(std::move(call));
  };

  httplib::Server server;
  // Held calls and the page's event stream each keep a worker busy.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind a loopback port\n");
    return 1;
  }
  const std::string self_origin = "http://127.0.0.1:" + std::to_string(port);

  server.Post("/__bridge/call", [&](const httplib::Request& req, httplib::Response& res) {
    Value body = parse_body(req);
    std::string cmd = text_member(body, "cmd").value_or("");
    Value args = body.is_object() && body.contains("args") ? body["args"] : Value::object();
    if (req.has_header("X-Zeltodesk-Page")) window->set_url(req.get_header_value("X-Zeltodesk-Page"));
    gate.record(cmd, args.dump());
    gate.pass();
    std::promise<desk::Answer> promise;
    auto answered = promise.get_future();
    desk::CommandCall call;
    call.command = cmd;
    call.args = std::move(args);
    call.responder = std::make_unique<PromiseResponder>(promise);
    handler(std::move(call));
    desk::Answer answer = answered.get();
    reply_json(res, std::string(answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + answer.json + "}");
  });

  server.Get("/__bridge/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto next = std::make_shared<std::uint64_t>(events.end());
    events.subscribe(1);
    res.set_chunked_content_provider(
        "text/event-stream",
        [&events, next](std::size_t, httplib::DataSink& sink) {
          if (!sink.is_writable()) return false;
          if (auto event = events.wait(*next, 250)) {
            ++*next;
            std::string chunk = "data: " + *event + "\n\n";
            return sink.write(chunk.data(), chunk.size());
          }
          // A comment line keeps the stream alive and finds a page that has gone.
          return sink.write(":\n", 2);
        },
        [&events](bool) { events.subscribe(-1); });
  });

  server.Post("/__bridge/event", [&](const httplib::Request& req, httplib::Response& res) {
    Value body = parse_body(req);
    if (!body.is_object() || !text_member(body, "name")) {
      res.status = 400;
      return;
    }
    events.push(Value{{"name", body["name"]}, {"payload", body.value("payload", Value())}}.dump());
    reply_json(res, R"({"ok":true})");
  });

  server.Post("/__bridge/hold", [&](const httplib::Request&, httplib::Response& res) {
    gate.hold_next();
    reply_json(res, R"({"ok":true})");
  });
  server.Post("/__bridge/release", [&](const httplib::Request&, httplib::Response& res) {
    gate.release();
    reply_json(res, R"({"ok":true})");
  });

  server.Post("/__bridge/picker", [&](const httplib::Request& req, httplib::Response& res) {
    Value body = parse_body(req);
    desktop.queue_folder_answer(text_member(body, "answer"));
    reply_json(res, R"({"ok":true})");
  });

  server.Post("/__bridge/script", [&](const httplib::Request& req, httplib::Response& res) {
    Value body = parse_body(req);
    auto cmd = text_member(body, "cmd");
    if (!cmd) {
      res.status = 400;
      return;
    }
    fake.script(*cmd, bridge::ScriptedAnswer{text_member(body, "answer"), text_member(body, "reject"),
                                             text_member(body, "page"), text_member(body, "navigate")});
    reply_json(res, R"({"ok":true})");
  });

  server.Post("/__bridge/reset", [&](const httplib::Request&, httplib::Response& res) {
    gate.release();
    gate.clear();
    fake.clear();
    desktop.clear();
    reply_json(res, R"({"ok":true})");
  });

  server.Get("/__bridge/calls", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, gate.log_json());
  });
  server.Get("/__bridge/state", [&](const httplib::Request&, httplib::Response& res) {
    Value moves = window->moves();
    reply_json(res, Value{{"holding", gate.holding()}, {"subscribers", events.subscribers()}, {"moves", moves}}.dump());
  });
  server.Get("/__bridge/keys", [&](const httplib::Request&, httplib::Response& res) {
    Value keys = Value::array();
    for (const auto& f : zelto::desk::embed::embedded_files()) keys.push_back(std::string(f.key));
    reply_json(res, keys.dump());
  });

  server.Get("/__bridge/opened", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, real ? real->opened_json() : "[]");
  });

  // Everything else is a file of the frontend, served exactly as the program serves it.
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.has_header("Origin") ? req.get_header_value("Origin") : self_origin;
    auto served = zelto::desk::embed::serve(self_origin + req.target, origin);
    res.status = served.status;
    res.set_header("Access-Control-Allow-Origin", served.allow_origin);
    res.set_header("Cache-Control", "no-store");
    send_as_is(res, std::move(served.body), served.content_type);
  });

  std::signal(SIGPIPE, SIG_IGN);
  if (catalog) std::printf("catalog %s\n", catalog->host().to_string().c_str());
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  // The runner closes our standard input when it ends, whatever way it ends.
  std::thread watch_stdin([&server] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    server.stop();
  });
  watch_stdin.detach();
  server.listen_after_bind();
  return 0;
}
