#pragma once
// The little XML that AWS services speak (S3, STS): their replies (results and <Error> bodies) are read into a tree
// of elements; the CompleteMultipartUpload body is written with `escape`. No DTDs, no entity
// definitions, no external anything: a document that declares one is refused.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::xml {

struct Element {
  std::string name;  // the local name (a namespace prefix is dropped)
  std::string text;  // the character data directly inside, entities decoded
  std::vector<Element> children;

  const Element* child(std::string_view local_name) const;
  std::optional<std::string> child_text(std::string_view local_name) const;
  // The first element of that name at any depth below, in document order; this one included.
  const Element* find(std::string_view local_name) const;
};

// One document: optional whitespace (S3 may send blanks while it works), an optional XML
// declaration, comments, and one root element. Fails with a short reason.
std::expected<Element, std::string> parse(std::string_view document);

// Character data with &, < and > escaped (and " for good measure).
std::string escape(std::string_view text);

}  // namespace zelto::xml
