// Buttons and icons as the page script and a browser see them.
#include <gtest/gtest.h>

#include "app/ui/button.hpp"
#include "markup.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using namespace testing;

// Renders one button into a fresh string. A false result from render_button is recorded as a test
// failure without stopping the test, so the caller still gets whatever was appended.
std::string rendered(const Button& b) {
  std::string out;
  EXPECT_TRUE(render_button(b, out));
  return out;
}

// The button's stylesheet import comes as a sibling element before the button, not inside it. The
// classes come as base, then modifier, then hook, and the attributes come in the order class,
// data-*, type.
TEST(Button, PushButtonOfTheExample) {
  const std::string html = rendered(Button("Push")
                                        .icon(Icon::cloud_upload)
                                        .action(ButtonAction::PackagesPush)
                                        .primary(true)
                                        .data("namespace", "team/data"));
  HtmlDoc doc(html);
  EXPECT_EQ(doc.root().child_sequence(), (std::vector<std::string>{"style", "button"}));
  EXPECT_EQ(style_text(only(doc.root(), "style")), import_line("/assets/css/components/button.css"));
  const auto button = only(doc.root(), "button");
  EXPECT_EQ(button.classes(), (std::vector<std::string>{"zel-button", "primary", "js-packages-push"}));
  EXPECT_EQ(button.attribute_names(), (std::vector<std::string>{"class", "data-namespace", "type"}));
  EXPECT_EQ(button.attr("data-namespace"), "team/data");
  EXPECT_EQ(button.attr("type"), "button");
  EXPECT_EQ(button.child_sequence(), (std::vector<std::string>{"img", "span"}));
  EXPECT_EQ(button.children()[0].attr("src"), "/assets/img/icons/cloud_upload.svg");
  EXPECT_EQ(button.children()[0].classes(), std::vector<std::string>{"zel-icon"});
  EXPECT_EQ(button.children()[1].text(), "Push");
  // The icon stands right against the label.
  EXPECT_NE(html.find("cloud_upload.svg\" /><span>Push</span>"), std::string::npos) << html;
  // The whole button is written on one line, with no line break anywhere in its markup.
  EXPECT_EQ(html.find('\n'), std::string::npos);
}

// A button with no modifiers yields an empty modifier string, and its class attribute is just
// "zel-button", with no trailing blank.
TEST(Button, ClassesFollowTheModifierOrder) {
  EXPECT_EQ(Button("x").get_class_name_modificators(), "");
  HtmlDoc plain(rendered(Button("x")));
  EXPECT_EQ(only(plain.root(), "button").attr("class"), "zel-button");

  // The setters are called as size, action, link, primary, yet the classes come out primary, link,
  // hook, size. The order is fixed by the renderer, not by the order of calls.
  Button all("x");
  all.size(ButtonSize::Large).action(ButtonAction::Refresh).link(true).primary(true);
  EXPECT_EQ(all.get_class_name_modificators(), "primary link js-refresh large");
  HtmlDoc doc(rendered(all));
  EXPECT_EQ(only(doc.root(), "button").attr("class"), "zel-button primary link js-refresh large");
  // A lone modifier has no blank before or after it.
  EXPECT_EQ(Button("x").size(ButtonSize::Small).get_class_name_modificators(), "small");
  EXPECT_EQ(Button("x").link(true).get_class_name_modificators(), "link");
}

