/*
 * Reads the shared AWS config and credentials files and parses them into one ProfileSet.
 * parse_profile_file works line by line and keeps each section in reading order, tagged with where
 * it belongs: profile, plain default, sso-session, services or ignored. Only at the end does it
 * merge these sections into the set, so a later section or a later file overwrites earlier values
 * one key at a time. load_shared_files finds both paths, then parses the config file and the
 * credentials file into the same set in that order, which is why credentials keys win.
 */
#include "aws/profile_file.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/ascii.hpp"
#include "core/error.hpp"

namespace zelto::aws {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces, tabs and carriage returns from both ends; other whitespace such as form
// feeds is kept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Error parse_error(const std::filesystem::path& path, std::size_t line, std::string_view reason) {
  return Error::text(ErrorKind::S3Raw, fmt::format("{} line {}: {}", path.string(), line, reason));
}

// Copies each key and each subkey of `from` over `into`, and keys found only in `into` are kept:
// {region=a, output=json} merged with {region=b} gives {region=b, output=json}.
void merge(ProfileSection& into, const ProfileSection& from) {
  for (const auto& [k, v] : from.properties) into.properties[k] = v;
  for (const auto& [k, subs] : from.sub_properties) {
    for (const auto& [sk, sv] : subs) into.sub_properties[k][sk] = sv;
  }
}

