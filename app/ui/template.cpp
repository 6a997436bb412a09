#include "app/ui/template.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "app/embed/embedded_files.hpp"
#include "app/ui/escape.hpp"
#include "core/log.hpp"

namespace zelto::desk::ui {
namespace {

constexpr std::string_view kLogTarget = "zelto_desk::ui";

// Length in bytes of the white-space code point that starts at `i`, or 0.
std::size_t whitespace_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Stands for one run of white space of a compacted source until the rendering ends. The byte never
// occurs in UTF-8, and every escaped value is UTF-8, so no value can hold it.
constexpr char kBlankMark = '\xFF';

std::string mark_template_whitespace(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    if (source.substr(i, 2) == "{{") {
      const bool triple = source.substr(i, 3) == "{{{";
      const std::size_t close = source.find(triple ? "}}}" : "}}", i + 2);
      if (close == std::string_view::npos) {  // not a tag; left for the engine
        out.append(source.substr(i));
        break;
      }
      const std::size_t end = close + (triple ? 3 : 2);
      // Comments render as nothing; a tag's own blanks are the engine's to read.
      if (source[i + 2] != '!') out.append(source.substr(i, end - i));
      i = end;
      continue;
    }
    if (const std::size_t n = whitespace_at(source, i)) {
      if (out.empty() || out.back() != kBlankMark) out.push_back(kBlankMark);
      i += n;
      continue;
    }
    out.push_back(source[i]);
    ++i;
  }
  return out;
}

// Runs of marks (one run may span sections and values that rendered empty) become one blank; marks
// at either end go.
void resolve_blank_marks(std::string& html) {
  std::size_t w = 0;
  bool pending = false;
  for (std::size_t r = 0; r < html.size(); ++r) {
    if (html[r] == kBlankMark) {
      pending = w > 0;
      continue;
    }
    if (pending) html[w++] = ' ';
    pending = false;
    html[w++] = html[r];
  }
  html.resize(w);
}

std::once_flag engine_once;

struct TemplateCache {
  std::mutex mutex;
  std::map<std::pair<std::string, Form>, std::unique_ptr<const Template>, std::less<>> entries;
};

TemplateCache& cache() {
  static TemplateCache c;
  return c;
}

}  // namespace

std::string compact_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = whitespace_at(text, i)) {
      pending_blank = !out.empty();
      i += n;
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string compact_template_source(std::string_view source) { return mark_template_whitespace(source); }

void ensure_engine() {
  std::call_once(engine_once, [] {
    mstch::config::escape = [](const std::string& value) { return escape_html(value); };
  });
}

Template::Template(std::string name, std::string_view source, Form form)
    : name_(std::move(name)),
      source_(form == Form::Compact ? compact_template_source(source) : std::string(source)),
      form_(form) {}

AppResult<std::string> Template::render(const mstch::node& data, const Partials& partials) const {
  ensure_engine();
  try {
    std::string html = mstch::render(source_, data, partials);
    if (form_ == Form::Compact) resolve_blank_marks(html);
    return html;
  } catch (const std::exception& e) {
    // The engine throws only on a defect of the template itself or when memory runs out; the
    // caller reports the write failure, the log keeps the engine's own words.
    log::error(kLogTarget, "Rendering {} failed: {}", name_, e.what());
    return app_fail(AppError::template_error(std::string(kTemplateFailure)));
  } catch (...) {
    log::error(kLogTarget, "Rendering {} failed", name_);
    return app_fail(AppError::template_error(std::string(kTemplateFailure)));
  }
}

AppResult<const Template*> load_template(std::string_view key, Form form) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(std::pair<std::string, Form>(std::string(key), form));
  if (it != c.entries.end()) return it->second.get();
  auto source = embed::get_file(key);
  if (!source) return app_fail(AppError::template_error("no template " + std::string(key)));
  auto made = std::make_unique<const Template>(std::string(key), *source, form);
  const Template* result = made.get();
  c.entries.emplace(std::pair<std::string, Form>(std::string(key), form), std::move(made));
  return result;
}

AppResult<const Template*> component_template(std::string_view name) {
  return load_template("/templates/components/" + std::string(name) + ".html", Form::Compact);
}

AppResult<const Template*> page_template(std::string_view name, Form form) {
  return load_template("/templates/pages/" + std::string(name) + ".html", form);
}

}  // namespace zelto::desk::ui
