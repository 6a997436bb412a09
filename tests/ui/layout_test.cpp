// The layout with its app bar, toolbar, breadcrumbs, notification area, progress bar, body, action
// bar and version, in both forms.
#include <gtest/gtest.h>

#include "app/ui/layout.hpp"
#include "markup.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using namespace testing;
using routes::Paths;
using Seq = std::vector<std::string>;

// Builds the layout globals from a parsed version text; the dereference takes it that the text
// parses.
Globals globals(std::string_view version = "0.9.3") { return Globals{*Version::parse(version)}; }

// Two static templates with the same source, differing only in Form. Being static, the returned
// reference outlives the call.
const Template& body(Form form) {
  static const Template compact("body", "<main class=\"page\">\n  <p>{{text}}</p>\n</main>\n", Form::Compact);
  static const Template written("body", "<main class=\"page\">\n  <p>{{text}}</p>\n</main>\n", Form::AsWritten);
  return form == Form::Compact ? compact : written;
}

// Renders the layout around the body template, with "text" as its only key. On error the error
// text is reported and an empty string is returned, so the later lookups fail instead of reading a
// missing value.
std::string rendered(const Layout& layout, Form form = Form::Compact, std::string text = "body text") {
  auto html = layout.render(body(form), mstch::map{{"text", std::move(text)}});
  EXPECT_TRUE(html) << (html ? "" : html.error().text());
  return html ? *html : std::string();
}

// Expects exactly one zel-layout div; if there is none it falls back to the document root.
HtmlNode root_of(const HtmlDoc& doc) {
  const auto found = doc.root().all("div", "zel-layout");
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? doc.root() : found.front();
}

// With an empty body, six imports come in this fixed order, separated by single blanks. No main
// element appears because the body renders nothing.
TEST(Layout, DefaultFrameWithAnEmptyBody) {
  const Template empty("empty", "", Form::Compact);
  const auto html = Layout::make(globals()).render(empty, {});
  ASSERT_TRUE(html);
  HtmlDoc doc(*html);
  EXPECT_EQ(doc.root().child_sequence(), (Seq{"style", "div"}));
  EXPECT_EQ(style_text(doc.root().children()[0]),
            import_line("/assets/css/views/layout.css") + " " + import_line("/assets/css/views/actionbar.css") + " " +
                import_line("/assets/css/views/appbar.css") + " " + import_line("/assets/css/views/logo.css") + " " +
                import_line("/assets/css/views/notify.css") + " " + import_line("/assets/css/views/toolbar.css"));
  const auto root = root_of(doc);
  EXPECT_EQ(root.attr("id"), "layout");
  EXPECT_EQ(root.classes(), Seq{"zel-layout"});
  // Order: app bar, toolbar, then the progress bar's own style and div, then the version span.
  EXPECT_EQ(root.child_sequence(), (Seq{"div", "div", "style", "div", "span"}));
  const auto parts = root.children();

  // The app bar: the logo linking to the start, then the refresh button.
  EXPECT_EQ(parts[0].classes(), (Seq{"zel-appbar", "layout-appbar"}));
  const auto container = only(parts[0], "div", "container");
  EXPECT_EQ(container.child_sequence(), (Seq{"a", "div"}));
  const auto logo = container.children()[0];
  EXPECT_EQ(logo.classes(), Seq{"zel-logo"});
  EXPECT_EQ(logo.attr("href"), "/");
  EXPECT_EQ(only(logo, "img").attr("src"), "/assets/img/zelto.png");
  EXPECT_EQ(only(logo, "img").classes(), Seq{"img"});
  const auto nav = container.children()[1];
  EXPECT_EQ(nav.classes(), Seq{"nav"});
  EXPECT_EQ(nav.child_sequence(), (Seq{"style", "button"}));
  const auto refresh = only(nav, "button");
  EXPECT_EQ(refresh.classes(), (Seq{"zel-button", "link", "js-refresh"}));
  EXPECT_EQ(refresh.attr("type"), "button");
  EXPECT_EQ(refresh.child_sequence(), (Seq{"img", "span"}));
  EXPECT_EQ(only(refresh, "img").attr("src"), "/assets/img/icons/refresh.svg");
  EXPECT_EQ(only(refresh, "span").text(), "Refresh");

  // The toolbar: an empty container, then the empty notification area.
  EXPECT_EQ(parts[1].classes(), (Seq{"layout-toolbar", "zel-toolbar"}));
  EXPECT_EQ(parts[1].child_sequence(), (Seq{"div", "div"}));
  EXPECT_EQ(parts[1].children()[0].classes(), Seq{"container"});
  EXPECT_TRUE(parts[1].children()[0].child_sequence().empty());
  const auto area = parts[1].children()[1];
  EXPECT_EQ(area.classes(), Seq{"zel-notify"});
  const auto notify = only(area, "div");
  EXPECT_EQ(notify.attr("id"), "notify");
  EXPECT_EQ(notify.classes(), Seq{"root"});
  // Clicking the notification area empties it.
  EXPECT_EQ(notify.attr("onclick"), "var el = this; el.innerHTML = '';");
  EXPECT_EQ(notify.text(), "");

  // The progress bar, no action bar, the version.
  EXPECT_EQ(style_text(parts[2]), import_line("/assets/css/views/progress.css"));
  EXPECT_EQ(parts[3].classes(), (Seq{"zel-progress", "progress-indicator"}));
  const auto bar = only(parts[3], "progress");
  EXPECT_EQ(bar.classes(), Seq{"progress"});
  EXPECT_EQ(bar.attr("max"), "100");
  // The bar has no value attribute, so HTML shows it as an indeterminate progress.
  EXPECT_FALSE(bar.has_attr("value"));
  // There is no action bar without a primary action, and no nav without breadcrumbs.
  EXPECT_TRUE(doc.root().all("div", "zel-actionbar").empty());
  EXPECT_EQ(parts[4].classes(), Seq{"version"});
  EXPECT_EQ(parts[4].text(), "0.9.3");
  EXPECT_TRUE(doc.root().all("nav").empty());
}

