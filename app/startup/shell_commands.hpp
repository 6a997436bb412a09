#pragma once
// The five shell commands that pages may call (under the reserved call name): named-event
// subscriptions, emitting events to every listener or to one window, and reading the deep-link
// facility's current link. Runs on the main thread; delivery to a page goes through `EventDelivery`.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/call.hpp"
#include "app/startup/config.hpp"
#include "app/startup/deep_link.hpp"
#include "json/value.hpp"

namespace zelto::desk::startup {

class ShellEvents {
 public:
  // Hands an event to the page of a window: its name, its payload as JSON text and the ids of the
  // page's subscriptions to that name.
  using Deliver = std::function<void(std::string_view window, const std::string& event, const std::string& payload,
                                     const std::vector<std::uint64_t>& ids)>;
  // The shell's own listeners, told of every event a page emits (window label, the URL of the page that
  // emitted it, payload JSON text).
  using ShellListener =
      std::function<void(std::string_view window, std::string_view sender_url, const std::string& payload)>;

  explicit ShellEvents(Deliver deliver) : deliver_(std::move(deliver)) {}

  std::uint64_t listen(std::string_view window, std::string_view event);
  // False when no such subscription exists.
  bool unlisten(std::string_view window, std::string_view event, std::uint64_t id);
  // A new page in the window: its subscriptions end with the old page.
  void page_changed(std::string_view window);
  std::vector<std::uint64_t> listeners(std::string_view window, std::string_view event) const;
  std::vector<std::string> windows() const;
  void add_window(std::string window);

  void on_emit(std::string event, ShellListener listener);
  // To every window (emit) or to one (emit_to, `target`); the shell's listeners hear every emit, from
  // window `from` and its page `sender_url`.
  void emit(std::string_view from, std::string_view sender_url, const std::string& event, const std::string& payload);
  // False when there is no window with that label.
  bool emit_to(std::string_view target, const std::string& event, const std::string& payload);
  // An event of the shell itself (the deep-link facility's "open-url"), to one window.
  void send(std::string_view window, const std::string& event, const std::string& payload);

 private:
  struct Subscription {
    std::string window;
    std::string event;
  };
  Deliver deliver_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::vector<std::string> windows_;
  std::multimap<std::string, ShellListener> shell_listeners_;
};

// The event name of a deep link delivered to the page; its payload is the list of URLs.
inline constexpr std::string_view kOpenUrlEvent = "open-url";

// One call of the reserved name from the page `page_url` in window `window`: `args` holds `command` and
// that command's arguments, and `sender`, the URL the calling page names as its own. The capability is
// checked against `page_url`; the shell's listeners of an emit are told the sender (`page_url` when it
// names none of the app origin's pages). The answer resolves or rejects the page's call.
Answer run_shell_command(const BuiltinContext& context, ShellEvents& events, const DeepLinks& links,
                         std::string_view window, std::string_view page_url, const json::Value& args);

}  // namespace zelto::desk::startup
