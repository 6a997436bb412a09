/*
 * Builds a desktop entry that starts the running program with a URL and registers it through GIO
 * as the default handler of the deep-link scheme. desktop_exec_argument quotes the program path in
 * two layers, desktop_entry_text wraps it in the entry, and register_deep_link writes the entry
 * under the user data folder before GIO looks it up by file name and sets the default.
 * running_program supplies the path from /proc/self/exe.
 */
#include "app/startup/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "app/startup/config.hpp"
#include "app/startup/known_folders.hpp"
#include "core/utf8.hpp"
#include "storage/local.hpp"

namespace zelto::desk::startup {

std::expected<std::string, std::string> desktop_exec_argument(std::string_view arg) {
  if (!is_valid_utf8(arg)) return std::unexpected(std::string("program path is not valid UTF-8"));
  // Inside double quotes the Exec rules escape " ` $ \ with a backslash; % is a field code everywhere.
  std::string quoted = "\"";
  for (char c : arg) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters below space and DEL are refused rather than escaped, so a line break
    // cannot end the Exec line early.
    if (u < 0x20 || u == 0x7f) return std::unexpected(std::string("program path holds a control character"));
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // Doubling % keeps a path such as /opt/a%u/app from being read as the %u field code.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The key file's own string escape is undone first, so every backslash is written twice.
  std::string value;
  // Example: quoting turns /a$b into "/a\$b", and this pass writes it as "/a\\$b".
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<std::string, std::string> desktop_entry_text(const std::filesystem::path& program) {
  if (!program.is_absolute()) return std::unexpected(fmt::format("program path {} is not absolute", program.string()));
  auto exec = desktop_exec_argument(program.string());
  if (!exec) return std::unexpected(exec.error());
  // The %u after the quoted path lets the desktop pass one URL as the program's argument;
  // NoDisplay keeps the entry out of application menus.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment=Cross-platform desktop application for editing Zelto data packages\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      kProductName, *exec, kSchemeMimeType);
}

std::expected<std::filesystem::path, std::string> register_deep_link(const std::filesystem::path& program) {
  auto text = desktop_entry_text(program);
  if (!text) return std::unexpected(text.error());
  auto data = user_data_folder();
  if (!data) return std::unexpected(data.error());
  const auto path = *data / "applications" / std::string(kDesktopFileName);
  storage::DiskStorage disk;
  // The file must be written before the lookup below, which finds the entry by its desktop file
  // name.
  if (auto written = disk.write_file(path, *text); !written) return std::unexpected(written.error().message());

  // The unique_ptr releases the GIO object with g_object_unref on every return path.
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new(std::string(kDesktopFileName).c_str()), g_object_unref);
  if (!info) return std::unexpected(fmt::format("the desktop does not see {}", path.string()));
  GError* error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), std::string(kSchemeMimeType).c_str(), &error)) {
    // The GError's text is copied before g_clear_error frees it.
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return path;
}

std::expected<std::filesystem::path, std::string> running_program() {
  std::error_code ec;
  // read_symlink on /proc/self/exe gives the resolved program path; the link exists only on Linux.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the running program: {}", ec.message()));
  return path;
}

}  // namespace zelto::desk::startup
