#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"
#include "core/utf8.hpp"

namespace zelto::desk::commands {
namespace {

// The operating system's text for an errno, as the library's Io errors carry it.
std::string os_text(int err) { return Error::io_errno(err).source()->message; }

// Creates the folder with its parents. The home must be a folder: a file of that name is refused
// with the "already exists" text rather than stored as the home.
std::optional<std::string> create_home(const std::filesystem::path& directory) {
  std::error_code ec;
  const auto before = std::filesystem::status(directory, ec);
  if (!ec && std::filesystem::exists(before) && !std::filesystem::is_directory(before)) return os_text(EEXIST);
  std::filesystem::create_directories(directory, ec);
  if (ec && ec != std::errc::file_exists) return os_text(ec.value());
  // Made by someone else in between, as something other than a folder.
  if (!std::filesystem::is_directory(directory, ec)) return os_text(EEXIST);
  return std::nullopt;
}

}  // namespace

CommandResult setup(Model& m, const std::string& directory) {
  log::debug(kTarget, "Setup with directory {}", directory);
  const std::filesystem::path home(directory);
  if (auto failed = create_home(home)) return render_error(fmt::format("Failed to create Zeltodesk directory: {}", *failed));
  std::filesystem::path stored;
  {
    auto guard = m.lock();
    // A missing data.json becomes a new lineage with no packages; otherwise only `home` changes.
    auto written = guard.domain().set_home(home);
    if (!written) return std::unexpected(AppError::zelto(std::move(written).error()).text());
    stored = std::move(*written);
  }
  // The folder as stored (a relative one made absolute), which is what later commands use.
  return notify_success(fmt::format("Successfully set up directory: {}", utf8_decode_lossy(stored.native())));
}

}  // namespace zelto::desk::commands
