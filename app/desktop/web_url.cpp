/*
 * Parses the text as a URL and accepts it only with an http or https scheme and a host, returning
 * the URL in its re-serialised form.
 */
#include "app/desktop/web_url.hpp"

#include "uri/url.hpp"

namespace zelto::desk {

AppResult<std::string> web_url(std::string_view text) {
  auto url = uri::Url::parse(text);
  if (!url) {
    // The parse error's underlying cause supplies the message when there is one; otherwise the
    // error's own message is used.
    const Cause* why = url.error().source();
    return app_fail(AppError::open("not a web address: " + (why ? why->message : url.error().message()),
                                   url.error().debug()));
  }
  if (url->scheme() != "http" && url->scheme() != "https") {
    return app_fail(AppError::open("only http and https addresses are opened, not " + std::string(url->scheme())));
  }
  if (!url->has_host()) return app_fail(AppError::open("the address has no host"));
  return url->to_string();
}

}  // namespace zelto::desk
