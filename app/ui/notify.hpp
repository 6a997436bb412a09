#pragma once
// The notification fragments with which the commands answer, success or failure alike: the opening
// tag, the message escaped, "</div>" and one carriage return (0x0D), no line feed. The page script
// shows the fragment in #notify; the class js-success tells it the command succeeded.
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk::ui {

// `<div class="js-success success">` message `</div>` "\r"; AppError Template only when writing fails.
AppResult<std::string> render_notify_success(std::string_view message);
// `<div class="error">` message `</div>` "\r".
AppResult<std::string> render_notify_error(std::string_view message);

}  // namespace zelto::desk::ui
