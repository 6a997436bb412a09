#pragma once
// Markup read back by an HTML5 parser (gumbo), so tests check what a browser would see: elements,
// classes, attributes and texts with every character reference decoded. Header-only; a test that
// includes it links PkgConfig::GUMBO.
#include <gumbo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::testing {

class HtmlNode {
 public:
  explicit HtmlNode(const GumboNode* node) : node_(node) {}

  bool is_element() const { return node_->type == GUMBO_NODE_ELEMENT; }
  // The element's lower-case tag name.
  std::string tag() const {
    if (!is_element()) return {};
    const GumboElement& e = node_->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return std::string(piece.data, piece.length);
  }

  std::optional<std::string> attr(std::string_view name) const {
    if (!is_element()) return std::nullopt;
    const GumboVector& attrs = node_->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      if (name == a->name) return std::string(a->value);
    }
    return std::nullopt;
  }
  bool has_attr(std::string_view name) const { return attr(name).has_value(); }
  // Attribute names in the order the markup writes them.
  std::vector<std::string> attribute_names() const {
    std::vector<std::string> out;
    if (!is_element()) return out;
    const GumboVector& attrs = node_->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) out.emplace_back(static_cast<const GumboAttribute*>(attrs.data[i])->name);
    return out;
  }

  // The class attribute split at ASCII white space, as the DOM's classList does.
  std::vector<std::string> classes() const {
    std::vector<std::string> out;
    const std::string value = attr("class").value_or("");
    std::size_t at = 0;
    while (at < value.size()) {
      const auto start = value.find_first_not_of(" \t\n\f\r", at);
      if (start == std::string::npos) break;
      auto end = value.find_first_of(" \t\n\f\r", start);
      if (end == std::string::npos) end = value.size();
      out.push_back(value.substr(start, end - start));
      at = end;
    }
    return out;
  }
  bool has_class(std::string_view name) const {
    for (const auto& c : classes()) {
      if (c == name) return true;
    }
    return false;
  }

  // Every text below the node, in document order.
  std::string text() const {
    if (node_->type == GUMBO_NODE_TEXT || node_->type == GUMBO_NODE_WHITESPACE || node_->type == GUMBO_NODE_CDATA) {
      return node_->v.text.text;
    }
    std::string out;
    if (node_->type != GUMBO_NODE_ELEMENT && node_->type != GUMBO_NODE_DOCUMENT) return out;
    const GumboVector& kids = child_vector();
    for (unsigned i = 0; i < kids.length; ++i) out += HtmlNode(static_cast<const GumboNode*>(kids.data[i])).text();
    return out;
  }

  // Element children.
  std::vector<HtmlNode> children() const {
    std::vector<HtmlNode> out;
    if (node_->type != GUMBO_NODE_ELEMENT && node_->type != GUMBO_NODE_DOCUMENT) return out;
    const GumboVector& kids = child_vector();
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (k->type == GUMBO_NODE_ELEMENT) out.emplace_back(k);
    }
    return out;
  }

  // The children as a sequence of tag names, "#text" for non-blank text and "#comment" for
  // comments (blank text left out): the order of what an element holds.
  std::vector<std::string> child_sequence() const {
    std::vector<std::string> out;
    if (node_->type != GUMBO_NODE_ELEMENT) return out;
    const GumboVector& kids = child_vector();
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (k->type == GUMBO_NODE_ELEMENT) out.push_back(HtmlNode(k).tag());
      if (k->type == GUMBO_NODE_TEXT) out.emplace_back("#text");
      if (k->type == GUMBO_NODE_COMMENT) out.emplace_back("#comment");
    }
    return out;
  }

  // Descendant elements (not the node itself) in document order, optionally of one tag and holding
  // one class.
  std::vector<HtmlNode> all(std::string_view tag = {}, std::string_view cls = {}) const {
    std::vector<HtmlNode> out;
    collect(tag, cls, out);
    return out;
  }
  // The first such descendant; none when there is none.
  std::optional<HtmlNode> first(std::string_view tag = {}, std::string_view cls = {}) const {
    auto found = all(tag, cls);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  const GumboNode* raw() const { return node_; }

 private:
  const GumboVector& child_vector() const {
    return node_->type == GUMBO_NODE_DOCUMENT ? node_->v.document.children : node_->v.element.children;
  }
  void collect(std::string_view tag, std::string_view cls, std::vector<HtmlNode>& out) const {
    for (const auto& child : children()) {
      if ((tag.empty() || child.tag() == tag) && (cls.empty() || child.has_class(cls))) out.push_back(child);
      child.collect(tag, cls, out);
    }
  }

  const GumboNode* node_;
};

// A parsed fragment (as the page script's innerHTML would parse it, in a body) or a whole document.
class HtmlDoc {
 public:
  enum class Mode { Fragment, Document };
  explicit HtmlDoc(const std::string& html, Mode mode = Mode::Fragment) {
    options_ = kGumboDefaultOptions;
    if (mode == Mode::Fragment) {
      options_.fragment_context = GUMBO_TAG_BODY;
      options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    output_ = gumbo_parse_with_options(&options_, html.data(), html.size());
  }
  ~HtmlDoc() { gumbo_destroy_output(&options_, output_); }
  HtmlDoc(const HtmlDoc&) = delete;
  HtmlDoc& operator=(const HtmlDoc&) = delete;

  // The fragment's container (an html element holding the fragment's nodes), or the html element.
  HtmlNode root() const { return HtmlNode(output_->root); }
  // Parse errors the parser reported (unclosed elements, stray end tags, bad references...).
  unsigned error_count() const { return output_->errors.length; }

 private:
  GumboOptions options_;
  GumboOutput* output_;
};

}  // namespace zelto::testing
