/*
 * Resolves the profile and data folders from $HOME and $XDG_DATA_HOME at each call, caching and
 * creating nothing; every unusable variable yields the same "unknown path" error.
 */
#include "app/startup/known_folders.hpp"

#include <cstdlib>
#include <optional>

#include "app/startup/config.hpp"

namespace zelto::desk::startup {
namespace {

const std::string kUnknownPath = "unknown path";

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  // The XDG rules ignore relative values.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::expected<std::filesystem::path, std::string> profile_folder() {
  auto home = absolute_env("HOME");
  if (!home) return std::unexpected(kUnknownPath);
  return *home;
}

std::expected<std::filesystem::path, std::string> user_data_folder() {
  // A relative XDG_DATA_HOME such as data is skipped as if unset, so with HOME=/home/u the result
  // is /home/u/.local/share.
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data;
  auto home = absolute_env("HOME");
  if (!home) return std::unexpected(kUnknownPath);
  return *home / ".local" / "share";
}

std::expected<std::filesystem::path, std::string> local_data_root() {
  auto base = user_data_folder();
  if (!base) return std::unexpected(base.error());
  return *base / std::string(kAppIdentifier);
}

}  // namespace zelto::desk::startup
