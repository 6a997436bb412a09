#pragma once
// Where the view may go: it stays on the app origin. A dropped file, a link to the web or any other
// URL never replaces the page; the page opens such things through its commands.
#include <string_view>

#include "app/startup/config.hpp"

namespace zelto::desk::startup {

// True when `url` lies on the app origin: its scheme and host, no port, no user information.
bool is_app_origin(std::string_view url, const AppOrigin& origin);

enum class NavigationDecision { Allow, Refuse };

// The decision for a navigation of the view (any frame) to `target_url`.
NavigationDecision decide_navigation(std::string_view target_url, const AppOrigin& origin);

// Command messages are served only while the view shows a page of the app origin.
inline bool may_serve_commands(std::string_view page_url, const AppOrigin& origin) {
  return is_app_origin(page_url, origin);
}

}  // namespace zelto::desk::startup

namespace zelto::desk::startup {

// True when `target` names the document that `current` shows: the two differ at most in their fragments.
// The web view would only scroll there, so a move to it reloads the page instead.
bool same_document(std::string_view current, std::string_view target);

}  // namespace zelto::desk::startup
