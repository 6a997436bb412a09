/*
 * Turns a web-view request URL into a table key and serves the first embedded file found in a
 * fixed list of fallbacks. The content type comes from that file's extension. request_key
 * normalises and percent-decodes the path, serve tries the candidates through get_file, and
 * content_type_for labels the match.
 */
#include "app/embed/serve.hpp"

#include <array>
#include <optional>

#include "app/embed/embedded_files.hpp"
#include "core/utf8.hpp"
#include "uri/url.hpp"

namespace zelto::desk::embed {
namespace {

// The path part of a request URL without query and fragment, in its serialised (escaped) form.
std::string request_path(std::string_view request_url) {
  if (auto url = uri::Url::parse(request_url); url && !url->has_opaque_path()) return url->path();
  // Not an absolute URL: a bare path as the view may hand it over.
  auto end = request_url.find_first_of("?#");
  return std::string(request_url.substr(0, end));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string request_key(std::string_view request_url) {
  std::string path = request_path(request_url);
  // Only one trailing slash is dropped here. The component split below removes any further empty
  // components.
  if (!path.empty() && path.back() == '/') path.pop_back();
  std::string decoded = utf8_decode_lossy(uri::percent_decode(path));
  std::string key;
  std::size_t start = 0;
  // The <= lets the last component after the final slash be taken. For example "/a//b" yields "",
  // "a", "", "b"; the empty parts are skipped, giving "/a/b". An empty path yields no components,
  // so the key stays empty.
  while (start <= decoded.size()) {
    auto slash = decoded.find('/', start);
    if (slash == std::string::npos) slash = decoded.size();
    if (slash > start) {
      key += '/';
      key.append(decoded, start, slash - start);
    }
    start = slash + 1;
  }
  return key.empty() ? "/index.html" : key;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff", "application/font-woff"},
      {".woff2", "application/font-woff"},
      {".json", "application/json"},
  }};
  // Matching is a case-sensitive suffix test, so "A.HTML" falls through to
  // application/octet-stream.
  for (auto [ext, type] : kTypes)
    if (ends_with(key, ext)) return type;
  return "application/octet-stream";
}

ServedFile serve(std::string_view request_url, std::string_view origin) {
  std::string key = request_key(request_url);
  ServedFile out;
  out.allow_origin = std::string(origin);
  // The candidates are tried in order. For "/pages/commit" they are "/pages/commit",
  // "/pages/commit.html", "/pages/commit/index.html" and then "/index.html", so an unknown path
  // gets the start file. The content type follows the candidate that matched, not the requested
  // key.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto body = get_file(candidate)) {
      out.content_type = std::string(content_type_for(candidate));
      out.body = std::move(*body);
      out.key = std::move(candidate);
      return out;
    }
  }
  // This is reached only when the table lacks "/index.html" itself, and key is left empty to mark
  // the failure.
  out.status = 500;
  out.content_type = "text/plain";
  out.body = "asset not found: index.html";
  return out;
}

}  // namespace zelto::desk::embed
