// Build-time tool: compresses each frontend file with brotli and writes the C++ table that embeds them.
// Usage: zelto-embed <output .cpp> <blob folder> [<key> <path>]...
// A file path is embedded under its key; a folder is walked and each file below it is embedded under
// "<key>/<relative path>" ("/" mounts at the root; hidden entries and node_modules skipped); a missing path adds nothing. The
// walk happens at build time, so files that the build itself produces (the page script bundle) are
// found too. The blobs are pulled into the program's
// read-only data with .incbin, so the compiler never parses megabytes of array initialisers.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string key;
  std::filesystem::path source;
};

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_if_changed(const std::filesystem::path& path, const std::string& data) {
  std::string old;
  if (read_file(path, old) && old == data) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::string compress(const std::string& data) {
  // Large files (the source map) at a lower quality: the build stays quick, the table stays small.
  int quality = data.size() > (1u << 20) ? 9 : BROTLI_MAX_QUALITY;
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

// A C++ string literal for a key (keys are UTF-8 paths; anything unusual is escaped).
std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string asm_path(const std::filesystem::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The table's text names each blob's fingerprint, so changed contents always recompile the table
// (the assembler's .incbin is not a dependency the build tool sees).
std::uint64_t fnv1a(const std::string& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    std::cerr << "usage: zelto-embed <output .cpp> <blob folder> [<key> <path>]...\n";
    return 2;
  }
  std::vector<Entry> entries;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::filesystem::path path = argv[i + 1];
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      entries.push_back({key, path});
      continue;
    }
    if (!std::filesystem::is_directory(path, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      auto name = it->path().filename().string();
      if (name.starts_with('.') || name == "node_modules") {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      auto rel = std::filesystem::relative(it->path(), path).generic_string();
      entries.push_back({(key.ends_with('/') ? key : key + "/") + rel, it->path()});
    }
    if (ec) {
      std::cerr << "zelto-embed: cannot walk " << path << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].key == entries[i - 1].key) {
      std::cerr << "zelto-embed: duplicate key " << entries[i].key << "\n";
      return 1;
    }
  }

  std::filesystem::path blobs = argv[2];
  std::filesystem::create_directories(blobs);
  std::string asm_text, table;
  std::vector<std::size_t> sizes, packed;
  std::vector<std::uint64_t> fingerprints;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string data;
    if (!read_file(entries[i].source, data)) {
      std::cerr << "zelto-embed: cannot read " << entries[i].source << "\n";
      return 1;
    }
    std::string br = compress(data);
    if (br.empty() && !data.empty()) {
      std::cerr << "zelto-embed: brotli failed for " << entries[i].source << "\n";
      return 1;
    }
    auto blob = blobs / (std::to_string(i) + ".br");
    if (!write_if_changed(blob, br)) {
      std::cerr << "zelto-embed: cannot write " << blob << "\n";
      return 1;
    }
    sizes.push_back(data.size());
    fingerprints.push_back(fnv1a(br));
    packed.push_back(br.size());
    std::string sym = "zelto_embedded_blob_" + std::to_string(i);
    asm_text += "  \".globl " + sym + "\\n.hidden " + sym + "\\n.balign 16\\n" + sym + ":\\n.incbin \\\"" +
                asm_path(std::filesystem::absolute(blob)) + "\\\"\\n\"\n";
  }

  std::string out =
      "// Generated by zelto-embed: the embedded frontend files, sorted by key. Do not edit.\n"
      "#include \"app/embed/embedded_files.hpp\"\n\n"
      "__asm__(\".section .rodata\\n\"\n" +
      asm_text + "  \".previous\\n\");\n\n";
  out += "extern \"C\" {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += "extern const unsigned char zelto_embedded_blob_" + std::to_string(i) + "[];\n";
  out += "}\n\nnamespace zelto::desk::embed {\nnamespace {\nconstexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "  {" + cpp_literal(entries[i].key) + ", zelto_embedded_blob_" + std::to_string(i) + ", " +
           std::to_string(packed[i]) + "u, " + std::to_string(sizes[i]) + "u},  // " +
           std::to_string(fingerprints[i]) + "\n";
  }
  if (entries.empty()) out += "  {\"\", nullptr, 0u, 0u},\n";
  out += "};\n}  // namespace\n\nstd::span<const EmbeddedFile> embedded_files() {\n  return std::span<const EmbeddedFile>(kFiles, " +
         std::to_string(entries.size()) + ");\n}\n\n}  // namespace zelto::desk::embed\n";
  if (!write_if_changed(argv[1], out)) {
    std::cerr << "zelto-embed: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