// Each action on its own adds exactly one hook class after the base class. In this table the hook
// is "js-" plus the action's words in lower case joined by hyphens, e.g. PackagesCertifyLatest
// gives js-packages-certify-latest.
TEST(Button, EveryActionWritesItsHookClass) {
  const std::vector<std::pair<ButtonAction, std::string>> actions = {
      {ButtonAction::DebugDotZelto, "js-debug-dot-zelto"},
      {ButtonAction::PackagesCertifyLatest, "js-packages-certify-latest"},
      {ButtonAction::PackagesResetLocal, "js-packages-reset-local"},
      {ButtonAction::Login, "js-login"},
      {ButtonAction::EntriesInstall, "js-entries-install"},
      {ButtonAction::Refresh, "js-refresh"},
      {ButtonAction::OpenInDefaultApplication, "js-open-in-default-application"},
      {ButtonAction::OpenInFileBrowser, "js-open-in-file-browser"},
      {ButtonAction::OpenInWebBrowser, "js-open-in-web-browser"},
      {ButtonAction::PackagesPush, "js-packages-push"},
      {ButtonAction::PackagesPull, "js-packages-pull"},
      {ButtonAction::PackagesUninstall, "js-packages-uninstall"},
      {ButtonAction::PackagesCommit, "js-packages-commit"},
      {ButtonAction::Setup, "js-setup"},
      {ButtonAction::OpenDirectoryPicker, "js-open-directory-picker"},
      {ButtonAction::RevealInFileBrowser, "js-reveal-in-file-browser"},
  };
  for (const auto& [action, cls] : actions) {
    HtmlDoc doc(rendered(Button("x").action(action)));
    EXPECT_EQ(only(doc.root(), "button").classes(), (std::vector<std::string>{"zel-button", cls}));
  }
}

// The file name in the src path matches the enumerator's name. The "before:" prefix shows that
// render_icon appends to out and keeps what was there.
TEST(Button, IconsAreImagesOfTheirEmbeddedFiles) {
  const std::vector<std::pair<Icon, std::string>> icons = {
      {Icon::arrow_forward, "arrow_forward"}, {Icon::block, "block"},
      {Icon::cloud_download, "cloud_download"}, {Icon::cloud_upload, "cloud_upload"},
      {Icon::commit, "commit"}, {Icon::done, "done"}, {Icon::folder_open, "folder_open"},
      {Icon::merge, "merge"}, {Icon::open_in_browser, "open_in_browser"},
      {Icon::open_in_new, "open_in_new"}, {Icon::refresh, "refresh"},
  };
  for (const auto& [icon, name] : icons) {
    std::string out = "before:";
    render_icon(icon, out);
    EXPECT_EQ(out, "before:<img class=\"zel-icon\" src=\"/assets/img/icons/" + name + ".svg\" />");
  }
}

// The keys are inserted as path, namespace, url, but the attributes come out as data-namespace,
// data-path, data-url: they are sorted by key, not by insertion.
TEST(Button, DataAttributesComeInKeyOrderOncePerKey) {
  HtmlDoc doc(rendered(Button("Open").data("path", "a.csv").data("namespace", "x/y").data("url", "u")));
  auto button = only(doc.root(), "button");
  EXPECT_EQ(button.attribute_names(), (std::vector<std::string>{"class", "data-namespace", "data-path", "data-url", "type"}));

  // Setting the same key twice leaves one attribute, and the later value wins.
  HtmlDoc twice(rendered(Button("Open").data("namespace", "first/one").data("namespace", "second/one")));
  button = only(twice.root(), "button");
  EXPECT_EQ(button.attribute_names(), (std::vector<std::string>{"class", "data-namespace", "type"}));
  EXPECT_EQ(button.attr("data-namespace"), "second/one");
  // A button that never had data set gives an empty optional, not an empty collection.
  EXPECT_FALSE(Button("x").data().has_value());
}

// Each awkward value goes into both the label and a data attribute, and must parse back to what
// nasty_values expects of it. Four attributes (class, data-namespace, data-path, type) and a span
// with no child elements show that nothing in a value turned into extra markup.
TEST(Button, LabelsAndDataValuesReadBackAsTheyWentIn) {
  for (const auto& v : nasty_values()) {
    const std::string html = rendered(Button(v.value).data("path", v.value).data("namespace", "team/data"));
    HtmlDoc doc(html);
    const auto button = only(doc.root(), "button");
    EXPECT_EQ(button.attr("data-path"), v.expected()) << v.name;
    EXPECT_EQ(only(button, "span").text(), v.expected()) << v.name;
    EXPECT_EQ(button.attr("data-namespace"), "team/data") << v.name;
    EXPECT_EQ(button.attribute_names().size(), 4u) << v.name;
    EXPECT_TRUE(only(button, "span").children().empty()) << v.name;
  }
  // The references themselves: a less-than sign of a label is &#60;, a namespace with a slash stays.
  const std::string html = rendered(Button("a<b").data("namespace", "team/data"));
  EXPECT_NE(html.find("<span>a&#60;b</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("data-namespace=\"team/data\""), std::string::npos) << html;
}

