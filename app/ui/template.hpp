#pragma once
// The template engine: Mustache templates (mstch) read from the embedded frontend table, with the
// five-character escaper of escape.hpp for every {{value}}. Texts and class lists are computed in
// C++ and handed over as data; rendered components go in raw ({{{markup}}}); no lambdas, whose
// output the engine would not escape.
//
// Compaction: a compacted template has its SOURCE compacted when it is loaded: Mustache comments
// are dropped and every run of Unicode white space outside the tags is marked; when the rendering
// ends, each run of marks (a run may span sections and values that rendered empty) becomes one
// blank and marks at either end go. The result is what compacting the whole text would give for
// the template's own white space, while the values, inserted between the marks, come out exactly
// as they went in: a path, namespace or message with two blanks, a tab or U+00A0 is unchanged.
// A raw slot ({{{ }}}) holds only markup rendered by these components, never outside text.
#include <map>
#include <mstch/mstch.hpp>
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"

namespace zelto::desk::ui {

enum class Form : unsigned char {
  AsWritten,  // the source as it lies in templates/
  Compact,    // the source compacted as described above
};

// Every run of Unicode white space (the White_Space property: tab to carriage return, blank, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) becomes one blank;
// leading and trailing white space is dropped.
std::string compact_whitespace(std::string_view text);
// The compaction of a template source (see above): its white space outside the tags marked, ready
// for Template of Form::Compact.
std::string compact_template_source(std::string_view source);

using Partials = std::map<std::string, std::string>;

// The message of a failed rendering, carried by AppError Template.
inline constexpr std::string_view kTemplateFailure = "an error occurred when formatting an argument";

class Template {
 public:
  // A template made from its source text (compacted first for Form::Compact); `name` names it in logs.
  Template(std::string name, std::string_view source, Form form);

  const std::string& name() const { return name_; }
  const std::string& source() const { return source_; }
  Form form() const { return form_; }

  // Renders with the escaper installed; a failure of the engine is AppError Template.
  AppResult<std::string> render(const mstch::node& data, const Partials& partials = {}) const;

 private:
  std::string name_;
  std::string source_;
  Form form_;
};

// The embedded template under `key` ("/templates/components/button.html") in the given form, read
// and compacted once per process and then shared. A key missing from the table is AppError Template.
AppResult<const Template*> load_template(std::string_view key, Form form);
// "/templates/components/<name>.html". Components are always compacted: the white space between
// their elements carries no meaning, and a compacted page can then hold them as they are.
AppResult<const Template*> component_template(std::string_view name);
// "/templates/pages/<name>.html"; the five compacted pages ask for Form::Compact.
AppResult<const Template*> page_template(std::string_view name, Form form);

// Installs the escaper into the engine; idempotent and safe from any thread. Every render calls it.
void ensure_engine();

}  // namespace zelto::desk::ui
