// The shared AWS configuration and credentials files on any bytes (the first byte picks the file: even the configuration, odd the credentials):
// a file fails with its path and line, or gives sections whose keys are in lower case and whose
// empty values count as absent; reading the same file again over its own result changes nothing.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "aws/profile_file.hpp"
#include "support/fuzz_input.hpp"

using namespace zelto;

namespace {

bool lower_case(std::string_view key) {
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

void check_section(const aws::ProfileSection& section) {
  for (const auto& [key, value] : section.properties) {
    if (!lower_case(key)) std::abort();
    if (section.get(key).has_value() == value.empty()) std::abort();
  }
  for (const auto& [key, settings] : section.sub_properties) {
    if (!lower_case(key)) std::abort();
    for (const auto& [subkey, value] : settings) {
      if (!lower_case(subkey)) std::abort();
      if (section.get_sub(key, subkey).has_value() == value.empty()) std::abort();
    }
  }
}

using Sections = std::map<std::string, aws::ProfileSection, std::less<>>;

bool same(const Sections& a, const Sections& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.name != j->second.name || i->second.properties != j->second.properties ||
        i->second.sub_properties != j->second.sub_properties) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::input_text(data, size);
  if (input.empty()) return 0;
  const auto kind = (input[0] & 1) != 0 ? aws::ProfileFileKind::Credentials : aws::ProfileFileKind::Config;
  const std::string_view text = input.substr(1);
  const std::string path = kind == aws::ProfileFileKind::Config ? "/fuzz/config" : "/fuzz/credentials";
  aws::ProfileSet set;
  auto parsed = aws::parse_profile_file(text, kind, path, set);
  if (!parsed) {
    if (parsed.error().message().find(path + " line ") == std::string::npos) std::abort();
    return 0;
  }
  for (const auto* sections : {&set.profiles, &set.sso_sessions, &set.services}) {
    for (const auto& [name, section] : *sections) check_section(section);
  }
  if (kind == aws::ProfileFileKind::Credentials && !(set.sso_sessions.empty() && set.services.empty())) std::abort();
  aws::ProfileSet twice = set;
  if (!aws::parse_profile_file(text, kind, path, twice)) std::abort();
  if (!same(twice.profiles, set.profiles) || !same(twice.sso_sessions, set.sso_sessions) ||
      !same(twice.services, set.services)) {
    std::abort();
  }
  return 0;
}
