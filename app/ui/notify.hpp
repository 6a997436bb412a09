#pragma once
// The notification fragments with which the commands answer, success or failure alike: the opening
// tag, the message escaped, "</div>" and one carriage return (0x0D), no line feed. The page script
// shows the fragment in #notify; the class js-success tells it the command succeeded, and js-stays
// that the success holds sentences the user must act on, so it is kept until clicked away rather
// than emptied after its time.
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk::ui {

// Whether the page script empties a success after its time or keeps it until it is clicked away or
// the next answer replaces it.
enum class SuccessNotice : unsigned char {
  Fades,  // `<div class="js-success success">`
  Stays,  // `<div class="js-success js-stays success">`
};

// The opening tag of `kind`, message, `</div>` "\r"; AppError Template only when writing fails.
AppResult<std::string> render_notify_success(std::string_view message, SuccessNotice kind = SuccessNotice::Fades);
// `<div class="error">` message `</div>` "\r".
AppResult<std::string> render_notify_error(std::string_view message);

}  // namespace zelto::desk::ui
