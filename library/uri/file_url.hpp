#pragma once
// file: URLs on POSIX: a URL as an absolute path and back, and the URL Standard's Windows drive
// letters, which the parser's file states recognise.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "uri/url.hpp"

namespace zelto::uri {

// A file: URL as an absolute POSIX path. The host must be absent, empty or "localhost"; each
// segment is percent-decoded and must be UTF-8 without NUL bytes or "/" (an escaped "/" would add
// components the URL does not have, ".." among them). Any other scheme, host or
// segment: Error kind FileUri carrying the URL's text.
Result<std::filesystem::path> file_url_to_path(const Url& url);
// The file: URL of an absolute path, each component percent-encoded as a path segment.
// A relative path: Error kind FileUri carrying the path.
Result<Url> file_url_from_path(const std::filesystem::path& path);

// "C:" or "C|" (any ASCII letter); normalised: "C:" only.
bool is_windows_drive_letter(std::string_view s);
bool is_normalized_windows_drive_letter(std::string_view s);
// A drive letter followed by the end, "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view s);

}  // namespace zelto::uri
