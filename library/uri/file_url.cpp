#include "uri/file_url.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace zelto::uri {

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  // "C:/x", "C|" and "C:#f" pass, but "C:x" fails because the third character must end the drive
  // letter.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

Result<std::filesystem::path> file_url_to_path(const Url& url) {
  auto refuse = [&] { return fail(Error::file_uri(url.href())); };
  if (url.scheme() != "file" || url.has_opaque_path()) return refuse();
  // An absent or empty host passes this check; only a named host other than "localhost" is
  // refused.
  if (url.has_host() && url.host_str() != "localhost") return refuse();
  const auto segments = url.path_segments();
  if (!segments) return refuse();
  std::string path;
  for (const auto& segment : *segments) {
    const std::string decoded = percent_decode(segment);
    if (utf8_check(decoded) || decoded.find('\0') != std::string::npos) return refuse();
    // An escaped "/" ("%2F") would split the segment into further components, ".." ones among
    // them: the path would name another file than the URL's segments do.
    if (decoded.find('/') != std::string::npos) return refuse();
    path.push_back('/');
    path += decoded;
  }
  // Reached only when there are no segments, which still names the root.
  if (path.empty()) path = "/";
  return std::filesystem::path(path);
}

Result<Url> file_url_from_path(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail(Error::file_uri(path.string()));
  std::string text = "file://";
  bool any = false;
  // relative_path drops the root, so "/a/b/" yields "a", "b" and an empty name for the trailing
  // separator.
  for (const auto& component : path.relative_path()) {
    const std::string name = component.string();
    if (name.empty()) continue;  // a trailing separator
    text.push_back('/');
    text += percent_encode(name, EncodeSet::PathSegment);
    any = true;
  }
  if (!any || path.string().back() == '/') text.push_back('/');
  // If the assembled text does not parse, the path's text is reported as the error.
  if (auto url = Url::parse(text)) return url;
  return fail(Error::file_uri(path.string()));
}

}  // namespace zelto::uri
