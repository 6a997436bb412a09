/*
 * Runs page calls through the application's dispatcher. The constructor builds a model on the
 * given root with a recording opener, registers the model, the app handle and the globals in a
 * state registry, and starts the runtime. handle attaches that registry to each known call and
 * hands the call to the runtime. opened_json reads back what the opener recorded.
 */
#include "bridge/real_commands.hpp"

#include "app/commands/dispatch.hpp"
#include "json/value.hpp"

namespace zelto::desk::bridge {
namespace {

const char* kind_name(zelto::testing::FakeOpener::Kind kind) {
  using Kind = zelto::testing::FakeOpener::Kind;
  switch (kind) {
    case Kind::Url: return "url";
    case Kind::File: return "file";
    case Kind::Folder: return "folder";
    case Kind::Reveal: return "reveal";
  }
  // Reached only for a kind value outside the four listed.
  return "";
}

}  // namespace

RealCommands::RealCommands(const std::filesystem::path& root, BridgeDesktop& desktop) {
  // The data root and its parents are created before the model is built on it.
  std::filesystem::create_directories(root);
  globals_.version = Version{0, 9, 3, {}, {}};
  model_ = std::make_unique<Model>(root, opener_);
  app_ = std::make_unique<AppHandleLock>(AppHandle{&desktop, &opener_});
  state_.manage(*model_);
  state_.manage(*app_);
  state_.manage(globals_);
  runtime_ = std::make_unique<Runtime>(2);
}

// Every task ends before the state that it uses goes.
RealCommands::~RealCommands() { runtime_.reset(); }

void RealCommands::handle(CommandCall call) {
  if (!commands::is_command(call.command)) {
    return call.respond(Answer{false, json::Value("Command " + call.command + " not found").dump()});
  }
  // The registry must be attached before invoking, since the handler reaches model, app handle and
  // globals through it.
  call.state = &state_;
  invoke_handler(std::move(call), *runtime_);
}

std::string RealCommands::opened_json() const {
  json::Value out = json::Value::array();
  for (const auto& c : opener_.calls()) out.push_back(json::Value{{"kind", kind_name(c.kind)}, {"target", c.target}});
  return out.dump();
}

}  // namespace zelto::desk::bridge
