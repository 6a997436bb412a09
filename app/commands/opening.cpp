// The opening commands: a web address in the default browser, a package's working folder in the
// file manager, a package file revealed or opened with its default program.
#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "app/desktop/web_url.hpp"
#include "core/utf8.hpp"

namespace zelto::desk::commands {
namespace {

using PathOperation = AppResult<std::filesystem::path> (Model::*)(const Namespace&, const std::filesystem::path&);

// Shared by reveal and open. It parses the namespace, calls the given Model member with the
// logical path, and notifies with the path that the model returns. `failure` is a format string
// with one `{}` for the error text.
CommandResult open_package_file(Model& m, const std::string& ns_text, const std::string& path,
                                PathOperation operation, const char* failure) {
  auto ns = Namespace::try_from_string(ns_text);
  // An unparsable namespace rejects the call without a notification or a log event.
  if (!ns) return std::unexpected(ns.error().message());
  auto opened = (m.*operation)(*ns, std::filesystem::path(path));
  // fmt::runtime is needed because `failure` is a runtime pointer, not a compile-time format
  // string.
  if (!opened) return notify_error(fmt::format(fmt::runtime(failure), opened.error().text()));
  return notify_success(fmt::format("Successfully opened {}", display(*opened)));
}

}  // namespace

CommandResult open_in_web_browser(Opener& opener, const std::string& url) {
  log::debug(kTarget, "Opening URL {}", url);
  // Only web addresses: a page's button must not start whatever handles another scheme.
  auto web = web_url(url);
  // A refused scheme is still a notified error, not a rejected call.
  if (!web) return notify_error(fmt::format("Failed to open URL: {}", web.error().text()));
  auto opened = opener.open_url(*web);
  if (!opened) return notify_error(fmt::format("Failed to open URL: {}", opened.error().text()));
  // The success names the url as it was given, not the checked web address.
  return notify_success(fmt::format("Successfully opened {}", url));
}

CommandResult open_in_file_browser(Model& m, const std::string& ns_text) {
  log::debug(kTarget, "Open file manager for {}", ns_text);
  auto ns = Namespace::try_from_string(ns_text);
  if (!ns) return std::unexpected(ns.error().message());
  auto opened = m.open_in_file_browser(*ns);
  if (!opened) return notify_error(fmt::format("Failed to open file manager: {}", opened.error().text()));
  // The notice shows the folder that the model reports as opened, with invalid UTF-8 replaced.
  return notify_success(fmt::format("Successfully opened {}", display(*opened)));
}

CommandResult reveal_in_file_browser(Model& m, const std::string& ns, const std::string& path) {
  return open_package_file(m, ns, path, &Model::reveal_in_file_browser, "Failed to open directory: {}");
}

CommandResult open_in_default_application(Model& m, const std::string& ns, const std::string& path) {
  // Only this wrapper logs a debug event first; reveal_in_file_browser logs none before
  // open_package_file.
  log::debug(kTarget, "Open default application for {}", ns);
  return open_package_file(m, ns, path, &Model::open_in_default_application, "Failed to open application: {}");
}

}  // namespace zelto::desk::commands
