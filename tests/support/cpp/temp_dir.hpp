#pragma once
// A fresh folder for one test, removed with everything in it when the object goes.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zelto-test-") : TempDir(std::filesystem::temp_directory_path(), prefix) {}
  // A fresh folder inside `parent` (which must exist).
  TempDir(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

  // Every entry below the folder, relative to it, sorted (for "nothing was created" checks).
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      out.push_back(e.path().lexically_relative(path_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below `dir` but those inside `except` (links not followed), each as its relative
// path with its kind and, for a file, its content: equal snapshots mean nothing there was written,
// replaced or removed.
inline std::vector<std::string> snapshot_except(const std::filesystem::path& dir,
                                                const std::vector<std::filesystem::path>& except) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (std::find(except.begin(), except.end(), p) != except.end()) {
      it.disable_recursion_pending();
      continue;
    }
    std::string entry = p.lexically_relative(dir).string();
    if (it->is_symlink()) {
      entry += " -> " + fs::read_symlink(p).string();
    } else if (it->is_regular_file()) {
      entry += ": " + read_text(p);
    } else if (it->is_directory()) {
      entry += "/";
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace zelto::testing
