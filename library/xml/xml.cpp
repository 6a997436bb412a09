/*
 * Parses a small subset of XML into a tree of Element nodes that hold local names and decoded
 * text, and escapes text for output. parse hands the whole input to a Parser. Its document() skips
 * a UTF-8 byte-order mark and any leading comments and processing instructions, then reads one
 * root element through the recursive element(). Every step advances a single shared position over
 * the input. Attributes are read but not kept, namespace prefixes are stripped from names, and
 * declarations are refused. Element's lookups then walk the finished tree.
 */
#include "xml/xml.hpp"

#include <cstdint>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace zelto::xml {
namespace {

// The root is read at depth 0 and only depth > 64 is refused, so at most 65 nested levels are
// accepted.
constexpr int kMaxDepth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_name_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Any byte at or above 0x80 counts as a name character, so non-ASCII UTF-8 names pass without
  // their sequences being checked.
  return is_ascii_alpha(b) || is_ascii_digit(b) || c == '_' || c == '-' || c == '.' || c == ':' || b >= 0x80;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::expected<Element, std::string> document() {
    // The three bytes are the UTF-8 encoding of the byte-order mark.
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    for (;;) {
      skip_space();
      if (starts("<?")) {
        if (!skip_past("?>")) return std::unexpected("unterminated processing instruction");
      } else if (starts("<!--")) {
        if (!skip_past("-->")) return std::unexpected("unterminated comment");
      } else if (starts("<!")) {
        return std::unexpected("document type declarations are not accepted");
      } else {
        break;
      }
    }
    // If only blanks, comments or instructions came before the end, the error is "empty document";
    // other leftover text gives "no root element".
    if (!starts("<")) return std::unexpected(pos_ >= s_.size() ? "empty document" : "no root element");
    Element root;
    if (auto r = element(root, 0); !r) return std::unexpected(r.error());
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) break;
      if (starts("<!--")) {
        if (!skip_past("-->")) return std::unexpected("unterminated comment");
        continue;
      }
      if (starts("<?")) {
        if (!skip_past("?>")) return std::unexpected("unterminated processing instruction");
        continue;
      }
      return std::unexpected("content after the root element");
    }
    return root;
  }

 private:
  // At the end of the input substr yields an empty view, so this is simply false there.
  bool starts(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  // Jumps just past the first occurrence of end. When end is missing, pos_ is left unchanged.
  bool skip_past(std::string_view end) {
    auto at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }
  // The run may be empty; each caller treats an empty name as an error.
  std::string name() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  // Keeps the text after the last colon: "s3:Key" becomes "Key", and "Key" stays as it is.
  static std::string local(std::string qname) {
    auto colon = qname.rfind(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
  }

  // Appends raw to out with the five predefined entities and numeric character references
  // resolved. For example, "&#x41;" gives ent "#x41" and digits "41", so cp = 4*16+1 = 65, which
  // is appended as "A".
  std::expected<void, std::string> decode(std::string_view raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out.push_back(raw[i]);
        continue;
      }
      auto semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::unexpected("unterminated entity reference");
      std::string_view ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "lt") {
        out.push_back('<');
      } else if (ent == "gt") {
        out.push_back('>');
      } else if (ent == "amp") {
        out.push_back('&');
      } else if (ent == "quot") {
        out.push_back('"');
      } else if (ent == "apos") {
        out.push_back('\'');
      } else if (ent.size() > 1 && ent[0] == '#') {
        std::uint32_t cp = 0;
        const bool hexa = ent[1] == 'x' || ent[1] == 'X';
        std::string_view digits = ent.substr(hexa ? 2 : 1);
        // Eight digits at most keeps cp within 32 bits before the range check below.
        if (digits.empty() || digits.size() > 8) return std::unexpected("bad character reference");
        for (char c : digits) {
          const auto b = static_cast<unsigned char>(c);
          const int v = hexa ? hex_digit_value(b) : (is_ascii_digit(b) ? b - '0' : -1);
          if (v < 0) return std::unexpected("bad character reference");
          cp = cp * (hexa ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
        // Zero, values past U+10FFFF and surrogate code points have no valid UTF-8 form, so they
        // are refused.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::unexpected("bad character reference");
        append_utf8(out, cp);
      } else {
        return std::unexpected("unknown entity reference");
      }
      // The loop's ++i then steps past the ';'.
      i = semi;
    }
    return {};
  }

  // Expects pos_ on the '<' of a start tag. Returns with pos_ just after the matching end tag or
  // the "/>".
  std::expected<void, std::string> element(Element& el, int depth) {
    if (depth > kMaxDepth) return std::unexpected("elements nested too deeply");
    ++pos_;  // '<'
    std::string qname = name();
    if (qname.empty()) return std::unexpected("bad element name");
    el.name = local(qname);
    // Attributes are read past and dropped (S3 replies carry only xmlns).
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) return std::unexpected("unterminated start tag");
      if (starts("/>")) {
        pos_ += 2;
        return {};
      }
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (name().empty()) return std::unexpected("bad attribute");
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '=') return std::unexpected("bad attribute");
      ++pos_;
      skip_space();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return std::unexpected("bad attribute");
      char q = s_[pos_++];
      auto end = s_.find(q, pos_);
      if (end == std::string_view::npos) return std::unexpected("unterminated attribute");
      pos_ = end + 1;
    }
    for (;;) {
      if (pos_ >= s_.size()) return std::unexpected("unterminated element " + el.name);
      if (starts("</")) {
        pos_ += 2;
        std::string closing = name();
        skip_space();
        // The end tag is compared with the full qualified name, so its prefix must match the start
        // tag's prefix.
        if (pos_ >= s_.size() || s_[pos_] != '>' || closing != qname) return std::unexpected("mismatched end tag");
        ++pos_;
        return {};
      }
      if (starts("<!--")) {
        if (!skip_past("-->")) return std::unexpected("unterminated comment");
        continue;
      }
      if (starts("<![CDATA[")) {
        auto end = s_.find("]]>", pos_);
        if (end == std::string_view::npos) return std::unexpected("unterminated CDATA section");
        // CDATA text is appended raw, without entity decoding; 9 is the length of "<![CDATA[".
        el.text.append(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
        continue;
      }
      if (starts("<?")) {
        if (!skip_past("?>")) return std::unexpected("unterminated processing instruction");
        continue;
      }
      if (starts("<!")) return std::unexpected("declarations are not accepted");
      if (s_[pos_] == '<') {
        // The child is added before it is parsed, so a failure leaves a partly filled child in
        // place; the error is still propagated.
        el.children.emplace_back();
        if (auto r = element(el.children.back(), depth + 1); !r) return r;
        continue;
      }
      // Text runs up to the next '<'. All runs and CDATA sections, blanks included, are
      // concatenated into el.text.
      auto next = s_.find('<', pos_);
      if (next == std::string_view::npos) next = s_.size();
      if (auto r = decode(s_.substr(pos_, next - pos_), el.text); !r) return r;
      pos_ = next;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// Returns the first direct child with that local name; deeper descendants are not searched.
const Element* Element::child(std::string_view local_name) const {
  for (const auto& c : children) {
    if (c.name == local_name) return &c;
  }
  return nullptr;
}

// Searches depth-first in document order, testing this element before its children.
const Element* Element::find(std::string_view local_name) const {
  if (name == local_name) return this;
  for (const auto& c : children) {
    if (const Element* hit = c.find(local_name)) return hit;
  }
  return nullptr;
}

// Returns none when there is no such child, and "" when the child exists but holds no text.
std::optional<std::string> Element::child_text(std::string_view local_name) const {
  if (const Element* c = child(local_name)) return c->text;
  return std::nullopt;
}

std::expected<Element, std::string> parse(std::string_view document) { return Parser(document).document(); }

// Apostrophes are left unescaped; the other four special characters become entity references.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace zelto::xml