// The version is printed exactly as given, including pre-release and build parts.
TEST(Layout, TheVersionIsPrintedInItsTextForm) {
  for (const std::string v : {"0.9.3", "1.2.3-beta.1", "1.2.3+build.5", "10.20.30-rc.1+exp.sha.5114f85"}) {
    HtmlDoc doc(rendered(Layout::make(globals(v))));
    EXPECT_EQ(only(doc.root(), "span", "version").text(), v);
  }
}

// With a body and a primary action, a main element and an action bar div sit between the progress
// bar and the version. Both forms must yield the same structure.
TEST(Layout, BodyBreadcrumbsActionsInTheirPlaces) {
  Layout layout = Layout::make(globals());
  layout.breadcrumbs = Breadcrumbs{{BreadcrumbItem::link("", Paths::installed_packages_list()),
                                    BreadcrumbItem::link("team/data", Paths::installed_package({"team", "data"})),
                                    BreadcrumbItem::current("Merge")}};
  layout.secondary_actions = std::vector<Button>{Button("Open"), Button("Open in Catalog"), Button("Remove")};
  layout.primary_action = Button("Commit").primary(true).size(ButtonSize::Large);
  for (Form form : {Form::Compact, Form::AsWritten}) {
    HtmlDoc doc(rendered(layout, form));
    const auto root = root_of(doc);
    EXPECT_EQ(root.child_sequence(), (Seq{"div", "div", "style", "div", "main", "div", "span"}));
    const auto parts = root.children();
    EXPECT_EQ(only(parts[4], "p").text(), "body text");
    EXPECT_EQ(parts[5].classes(), Seq{"zel-actionbar"});
    EXPECT_EQ(only(parts[5], "button").classes(), (Seq{"zel-button", "primary", "large"}));

    // The toolbar container holds the breadcrumb style, the nav and the actions div, in that
    // order.
    const auto container = parts[1].children()[0];
    EXPECT_EQ(container.child_sequence(), (Seq{"style", "nav", "div"}));
    const auto items = only(container, "ul", "list").children();
    ASSERT_EQ(items.size(), 3u);
    for (const auto& li : items) EXPECT_EQ(li.classes(), Seq{"item"});
    const auto home = only(items[0], "a");
    EXPECT_EQ(home.classes(), Seq{"zel-breadcrumb-link"});
    // A link item with an empty title renders an empty title and empty text, but still links.
    EXPECT_EQ(home.attr("title"), "");
    EXPECT_EQ(home.attr("href"), "installed-packages-list.html");
    EXPECT_EQ(home.text(), "");
    const auto package = only(items[1], "a");
    EXPECT_EQ(package.attr("title"), "team/data");
    EXPECT_EQ(package.attr("href"), "installed-package.html#namespace=team/data");
    EXPECT_EQ(package.text(), "team/data");
    const auto current = only(items[2], "strong");
    EXPECT_EQ(current.classes(), Seq{"zel-breadcrumb-current"});
    EXPECT_EQ(current.attr("title"), "Merge");
    EXPECT_EQ(current.text(), "Merge");

    const auto actions = container.children()[2];
    EXPECT_EQ(actions.classes(), Seq{"actions"});
    const auto list = only(actions, "ul", "secondary-actions").children();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(only(list[0], "span").text(), "Open");
    EXPECT_EQ(only(list[1], "span").text(), "Open in Catalog");
    EXPECT_EQ(only(list[2], "span").text(), "Remove");
    for (const auto& li : list) EXPECT_EQ(li.tag(), "li");
  }
}

