#pragma once
// The frontend files compiled into the program: start file, page shells, page script, style sheets,
// fonts, images and template sources. Serving a file never touches the disk.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::desk::embed {

struct EmbeddedFile {
  std::string_view key;              // absolute URL path inside the frontend folder, e.g. "/pages/commit.html"
  const unsigned char* compressed;   // one brotli stream, in the program's read-only data
  std::size_t compressed_size;
  std::size_t size;                  // the file's own size
};

// Every entry, sorted by key (generated at build time).
std::span<const EmbeddedFile> embedded_files();

// The file's bytes, decompressed into a new buffer; none when no entry has exactly this key.
std::optional<std::string> get_file(std::string_view key);

// The script sources of a content-security policy: "'sha256-<Base64 digest>'" of "/dist/main.js".
// No policy is configured, so nothing uses them; kept with the table they describe.
std::vector<std::string> script_digests();

}  // namespace zelto::desk::embed
