#pragma once
// Serving the embedded frontend files on the application's own origin: which file a request names,
// its fallbacks, and the answer's content type and origin header.
#include <string>
#include <string_view>

namespace zelto::desk::embed {

struct ServedFile {
  int status = 200;
  std::string content_type;
  std::string allow_origin;  // echoed into Access-Control-Allow-Origin
  std::string body;
  std::string key;           // the table key that was served; empty for a failure
};

// The table key a request URL names: query and fragment dropped, origin cut off, a trailing "/"
// removed, percent-decoded (bytes that are not UTF-8 become U+FFFD), empty components dropped.
// An empty path gives "/index.html".
std::string request_key(std::string_view request_url);

// The content type of a key by its extension ("text/html", "text/javascript", ...);
// "application/octet-stream" for kinds the table does not hold.
std::string_view content_type_for(std::string_view key);

// The answer to one request of the web view: the named file, else "<path>.html", "<path>/index.html"
// and finally "/index.html"; status 500 with a text body when even that is missing.
ServedFile serve(std::string_view request_url, std::string_view origin);

}  // namespace zelto::desk::embed
