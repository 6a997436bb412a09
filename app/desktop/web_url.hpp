#pragma once
// The addresses that the desktop opens in the web browser: http and https URLs with a host.
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk {

// The URL in its serialised form, or AppError Open naming why it is refused (not a URL, another
// scheme, no host). The serialised form starts with the scheme, so it can never be read as an
// option by the program that receives it.
AppResult<std::string> web_url(std::string_view text);

}  // namespace zelto::desk
