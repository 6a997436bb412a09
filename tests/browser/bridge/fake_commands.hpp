#pragma once
// The stand-in command handler of the bridge, for tests that need exact control of an answer: it answers each call as the test scripted it (an answer, a rejection, a window move first), else by
// the command's kind: `load_page` with the fixture page named by the location's page file, the folder
// picker through the desktop's dialog, every other page-script command with a success fragment.
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"

namespace zelto::desk::bridge {

struct ScriptedAnswer {
  std::optional<std::string> answer;    // resolves the call with this text
  std::optional<std::string> reject;    // rejects the call with this text
  std::optional<std::string> page;      // resolves with this fixture page's HTML
  std::optional<std::string> navigate;  // moves the window before answering (as `login` does)
};

class FakeCommands {
 public:
  FakeCommands(std::filesystem::path pages, BridgeDesktop& desktop) : pages_(std::move(pages)), desktop_(desktop) {}
  void handle(CommandCall call);
  // Answers the call as scripted when an answer for its command is queued; false (the call
  // untouched) otherwise.
  bool handle_scripted(CommandCall& call);
  void script(const std::string& cmd, ScriptedAnswer answer);
  void clear();

 private:
  std::optional<ScriptedAnswer> next_scripted(const std::string& cmd);
  Answer load_page(const CommandCall& call, const std::optional<std::string>& page);
  Answer pick_folder();

  std::filesystem::path pages_;
  BridgeDesktop& desktop_;
  std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripted_;
};

}  // namespace zelto::desk::bridge
