#pragma once
// A headless run of the application's commands: the real dispatcher, runtime and model on a
// temporary data root, with fakes only for the window, the desktop's folders and dialog, and the
// opener (desktop_fakes.hpp). Calls are built from a command name and a JSON text, exactly as the
// page script sends them, and their one answer is awaited.
//
//   CommandHarness h;                            // data root, home and profile folders, empty
//   auto r = h.call("setup", R"({"directory": ")" + h.home.string() + R"("})");
//   EXPECT_TRUE(r.ok);  EXPECT_EQ(r.text, "<div class=\"js-success success\">...</div>\r");
//
// Reply::text is the answer's JSON string decoded; Reply::json the JSON text as sent. A command
// name that the dispatcher does not handle gets the shell's rejection "Command <name> not found".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/commands/runtime.hpp"
#include "app/core/globals.hpp"
#include "app/desktop/call.hpp"
#include "app/model/model.hpp"
#include "desktop_fakes.hpp"
#include "api/local_domain.hpp"
#include "paths/paths.hpp"
#include "real_network.hpp"
#include "temp_dir.hpp"

namespace zelto::testing {

struct Reply {
  bool handled = false;  // the dispatcher took the call
  bool ok = false;       // answered as a success
  std::string json;      // the answer's JSON text
  std::string text;      // the JSON string it carries, decoded
};

inline Reply reply_of(const desk::Answer& a) {
  Reply r{true, a.ok, a.json, {}};
  auto v = nlohmann::json::parse(a.json, nullptr, false);
  if (v.is_string()) r.text = v.get<std::string>();
  return r;
}

class CommandHarness {
 public:
  // A folder of an earlier harness, whose data root, home and profile a new one opens again, as a
  // program started anew on the same data would.
  struct At {
    std::filesystem::path folder;
  };

  // A domain on the real disk, or on `storage` (e.g. a FaultyStorage) when given; the fake opener,
  // or `real_opener` (e.g. the GIO opener) when given.
  explicit CommandHarness(std::shared_ptr<storage::LocalStorage> storage = nullptr,
                          desk::Opener* real_opener = nullptr)
      : CommandHarness(std::nullopt, std::move(storage), real_opener) {}
  // The same on the folders below `at.folder` (which this harness does not remove).
  explicit CommandHarness(At at, std::shared_ptr<storage::LocalStorage> storage = nullptr,
                          desk::Opener* real_opener = nullptr)
      : CommandHarness(std::optional<std::filesystem::path>(std::move(at.folder)), std::move(storage), real_opener) {}

 private:
  CommandHarness(std::optional<std::filesystem::path> folder, std::shared_ptr<storage::LocalStorage> storage,
                 desk::Opener* real_opener)
      : base(folder ? *folder : dir.path()),
        window(std::make_shared<FakeWindow>("zeltodesk://localhost/pages/installed-packages-list.html")) {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(profile);
    desktop.window = window;
    desktop.profile = profile;
    desktop.data_root = root;
    globals.version = desk::Version{1, 2, 3, {}, {}};
    desk::Opener& used = real_opener ? *real_opener : opener;
    if (storage) {
      model = std::make_unique<desk::Model>(
          api::LocalDomain(root, real_remote_options(/*wait_between_attempts=*/true, storage)), used);
    } else {
      model = std::make_unique<desk::Model>(root, used);
    }
    app = std::make_unique<desk::AppHandleLock>(desk::AppHandle{&desktop, &used});
    state.manage(*model);
    state.manage(*app);
    state.manage(globals);
  }

 public:
  ~CommandHarness() { runtime.reset(); }  // every task ends before the state it uses goes

  // Starts the call and returns at once; its answer arrives in the inbox. False when the
  // dispatcher did not take it.
  bool start(std::string command, std::string_view args, Inbox& inbox) {
    desk::CommandCall call;
    call.command = std::move(command);
    auto parsed = zelto::json::Value::parse(args, nullptr, false);
    if (parsed.is_discarded()) {
      call.args = std::string(args);
    } else {
      call.args = std::move(parsed);
    }
    call.state = &state;
    call.responder = inbox.responder();
    return desk::invoke_handler(std::move(call), *runtime);
  }

  // Runs the call to its answer.
  Reply call(const std::string& command, std::string_view args) {
    Inbox inbox;
    if (!start(command, args, inbox)) return Reply{false, false, {}, "Command " + command + " not found"};
    auto answer = inbox.wait();
    EXPECT_TRUE(answer.has_value()) << command << " was not answered";
    return answer ? reply_of(*answer) : Reply{};
  }

  std::filesystem::path lineage_file() const { return paths::lineage_file(root); }
  std::string data_json() const { return read_text(lineage_file()); }

  TempDir dir{"zelto-desk-"};
  std::filesystem::path base;  // dir, or the folder the harness was opened at
  std::filesystem::path root = base / "data";
  std::filesystem::path home = base / "home";
  std::filesystem::path profile = base / "profile";
  FakeOpener opener;
  FakeDesktop desktop;
  std::shared_ptr<FakeWindow> window;
  desk::Globals globals;
  std::unique_ptr<desk::Model> model;
  std::unique_ptr<desk::AppHandleLock> app;
  desk::StateRegistry state;
  std::unique_ptr<desk::Runtime> runtime = std::make_unique<desk::Runtime>(2);
};

// The text of a success or error fragment, as the renderers write it.
inline std::string success_fragment(std::string_view escaped) {
  return "<div class=\"js-success success\">" + std::string(escaped) + "</div>\r";
}
inline std::string error_fragment(std::string_view escaped) {
  return "<div class=\"error\">" + std::string(escaped) + "</div>\r";
}

}  // namespace zelto::testing
