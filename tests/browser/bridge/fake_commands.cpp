/*
 * Answers page calls without the application. A per-command queue of scripted answers is consumed
 * first, one entry per call. Otherwise known page commands get defaults: load_page reads a fixture
 * file, the folder picker asks the bridge desktop's dialog, and the rest get a success fragment.
 * Unknown names are rejected, and every answer's text is a JSON string literal.
 */
#include "bridge/fake_commands.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

namespace zelto::desk::bridge {
namespace {

// The sixteen commands that the page script calls (`load_empty` is not one of them).
constexpr std::array<std::string_view, 16> kPageCommands{
    "load_page",          "package_install_paths", "package_commit",       "package_uninstall",
    "package_push",       "package_pull",          "reset_local",          "certify_latest",
    "login",              "setup",                 "open_in_web_browser",  "open_in_file_browser",
    "reveal_in_file_browser", "open_in_default_application", "open_directory_picker", "debug_dot_zelto"};

// The text is dumped as a JSON string, so the answer's json field is a quoted, escaped literal
// that can be spliced straight into a JSON reply.
Answer text_answer(bool ok, std::string_view text) { return Answer{ok, json::Value(std::string(text)).dump()}; }

// The page file of a location: the last path component before any query or fragment.
std::string page_file(std::string_view location) {
  location = location.substr(0, location.find_first_of("?#"));
  auto slash = location.rfind('/');
  return std::string(slash == std::string_view::npos ? location : location.substr(slash + 1));
}

}  // namespace

void FakeCommands::script(const std::string& cmd, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  // Answers for one command queue in the order they were scripted; operator[] creates the queue on
  // first use.
  scripted_[cmd].push_back(std::move(answer));
}

void FakeCommands::clear() {
  std::lock_guard lock(mutex_);
  scripted_.clear();
}

std::optional<ScriptedAnswer> FakeCommands::next_scripted(const std::string& cmd) {
  std::lock_guard lock(mutex_);
  auto it = scripted_.find(cmd);
  // An emptied queue stays in the map but counts as nothing scripted.
  if (it == scripted_.end() || it->second.empty()) return std::nullopt;
  ScriptedAnswer next = std::move(it->second.front());
  it->second.pop_front();
  return next;
}

Answer FakeCommands::load_page(const CommandCall& call, const std::optional<std::string>& page) {
  // A scripted page name overrides the call's location; an empty name counts as none.
  std::string name = page.value_or("");
  if (name.empty()) {
    const auto* args = std::get_if<json::Value>(&call.args);
    if (!args || !args->is_object() || !args->contains("location") || !(*args)["location"].is_string())
      return text_answer(false, "command load_page missing required key location");
    name = page_file((*args)["location"].get<std::string>());
  }
  std::ifstream in(pages_ / name, std::ios::binary);
  // A name containing a slash is refused even when the file opened, so only files directly in the
  // fixture folder are served.
  if (name.find('/') != std::string::npos || !in) return text_answer(false, "Page not found: " + name);
  return text_answer(true, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

Answer FakeCommands::pick_folder() {
  auto window = desktop_.find_window("main");
  if (!window) return text_answer(false, "Main window not found");
  // The start folder passed here is ignored by the bridge desktop.
  auto chosen = desktop_.choose_folder(*window, "/");
  if (!chosen) return text_answer(false, "No directory selected");
  return text_answer(true, chosen->string());
}

bool FakeCommands::handle_scripted(CommandCall& call) {
  auto scripted = next_scripted(call.command);
  if (!scripted) return false;
  // The navigate event is pushed before the call is answered. A missing window skips the move and
  // the navigate result is discarded.
  if (scripted->navigate) {
    if (auto window = desktop_.find_window("main")) (void)window->navigate(*scripted->navigate);
  }
  // Rejection wins over page, and page wins over answer. With none of them set, the call resolves
  // with an empty string.
  if (scripted->reject) call.respond(text_answer(false, *scripted->reject));
  else if (scripted->page) call.respond(load_page(call, scripted->page));
  else call.respond(text_answer(true, scripted->answer.value_or("")));
  return true;
}

void FakeCommands::handle(CommandCall call) {
  if (handle_scripted(call)) return;
  const std::string& cmd = call.command;
  bool known = false;
  // A scripted answer has already been taken above, even for a name not in this list.
  for (auto name : kPageCommands) known = known || name == cmd;
  if (!known) return call.respond(text_answer(false, "Command " + cmd + " not found"));
  if (cmd == "load_page") return call.respond(load_page(call, std::nullopt));
  if (cmd == "open_directory_picker") return call.respond(pick_folder());
  call.respond(text_answer(true, "<div class=\"js-success success\">Done: " + cmd + "</div>"));
}

}  // namespace zelto::desk::bridge