// With an icon, RightToLeft moves the span before the img. Without an icon, direction changes
// nothing and only the span is written.
TEST(Button, DirectionPutsTheIconBeforeOrAfterTheLabel) {
  const auto sequence = [](const Button& b) {
    HtmlDoc doc(rendered(b));
    return only(doc.root(), "button").child_sequence();
  };
  using Seq = std::vector<std::string>;
  EXPECT_EQ(sequence(Button("x").icon(Icon::done)), (Seq{"img", "span"}));
  EXPECT_EQ(sequence(Button("x").icon(Icon::done).direction(Direction::RightToLeft)), (Seq{"span", "img"}));
  EXPECT_EQ(sequence(Button("x")), Seq{"span"});
  EXPECT_EQ(sequence(Button("x").direction(Direction::RightToLeft)), Seq{"span"});
  // There is no blank between the span and the icon in right-to-left order either.
  const std::string html = rendered(Button("Commit").icon(Icon::done).direction(Direction::RightToLeft));
  EXPECT_NE(html.find("<span>Commit</span><img class=\"zel-icon\" src=\"/assets/img/icons/done.svg\" />"),
            std::string::npos);
}

// An href puts the button inside an a element, while the stylesheet import stays outside, before
// the link. The installed_package route gives a relative page name with the namespace in the
// fragment.
TEST(Button, HrefWrapsTheButtonInALinkToTheRoute) {
  HtmlDoc doc(rendered(Button("Commit").icon(Icon::commit).href(routes::Paths::installed_package({"team", "data"}))));
  EXPECT_EQ(doc.root().child_sequence(), (std::vector<std::string>{"style", "a"}));
  const auto a = only(doc.root(), "a");
  EXPECT_EQ(a.attr("href"), "installed-package.html#namespace=team/data");
  EXPECT_EQ(a.child_sequence(), std::vector<std::string>{"button"});

  // The link is escaped like any value and reads back whole.
  HtmlDoc odd(rendered(Button("x").href(routes::Paths::merge({"a&b", "\"c'<d>"}))));
  EXPECT_EQ(only(odd.root(), "a").attr("href"), "merge.html#namespace=a%26b/\"c'<d>");
  // Without an href no a element is written at all.
  HtmlDoc none(rendered(Button("x")));
  EXPECT_TRUE(none.root().all("a").empty());
}

// disabled is a boolean attribute with an empty value, and it is written between class and type.
// Submit sets type to "submit".
TEST(Button, SubmitAndDisabled) {
  HtmlDoc doc(rendered(Button("Download").button_type(ButtonType::Submit).disabled(true)));
  const auto button = only(doc.root(), "button");
  EXPECT_EQ(button.attribute_names(), (std::vector<std::string>{"class", "disabled", "type"}));
  EXPECT_EQ(button.attr("disabled"), "");
  EXPECT_EQ(button.attr("type"), "submit");
  HtmlDoc enabled(rendered(Button("x")));
  EXPECT_FALSE(only(enabled.root(), "button").has_attr("disabled"));
}

// render_button appends and never clears out. Each button brings its own style element, so two
// buttons give two imports after the kept paragraph.
TEST(Button, RenderingAppends) {
  std::string out = "<p>kept</p>";
  ASSERT_TRUE(render_button(Button("x"), out));
  ASSERT_TRUE(render_button(Button("y"), out));
  HtmlDoc doc(out);
  EXPECT_EQ(doc.root().child_sequence(), (std::vector<std::string>{"p", "style", "button", "style", "button"}));
}

}  // namespace
}  // namespace zelto::desk::ui
