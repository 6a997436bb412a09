#pragma once
// The shared AWS configuration and credentials files: locations, the INI-style format, and the
// profiles, single sign-on sessions and service sections they define.
//
// Format: `[section]` headers, `key = value` lines (blanks around "=" ignored, keys compared in
// lower case), whole-line comments starting with "#" or ";", and indented continuation lines:
// after a key with an empty value they hold `subkey = value` settings, otherwise they continue
// the value on a new line. Values are taken as written (no inline comments are stripped).
//
// Config file sections: `[default]`, `[profile NAME]` (`[profile default]` wins over
// `[default]`), `[sso-session NAME]`, `[services NAME]`; other sections are ignored.
// Credentials file sections: `[NAME]`, taken literally. For a profile in both files the
// credentials file's keys win, key by key.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "aws/environment.hpp"
#include "aws/files.hpp"

namespace zelto::aws {

struct ProfileSection {
  std::string name;
  std::map<std::string, std::string, std::less<>> properties;
  // key -> (subkey -> value), from `key =` followed by indented settings.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> sub_properties;

  // The value of a key, none when absent; an empty value counts as absent.
  std::optional<std::string> get(std::string_view key) const;
  std::optional<std::string> get_sub(std::string_view key, std::string_view subkey) const;
};

struct ProfileSet {
  std::map<std::string, ProfileSection, std::less<>> profiles;
  std::map<std::string, ProfileSection, std::less<>> sso_sessions;
  std::map<std::string, ProfileSection, std::less<>> services;

  const ProfileSection* profile(std::string_view name) const;
  const ProfileSection* sso_session(std::string_view name) const;
  const ProfileSection* services_section(std::string_view name) const;
  bool empty() const { return profiles.empty() && sso_sessions.empty() && services.empty(); }
};

enum class ProfileFileKind { Config, Credentials };

// Parses one file's text into `into`. Failures name the file and the line:
// "<path> line <n>: <reason>".
Result<void> parse_profile_file(std::string_view text, ProfileFileKind kind, const std::filesystem::path& path,
                                ProfileSet& into);

// The two files as the environment locates them.
struct SharedFiles {
  std::optional<std::filesystem::path> config_path;       // AWS_CONFIG_FILE or ~/.aws/config
  std::optional<std::filesystem::path> credentials_path;  // AWS_SHARED_CREDENTIALS_FILE or ~/.aws/credentials
  bool config_found = false;
  bool credentials_found = false;
  ProfileSet set;
  // The selected profile: AWS_PROFILE, else "default".
  std::string selected;
  bool selected_explicitly = false;
};

// "~/..." (and "~") at the start of a path from the environment or a file, against HOME.
std::filesystem::path expand_home(std::string_view path, const Environment& env);

// Reads and merges both files; a file that does not exist is no failure.
Result<SharedFiles> load_shared_files(const Environment& env, const Files& files);

}  // namespace zelto::aws
