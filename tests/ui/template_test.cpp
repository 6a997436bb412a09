// The escaper, the compaction of template sources and the loading of embedded templates.
#include <gtest/gtest.h>

#include <regex>

#include "app/embed/embedded_files.hpp"
#include "app/ui/escape.hpp"
#include "app/ui/template.hpp"
#include "html_doc.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using zelto::testing::HtmlDoc;

TEST(Escape, FiveCharactersBecomeDecimalReferencesAndNothingElseChanges) {
  EXPECT_EQ(escape_html(R"("&'<>)"), "&#34;&#38;&#39;&#60;&#62;");
  EXPECT_EQ(escape_html("a/b=c`d"), "a/b=c`d");
  EXPECT_EQ(escape_html("\u00A0\t\\"), "\u00A0\t\\");
  EXPECT_EQ(escape_html("é😀"), "é😀");
  // Bytes that are not UTF-8 show as U+FFFD, one per ill-formed sequence; the rest is kept.
  EXPECT_EQ(escape_html("a\xff<b\xc3"), "a\uFFFD&#60;b\uFFFD");
  EXPECT_EQ(escape_html("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate's bytes
}

TEST(Compaction, EveryRunOfUnicodeWhiteSpaceBecomesOneBlank) {
  EXPECT_EQ(compact_whitespace("  a \t\n\r\f\v b  "), "a b");
  for (const char* ws : {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A", "\u2028", "\u2029", "\u202F",
                         "\u205F", "\u3000"}) {
    EXPECT_EQ(compact_whitespace(std::string("a") + ws + "b"), "a b") << ws;
  }
  // Neighbours of the white-space characters are not white space.
  for (const char* other : {"\u200B", "\u180E", "\u2060", "\uFEFF", "\u00A1", "\u200C"}) {
    EXPECT_EQ(compact_whitespace(std::string("a") + other + "b"), std::string("a") + other + "b") << other;
  }
  EXPECT_EQ(compact_whitespace(" \n "), "");
}

TEST(Compaction, WhiteSpaceAroundSectionsMakesOneBlankWhateverRenders) {
  const std::string source =
      "<div class=\"container\">\n"
      "  {{! what the block holds }}\n"
      "  {{#first}}\n"
      "  <b>{{first}}</b>\n"
      "  {{/first}}\n"
      "  {{#second}}\n"
      "  <i>{{second}}</i>\n"
      "  {{/second}}\n"
      "</div>\n";
  Template compact("test", source, Form::Compact);
  EXPECT_EQ(compact.source().find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(compact.source().find("{{!"), std::string::npos);
  const auto render = [&](mstch::map data) { return *compact.render(data); };
  EXPECT_EQ(render({}), "<div class=\"container\"> </div>");
  EXPECT_EQ(render({{"first", std::string("1")}}), "<div class=\"container\"> <b>1</b> </div>");
  EXPECT_EQ(render({{"first", std::string("1")}, {"second", std::string("2")}}),
            "<div class=\"container\"> <b>1</b> <i>2</i> </div>");
  // Written as it is, the engine drops the same lines.
  Template written("test", source, Form::AsWritten);
  EXPECT_EQ(*written.render(mstch::map{{"first", std::string("1")}}),
            "<div class=\"container\">\n  <b>1</b>\n</div>\n");
}

// The mended fault: compacting a page's finished text would turn "a  b" in a path into "a b" and
// name another file. Only the template source is compacted; every value comes out as it went in.
TEST(Compaction, ValuesKeepTheirWhiteSpace) {
  const std::string source =
      "<form class=\"form\">\n"
      "  <input name=\"path\" value=\"{{path}}\" />\n"
      "  <textarea name=\"metadata\">{{meta}}</textarea>\n"
      "  <p class=\"name\">{{path}}</p>\n"
      "</form>\n";
  Template page("page", source, Form::Compact);
  for (const auto& v : testing::nasty_values()) {
    const auto html = page.render(mstch::map{{"path", v.value}, {"meta", v.value}});
    ASSERT_TRUE(html) << v.name;
    HtmlDoc doc(*html);
    EXPECT_EQ(doc.root().first("input")->attr("value"), v.expected()) << v.name;
    // A text area's content drops one leading line feed when parsed; none of the values starts with one.
    EXPECT_EQ(doc.root().first("textarea")->text(), v.expected()) << v.name;
    EXPECT_EQ(doc.root().first("p", "name")->text(), v.expected()) << v.name;
  }
  const auto plain = *page.render(mstch::map{{"path", std::string("x")}, {"meta", std::string("y")}});
  EXPECT_EQ(plain,
            "<form class=\"form\"> <input name=\"path\" value=\"x\" /> <textarea name=\"metadata\">y</textarea> "
            "<p class=\"name\">x</p> </form>");
}

TEST(Templates, EmbeddedComponentsLoadOnceAndMissingOnesFail) {
  const auto a = component_template("notify-error");
  const auto b = component_template("notify-error");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)->form(), Form::Compact);
  const auto written = load_template("/templates/components/notify-error.html", Form::AsWritten);
  ASSERT_TRUE(written);
  EXPECT_NE(*written, *a);
  EXPECT_EQ((*written)->source(), *embed::get_file("/templates/components/notify-error.html"));

  const auto missing = component_template("no-such-component");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppErrorKind::Template);
  EXPECT_EQ(page_template("no-such-page", Form::Compact).error().kind(), AppErrorKind::Template);
}

// The engine renders a broken template without complaint, so every embedded one is checked here:
// sections close in order, and no tag is left open.
TEST(Templates, EveryEmbeddedTemplateIsWellFormed) {
  const std::regex tag(R"(\{\{(\{?)([#^/>!&]?)\s*([^}]*?)\s*\}?\}\})");
  std::size_t checked = 0;
  for (const auto& file : embed::embedded_files()) {
    if (!file.key.starts_with("/templates/")) continue;
    // Comments may hold braces; they end at the first "}}".
    const std::string source = std::regex_replace(*embed::get_file(file.key), std::regex(R"(\{\{![\s\S]*?\}\})"), "");
    std::vector<std::string> open;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), tag); it != std::sregex_iterator(); ++it) {
      const std::string sigil = (*it)[2];
      const std::string name = (*it)[3];
      if (sigil == "#" || sigil == "^") open.push_back(name);
      if (sigil == "/") {
        ASSERT_FALSE(open.empty()) << file.key << ": stray {{/" << name << "}}";
        EXPECT_EQ(open.back(), name) << file.key;
        open.pop_back();
      }
    }
    EXPECT_TRUE(open.empty()) << file.key << ": unclosed section " << (open.empty() ? "" : open.back());
    // Once the tags are gone, no brace pair is left over.
    EXPECT_EQ(std::regex_replace(source, tag, "").find("{{"), std::string::npos) << file.key;
    ++checked;
  }
  EXPECT_GE(checked, 2u);
}

}  // namespace
}  // namespace zelto::desk::ui
