#include "manifest/path.hpp"

#include <cstring>
#include <functional>

#include "core/debug.hpp"
#include "core/utf8.hpp"

namespace zelto::manifest {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Walks the components that count, without allocating.
class Components {
 public:
  explicit Components(std::string_view text) : text_(text) {}

  // The next counting component, or false at the end.
  bool next(std::string_view& out) {
    while (pos_ < text_.size()) {
      while (pos_ < text_.size() && is_separator(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) return false;
      const std::size_t start = pos_;
      while (pos_ < text_.size() && !is_separator(text_[pos_])) ++pos_;
      const std::string_view c = text_.substr(start, pos_ - start);
      // A "." counts only at the very start ("./a" is not "a"); elsewhere it names nothing.
      if (c == "." && start != 0) continue;
      out = c;
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A path whose components are its text split at "/": no "\\", no empty component (a leading,
// doubled or trailing "/") and no "." component after the first. Most logical paths are plain.
bool is_plain(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/' || p.find('\\') != std::string_view::npos) return false;
  for (std::size_t at = p.find('/'); at != std::string_view::npos; at = p.find('/', at + 1)) {
    const std::size_t next = at + 1;  // a character follows: the path does not end in "/"
    if (p[next] == '/') return false;
    if (p[next] == '.' && (next + 1 == p.size() || p[next + 1] == '/')) return false;
  }
  return true;
}

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
  // Equal texts are equal paths; the common case of a lookup by the stored key.
  if (a == b) return 0;
  if (is_plain(a) && is_plain(b)) {
    // Component order of plain paths is the order of their texts with "/" below every other
    // byte: at the first difference a "/" (or the end) closes the shorter component.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) return a.size() < b.size() ? -1 : 1;  // not equal, so one is longer
    if (a[i] == '/') return -1;
    if (b[i] == '/') return 1;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  Components ca(a), cb(b);
  std::string_view x, y;
  while (true) {
    const bool has_a = ca.next(x);
    const bool has_b = cb.next(y);
    if (!has_a || !has_b) return has_a == has_b ? 0 : (has_a ? 1 : -1);
    const int c = compare_bytes(x, y);
    if (c != 0) return c;
  }
}

int LogicalPath::compare(const LogicalPath& a, const LogicalPath& b) { return compare_paths(a.text_, b.text_); }

std::vector<std::string> LogicalPath::components() const {
  std::vector<std::string> out;
  Components c(text_);
  std::string_view part;
  while (c.next(part)) out.emplace_back(part);
  return out;
}

bool LogicalPath::is_valid_utf8() const { return zelto::is_valid_utf8(text_); }

std::string LogicalPath::display() const {
  if (zelto::is_valid_utf8(text_)) return text_;
  return utf8_decode_lossy(text_);
}

std::string LogicalPath::debug() const { return debug_quote(display()); }

}  // namespace zelto::manifest

std::size_t std::hash<zelto::manifest::LogicalPath>::operator()(const zelto::manifest::LogicalPath& p) const noexcept {
  std::size_t h = 0;
  for (const std::string& c : p.components()) h = h * 1000003u ^ std::hash<std::string>{}(c);
  return h;
}