// "profile  dev" -> "dev"; none when the header does not start with the word.
std::optional<std::string> after_word(std::string_view header, std::string_view word) {
  // The word must be followed by at least one blank, so "profiledev" and a bare "profile" give
  // none. For "profile  dev", header[7] is a space and the rest trims to "dev".
  if (header.size() <= word.size() || header.substr(0, word.size()) != word || !is_blank(header[word.size()])) {
    return std::nullopt;
  }
  std::string_view rest = trim(header.substr(word.size()));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace

std::optional<std::string> ProfileSection::get(std::string_view key) const {
  auto it = properties.find(key);
  // A `key =` line that opens nested settings stores an empty value, so get reports it as absent;
  // its settings are read through get_sub.
  if (it == properties.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ProfileSection::get_sub(std::string_view key, std::string_view subkey) const {
  auto it = sub_properties.find(key);
  if (it == sub_properties.end()) return std::nullopt;
  auto sit = it->second.find(subkey);
  if (sit == it->second.end() || sit->second.empty()) return std::nullopt;
  return sit->second;
}

const ProfileSection* ProfileSet::profile(std::string_view name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}
const ProfileSection* ProfileSet::sso_session(std::string_view name) const {
  auto it = sso_sessions.find(name);
  return it == sso_sessions.end() ? nullptr : &it->second;
}
const ProfileSection* ProfileSet::services_section(std::string_view name) const {
  auto it = services.find(name);
  return it == services.end() ? nullptr : &it->second;
}

Result<void> parse_profile_file(std::string_view text, ProfileFileKind kind, const std::filesystem::path& path,
                                ProfileSet& into) {
  // Sections as read, in order, with where they go; merged at the end so that within the config
  // file `[profile default]` can win over `[default]` whatever their order.
  enum class Target { Profile, PlainDefault, SsoSession, Services, Ignored };
  struct Read {
    Target target;
    ProfileSection section;
  };
  std::vector<Read> sections;
  // Reset at every section header, so indented lines never extend a property of an earlier
  // section. This also matters because push_back may move the stored sections.
  std::string* last_value = nullptr;  // the property that continuation lines extend
  std::string last_key;

  std::size_t line_no = 0;
  std::size_t start = 0;
  // `<=` lets a last line with no trailing newline still be read. For "a\n" the loop runs twice,
  // the second time on an empty line that is skipped. start then becomes size + 1 and the loop
  // ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    // Drops the carriage return of CRLF line endings before any other test.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view content = trim(line);
    if (content.empty() || content.front() == '#' || content.front() == ';') continue;

    // The test uses the untrimmed line, so only lines starting with a space or tab count as
    // continuations. An indented line right after a header, where last_value is null, is parsed as
    // an ordinary setting.
    if (is_blank(line.front()) && last_value != nullptr) {
      Read& current = sections.back();
      // An empty value means the key opens nested settings. "s3 =" followed by "
      // max_concurrent_requests = 20" stores sub_properties["s3"]["max_concurrent_requests"] =
      // "20". The property itself stays empty, so each further indented line adds another subkey.
      // With a non-empty value, "a" followed by "  b" becomes "a\nb".
      if (last_value->empty()) {
        auto eq = content.find('=');
        if (eq == std::string_view::npos) {
          return fail(parse_error(path, line_no, "expected an '=' sign defining a nested setting"));
        }
        std::string subkey = ascii_lower(trim(content.substr(0, eq)));
        if (subkey.empty()) return fail(parse_error(path, line_no, "a nested setting has no name"));
        current.section.sub_properties[last_key][subkey] = std::string(trim(content.substr(eq + 1)));
      } else {
        *last_value += '\n';
        *last_value += content;
      }
      continue;
    }

    if (content.front() == '[') {
      // Only the first `]` closes the header; after it, only whitespace or a comment may follow.
      auto close = content.find(']');
      if (close == std::string_view::npos) {
        return fail(parse_error(path, line_no, "a section header has no closing `]`"));
      }
      std::string_view after = trim(content.substr(close + 1));
      if (!after.empty() && after.front() != '#' && after.front() != ';') {
        return fail(parse_error(path, line_no, "unexpected text after a section header"));
      }
      std::string_view header = trim(content.substr(1, close - 1));
      Read r{Target::Ignored, {}};
      // In the credentials file every header is a literal profile name, so "[profile dev]" there
      // makes a profile called "profile dev".
      if (kind == ProfileFileKind::Credentials) {
        r.target = Target::Profile;
        r.section.name = std::string(header);
      } else if (header == "default") {
        r.target = Target::PlainDefault;
        r.section.name = "default";
      } else if (auto n = after_word(header, "profile")) {
        r.target = Target::Profile;
        r.section.name = *n;
      } else if (auto s = after_word(header, "sso-session")) {
        r.target = Target::SsoSession;
        r.section.name = *s;
      } else if (auto v = after_word(header, "services")) {
        r.target = Target::Services;
        r.section.name = *v;
      } else {
        // Unknown config sections are still recorded as Ignored, so their settings are parsed and
        // checked for errors, but the merge below drops them.
        r.section.name = std::string(header);
      }
      // Rejects an empty header such as `[]` or `[   ]`.
      if (r.section.name.empty()) return fail(parse_error(path, line_no, "a section header has no name"));
      sections.push_back(std::move(r));
      last_value = nullptr;
      continue;
    }

    if (sections.empty()) {
      return fail(parse_error(path, line_no, "a setting stands before any section header"));
    }
    auto eq = content.find('=');
    if (eq == std::string_view::npos) {
      return fail(parse_error(path, line_no, "expected an '=' sign defining a setting"));
    }
    std::string key = ascii_lower(trim(content.substr(0, eq)));
    if (key.empty()) return fail(parse_error(path, line_no, "a setting has no name"));
    Read& current = sections.back();
    current.section.properties[key] = std::string(trim(content.substr(eq + 1)));
    last_key = key;
    // A repeated key in the same section overwrites the earlier one. A continuation line that
    // follows extends this latest value.
    last_value = &current.section.properties[key];
  }

  // Only sections of this one config file count. If `[profile default]` appears anywhere in it,
  // every `[default]` section of the same file is dropped.
  bool explicit_default = false;
  for (const auto& r : sections) {
    if (r.target == Target::Profile && r.section.name == "default" && kind == ProfileFileKind::Config) {
      explicit_default = true;
    }
  }
  // The config file's own profiles first, then the credentials file's override key by key:
  // callers parse the config file before the credentials file.
  ProfileSet& set = into;
  for (const auto& r : sections) {
    switch (r.target) {
      case Target::PlainDefault:
        if (explicit_default) break;
        [[fallthrough]];
      case Target::Profile: {
        // try_emplace creates the named entry only once. Repeated sections with the same name,
        // whether within one file or across both files, then merge into it, and the later value of
        // each key wins.
        auto [it, inserted] = set.profiles.try_emplace(r.section.name, ProfileSection{r.section.name, {}, {}});
        merge(it->second, r.section);
        break;
      }
      case Target::SsoSession: {
        auto [it, inserted] = set.sso_sessions.try_emplace(r.section.name, ProfileSection{r.section.name, {}, {}});
        merge(it->second, r.section);
        break;
      }
      case Target::Services: {
        auto [it, inserted] = set.services.try_emplace(r.section.name, ProfileSection{r.section.name, {}, {}});
        merge(it->second, r.section);
        break;
      }
      case Target::Ignored: break;
    }
  }
  return {};
}

std::filesystem::path expand_home(std::string_view path, const Environment& env) {
  // Only "~" and "~/..." are expanded, and only when HOME is set and non-empty; "~user/x", or any
  // path when HOME is unset, is returned as written. "~/a/b" becomes HOME/a/b, and "~" alone
  // appends an empty part to HOME.
  if (path == "~" || path.starts_with("~/")) {
    if (auto home = env.get_nonempty("HOME")) {
      return std::filesystem::path(*home) / std::string(path.substr(path.size() > 1 ? 2 : 1));
    }
  }
  return std::filesystem::path(std::string(path));
}

// Each path comes from its environment variable first, then from HOME. When neither exists the
// path stays unset and that file is skipped, which is different from a file that was looked for
// but not found.
Result<SharedFiles> load_shared_files(const Environment& env, const Files& files) {
  SharedFiles out;
  auto home = env.get_nonempty("HOME");
  if (auto p = env.get_nonempty("AWS_CONFIG_FILE")) {
    out.config_path = expand_home(*p, env);
  } else if (home) {
    out.config_path = std::filesystem::path(*home) / ".aws" / "config";
  }
  if (auto p = env.get_nonempty("AWS_SHARED_CREDENTIALS_FILE")) {
    out.credentials_path = expand_home(*p, env);
  } else if (home) {
    out.credentials_path = std::filesystem::path(*home) / ".aws" / "credentials";
  }
  if (auto profile = env.get_nonempty("AWS_PROFILE")) {
    out.selected = *profile;
    out.selected_explicitly = true;
  } else {
    out.selected = "default";
  }

  if (out.config_path) {
    // A read that fails returns the error. A read that yields nothing leaves config_found false
    // and parses nothing.
    auto text = ZELTO_TRY(files.read(*out.config_path));
    if (text) {
      out.config_found = true;
      ZELTO_TRY_VOID(parse_profile_file(*text, ProfileFileKind::Config, *out.config_path, out.set));
    }
  }
  if (out.credentials_path) {
    auto text = ZELTO_TRY(files.read(*out.credentials_path));
    if (text) {
      out.credentials_found = true;
      ZELTO_TRY_VOID(parse_profile_file(*text, ProfileFileKind::Credentials, *out.credentials_path, out.set));
    }
  }
  return out;
}

}  // namespace zelto::aws
