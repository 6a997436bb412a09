/*
 * Installs chosen paths of a package named by its URI and reports the result as a notification;
 * both the failure and the success text echo the path list in a quoted, comma-separated form.
 */
#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "core/debug.hpp"

namespace zelto::desk::commands {
namespace {

// ["a.csv", "b/c.txt"]
std::string debug_list(const std::vector<std::string>& paths) {
  // An empty list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(paths[i]);
  }
  return out + "]";
}

}  // namespace

CommandResult package_install_paths(Model& m, const std::string& uri_text, const std::vector<std::string>& paths) {
  auto uri = uri::S3PackageUri::parse(uri_text);
  if (!uri) {
    return notify_error(fmt::format("Failed to parse uri to install path: {}, {}", uri_text, uri.error().message()));
  }
  // The strings become filesystem paths one for one, in the same order, and are then moved into
  // the model's install call.
  std::vector<std::filesystem::path> list(paths.begin(), paths.end());
  auto installed = m.install_package(*uri, std::move(list));
  if (!installed) {
    return notify_error(fmt::format("Failed to install paths. Uri: {}, paths: {}, Error: {}", uri->debug(),
                                    debug_list(paths), installed.error().text()));
  }
  return notify_success(fmt::format("Paths installed successfully, {}", debug_list(paths)));
}

// Answers with an empty string as its success value.
CommandResult load_empty() { return std::string(); }

}  // namespace zelto::desk::commands