// Empty breadcrumbs and an empty action list still render their containers with no items, unlike
// unset ones, which render no nav at all. The actions div holds only its ul.
TEST(Layout, EmptyTrailAndEmptyActionListStillShowTheirContainers) {
  Layout layout = Layout::make(globals());
  layout.breadcrumbs = Breadcrumbs{};
  layout.secondary_actions = std::vector<Button>{};
  HtmlDoc doc(rendered(layout));
  const auto nav = only(doc.root(), "nav", "zel-breadcrumbs");
  EXPECT_TRUE(only(nav, "ul", "list").children().empty());
  EXPECT_TRUE(only(doc.root(), "ul", "secondary-actions").children().empty());
  EXPECT_EQ(only(doc.root(), "div", "actions").children().size(), 1u);
}

// Each awkward value is used as a link title, the current title, a route namespace and the body
// text, in both forms.
TEST(Layout, TitlesAndBodyValuesReadBackAsTheyWentIn) {
  for (const auto& v : nasty_values()) {
    Layout layout = Layout::make(globals());
    layout.breadcrumbs = Breadcrumbs{{BreadcrumbItem::link(v.value, Paths::merge({"a", v.value})),
                                      BreadcrumbItem::current(v.value)}};
    for (Form form : {Form::Compact, Form::AsWritten}) {
      HtmlDoc doc(rendered(layout, form, v.value));
      const auto link = only(doc.root(), "a", "zel-breadcrumb-link");
      EXPECT_EQ(link.attr("title"), v.expected()) << v.name;
      EXPECT_EQ(link.text(), v.expected()) << v.name;
      // The route's link text, the namespace encoded for the fragment decoder, read back whole.
      EXPECT_EQ(link.attr("href"), utf8_decode_lossy(Paths::merge({"a", v.value}).to_string())) << v.name;
      const auto current = only(doc.root(), "strong", "zel-breadcrumb-current");
      EXPECT_EQ(current.attr("title"), v.expected()) << v.name;
      EXPECT_EQ(current.text(), v.expected()) << v.name;
      EXPECT_EQ(only(only(doc.root(), "main"), "p").text(), v.expected()) << v.name;
    }
  }
  // A double quote in a title is a reference in the attribute and in the text alike.
  Layout layout = Layout::make(globals());
  layout.breadcrumbs = Breadcrumbs{{BreadcrumbItem::current("say \"hi\"")}};
  const std::string html = rendered(layout);
  EXPECT_NE(html.find("title=\"say &#34;hi&#34;\">say &#34;hi&#34;</strong>"), std::string::npos) << html;
}

// The full layout and the bare one (an empty action list, no breadcrumbs) must both have no
// newline, carriage return or tab, and no two blanks in a row. Both start with the style element
// and end with a single blank between the version span and the closing div.
TEST(Layout, CompactedFrameHasSingleBlanksAndNoLineBreak) {
  Layout full = Layout::make(globals());
  full.breadcrumbs = Breadcrumbs{{BreadcrumbItem::current("Packages")}};
  full.secondary_actions = std::vector<Button>{Button("Open").icon(Icon::folder_open)};
  full.primary_action = Button("Save");
  Layout bare = Layout::make(globals());
  bare.secondary_actions = std::vector<Button>{};
  for (const Layout* layout : {&full, &bare}) {
    const std::string html = rendered(*layout, Form::Compact, "x");
    EXPECT_EQ(html.find_first_of("\n\r\t"), std::string::npos) << html;
    EXPECT_EQ(html.find("  "), std::string::npos) << html;
    EXPECT_TRUE(html.starts_with("<style>")) << html;
    EXPECT_TRUE(html.ends_with("</span> </div>")) << html;
  }
  // Written as it is, the frame keeps its lines, and no comment of a template reaches the page.
  const std::string written = rendered(full, Form::AsWritten, "x");
  EXPECT_NE(written.find('\n'), std::string::npos);
  EXPECT_EQ(written.find("{{"), std::string::npos);
  EXPECT_EQ(written.find("partial"), std::string::npos);
}

// The page's own "version" key is not overwritten by the layout's version. The layout's version
// span still shows the globals' version.
TEST(Layout, ThePageKeepsItsOwnKeys) {
  const Template page("page", "<p class=\"v\">{{version}}</p>", Form::Compact);
  const auto html = Layout::make(globals()).render(page, mstch::map{{"version", std::string("mine")}});
  ASSERT_TRUE(html);
  HtmlDoc doc(*html);
  EXPECT_EQ(only(doc.root(), "p", "v").text(), "mine");
  EXPECT_EQ(only(doc.root(), "span", "version").text(), "0.9.3");
}

}  // namespace
}  // namespace zelto::desk::ui
