#pragma once
// The logical path of a package file: its key in a manifest.
//
// Held as the bytes it was given (separators as written) and compared as a path, component by
// component: "/" and "\" both separate; empty components and "." components (except a "." at the
// very start) do not count; components compare by their bytes; a path whose components begin
// another's comes first. So "a//b", "a/b/" and "a\b" are the same key, and "a/b" sorts before
// "a-b". Tables, manifest files and the top hash all take rows in this order.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::manifest {

class LogicalPath {
 public:
  LogicalPath() = default;
  LogicalPath(std::string text) : text_(std::move(text)) {}  // NOLINT: a path is its text
  LogicalPath(std::string_view text) : text_(text) {}        // NOLINT
  LogicalPath(const char* text) : text_(text) {}             // NOLINT

  // The path as held, separators as written; may hold bytes that are not UTF-8
  // (a file name from the local disk).
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The components that count for identity and order.
  std::vector<std::string> components() const;

  bool is_valid_utf8() const;
  // The path as UTF-8 text: each ill-formed byte sequence becomes U+FFFD.
  std::string display() const;
  // The path between double quotes with escapes, as debug forms show it.
  std::string debug() const;

  // Path identity and path order (not plain text order).
  friend bool operator==(const LogicalPath& a, const LogicalPath& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const LogicalPath& a, const LogicalPath& b) {
    const int c = compare(a, b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  // Negative, zero or positive, by path order.
  static int compare(const LogicalPath& a, const LogicalPath& b);

 private:
  std::string text_;
};

// Two path texts by path order.
int compare_paths(std::string_view a, std::string_view b);

}  // namespace zelto::manifest

template <>
struct std::hash<zelto::manifest::LogicalPath> {
  // Hashes the counting components, so that equal paths hash alike.
  std::size_t operator()(const zelto::manifest::LogicalPath& p) const noexcept;
};
