#pragma once
// The bridge's real mode: every call goes to the application's own dispatcher, with a real model on
// a temporary data root, the bridge's desktop (its window is the page under test, its folder dialog
// the picker switch) and an opener that records what it was asked to open instead of opening it.
#include <filesystem>
#include <memory>
#include <string>

#include "app/commands/runtime.hpp"
#include "app/core/globals.hpp"
#include "app/desktop/call.hpp"
#include "app/model/model.hpp"
#include "bridge/bridge.hpp"
#include "desktop_fakes.hpp"

namespace zelto::desk::bridge {

class RealCommands {
 public:
  RealCommands(const std::filesystem::path& root, BridgeDesktop& desktop);
  ~RealCommands();
  // Hands the call to the dispatcher; a name it does not know is rejected as the shell rejects it.
  void handle(CommandCall call);
  // What the opener was asked to open, in order: [{"kind", "target"}].
  std::string opened_json() const;

 private:
  zelto::testing::FakeOpener opener_;
  Globals globals_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<AppHandleLock> app_;
  StateRegistry state_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace zelto::desk::bridge
