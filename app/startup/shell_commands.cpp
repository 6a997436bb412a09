/*
 * Runs the page's shell commands against a ShellEvents registry holding subscriptions per window,
 * the known windows and the shell's own listeners. run_shell_command validates the arguments,
 * checks the capability, then dispatches by command; every outcome is an Answer whose text is
 * JSON, either the result or an error string. Delivery to pages goes through the Deliver callback,
 * which receives the ids of the subscriptions matching the window and event.
 */
#include "app/startup/shell_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/startup/capability.hpp"
#include "app/startup/navigation.hpp"
#include "json/write.hpp"

namespace zelto::desk::startup {
namespace {

// The refusal text is encoded as a JSON string, so a rejected call still carries valid JSON.
Answer refuse(std::string text) {
  std::string json;
  json::append_string(json, text);
  return {false, std::move(json)};
}

Answer ok(const json::Value& value) {
  auto text = json::to_compact(value);
  // A value that cannot be serialized becomes a refusal with the serializer's message.
  if (!text) return refuse(text.error().message());
  return {true, *text};
}

// A required string member of the shell command's arguments.
const std::string* string_arg(const json::Value& args, std::string_view key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
}

// The payload as JSON text (null when absent).
std::expected<std::string, std::string> payload_of(const json::Value& args) {
  auto it = args.find("payload");
  // A missing payload is sent as the JSON literal null.
  if (it == args.end()) return std::string("null");
  auto text = json::to_compact(*it);
  if (!text) return std::unexpected(text.error().message());
  return *text;
}

}  // namespace

std::uint64_t ShellEvents::listen(std::string_view window, std::string_view event) {
  // Ids start at 1 and only grow, so an id is not reused within one ShellEvents, even after
  // unlisten.
  const std::uint64_t id = next_id_++;
  subscriptions_.emplace(id, Subscription{std::string(window), std::string(event)});
  return id;
}

bool ShellEvents::unlisten(std::string_view window, std::string_view event, std::uint64_t id) {
  auto it = subscriptions_.find(id);
  // Window and event must match the stored subscription, so an id alone cannot remove another
  // window's listener.
  if (it == subscriptions_.end() || it->second.window != window || it->second.event != event) return false;
  subscriptions_.erase(it);
  return true;
}

void ShellEvents::page_changed(std::string_view window) {
  // Removes the window's subscriptions for every event; the window itself stays in windows_.
  std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second.window == window; });
}

std::vector<std::uint64_t> ShellEvents::listeners(std::string_view window, std::string_view event) const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, s] : subscriptions_) {
    if (s.window == window && s.event == event) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> ShellEvents::windows() const { return windows_; }

void ShellEvents::add_window(std::string window) {
  // A label already present is ignored, so emit sends once per window.
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(std::move(window));
}

void ShellEvents::on_emit(std::string event, ShellListener listener) {
  shell_listeners_.emplace(std::move(event), std::move(listener));
}

void ShellEvents::emit(std::string_view from, std::string_view sender_url, const std::string& event,
                       const std::string& payload) {
  // Shell listeners for the event run first, in the order they were added, before the event goes
  // to every known window, the sender's own included.
  auto [first, last] = shell_listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) it->second(from, sender_url, payload);
  for (const auto& window : windows_) send(window, event, payload);
}

bool ShellEvents::emit_to(std::string_view target, const std::string& event, const std::string& payload) {
  if (std::find(windows_.begin(), windows_.end(), target) == windows_.end()) return false;
  send(target, event, payload);
  return true;
}

void ShellEvents::send(std::string_view window, const std::string& event, const std::string& payload) {
  // Without a deliver callback nothing is sent; the ids are those of the subscriptions at this
  // moment, possibly none.
  if (deliver_) deliver_(window, event, payload, listeners(window, event));
}

Answer run_shell_command(const BuiltinContext& context, ShellEvents& events, const DeepLinks& links,
                         std::string_view window, std::string_view page_url, const json::Value& args) {
  if (!args.is_object()) return refuse("shell call without arguments");
  const std::string* command = string_arg(args, "command");
  if (command == nullptr) return refuse("shell call without a command");
  // The capability is checked against page_url from the caller, not against any URL the page names
  // in its arguments.
  if (auto refusal = check_shell_command(context.capability, context.origin, window, page_url, *command)) {
    return refuse(*refusal);
  }
  const std::string* event = string_arg(args, "event");
  // Handled before the event-name check because it takes no event; answers the link as a
  // one-element list, or null.
  if (*command == kDeepLinkGetCurrent) {
    auto current = links.current();
    return ok(current ? json::Value(*current) : json::Value(nullptr));
  }
  // Every remaining command needs a non-empty event name.
  if (event == nullptr || event->empty()) return refuse(fmt::format("shell command {} needs an event name", *command));
  if (*command == kEventListen) return ok(json::Value(events.listen(window, *event)));
  if (*command == kEventUnlisten) {
    auto id = args.find("id");
    // The id must be an unsigned JSON integer; a negative or fractional id is refused.
    if (id == args.end() || !id->is_number_unsigned()) return refuse("shell command event.unlisten needs an id");
    if (!events.unlisten(window, *event, id->get<std::uint64_t>())) return refuse("no such event listener");
    return ok(json::Value(nullptr));
  }
  // The payload is serialized once here for both emit and emit_to; failure refuses the call before
  // anything is sent.
  auto payload = payload_of(args);
  if (!payload) return refuse(payload.error());
  if (*command == kEventEmit) {
    const std::string* sender = string_arg(args, "sender");
    // A sender that is missing or not of the app origin is replaced by the calling page's URL.
    events.emit(window, sender != nullptr && is_app_origin(*sender, context.origin) ? *sender : page_url, *event,
                *payload);
    return ok(json::Value(nullptr));
  }
  // event.emit_to
  const std::string* target = string_arg(args, "target");
  if (target == nullptr) return refuse("shell command event.emit_to needs a target");
  if (!events.emit_to(*target, *event, *payload)) return refuse(fmt::format("no window {}", *target));
  return ok(json::Value(nullptr));
}

}  // namespace zelto::desk::startup
