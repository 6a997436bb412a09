// The blocks that the package pages put together: status, entries toolbar, list item, workflow.
#include <gtest/gtest.h>

#include "app/ui/commit_workflow.hpp"
#include "app/ui/installed_package_item.hpp"
#include "app/ui/status.hpp"
#include "app/ui/template.hpp"
#include "core/error.hpp"
#include "markup.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using namespace testing;
using Seq = std::vector<std::string>;

// render_status writes into an out string and returns a result that tests true on success; the
// output is parsed to check its structure, not compared as bytes.
TEST(Status, DescriptionAndItsButton) {
  std::string html;
  ASSERT_TRUE(render_status(StatusView{"Your commits are behind the remote",
                                       Button("Pull").primary(true).action(ButtonAction::PackagesPull).data("namespace", "t/d")},
                            html));
  HtmlDoc doc(html);
  // child_sequence lists the tag names of the direct children in order, so the style import must
  // come before the block.
  EXPECT_EQ(doc.root().child_sequence(), (Seq{"style", "div"}));
  // style_text trims the white space around the import, so only the @import line itself is
  // compared.
  EXPECT_EQ(style_text(doc.root().children()[0]), import_line("/assets/css/views/status.css"));
  const auto block = doc.root().children()[1];
  EXPECT_EQ(block.classes(), Seq{"zel-status"});
  const auto root = only(block, "div", "root");
  EXPECT_EQ(root.child_sequence(), (Seq{"h2", "div"}));
  EXPECT_EQ(root.children()[0].classes(), Seq{"description"});
  EXPECT_EQ(root.children()[0].text(), "Your commits are behind the remote");
  EXPECT_EQ(root.children()[1].classes(), Seq{"action"});
  const auto button = only(root.children()[1], "button");
  // Class order is fixed: the base class, then primary from .primary(true), then the class that
  // the action names.
  EXPECT_EQ(button.classes(), (Seq{"zel-button", "primary", "js-packages-pull"}));
  EXPECT_EQ(button.attr("data-namespace"), "t/d");

  // Markup characters in the description must come back as the heading's text rather than as
  // elements.
  std::string odd;
  ASSERT_TRUE(render_status(StatusView{"<b>&'\"", Button("x")}, odd));
  EXPECT_EQ(only(HtmlDoc(odd).root(), "h2").text(), "<b>&'\"");
}

// Renders the same disabled submit button with and without the status flag and checks both
// outputs.
TEST(EntriesToolbar, SelectAllAndTheDownloadButton) {
  const Button download =
      Button("Download selected paths").primary(true).action(ButtonAction::EntriesInstall).button_type(ButtonType::Submit).disabled(true);
  for (bool with_status : {true, false}) {
    std::string html;
    ASSERT_TRUE(render_entries_toolbar(EntriesToolbar{with_status, download}, html));
    HtmlDoc doc(html);
    EXPECT_EQ(doc.root().child_sequence(), (Seq{"style", "div"}));
    // This block's import uses the plain string form, unlike the url() form that import_line
    // builds for the other blocks.
    EXPECT_EQ(style_text(doc.root().children()[0]), "@import \"/assets/css/views/entries-toolbar.css\";");
    const auto bar = doc.root().children()[1];
    // Without the status flag the class attribute keeps a trailing blank, so the raw attribute is
    // compared instead of the class list.
    EXPECT_EQ(bar.attr("class"), with_status ? "zel-entries-toolbar with-status" : "zel-entries-toolbar ");
    const auto container = only(bar, "div", "container");
    // A style element sits between the label and the button inside the container.
    EXPECT_EQ(container.child_sequence(), (Seq{"label", "style", "button"}));
    const auto label = container.children()[0];
    EXPECT_EQ(label.classes(), Seq{"select-all"});
    const auto box = only(label, "input");
    // attribute_names gives the names in source order, so the checkbox must carry type, class and
    // a bare disabled in that order.
    EXPECT_EQ(box.attribute_names(), (Seq{"type", "class", "disabled"}));
    EXPECT_EQ(box.attr("type"), "checkbox");
    EXPECT_EQ(box.attr("class"), "js-entries-select-all");
    // The label holds the checkbox and then one text node; compact_whitespace removes the blanks
    // the template leaves around "Select all".
    EXPECT_EQ(label.child_sequence(), (Seq{"input", "#text"}));
    EXPECT_EQ(compact_whitespace(label.text()), "Select all");
    const auto button = container.children()[2];
    EXPECT_EQ(button.classes(), (Seq{"zel-button", "primary", "js-entries-install"}));
    EXPECT_EQ(button.attr("type"), "submit");
    EXPECT_TRUE(button.has_attr("disabled"));
  }
}

// Builds an item with every button filled in except two optional ones left empty, so each case can
// set the sync and merge buttons itself.
InstalledPackageItem item(const Namespace& ns) {
  // The hash is 22 characters; the title shows only its first six and last six, as
  // "abcdef...uvwxyz" in the title test.
  uri::ManifestUri remote{std::nullopt, "bucket", ns, "abcdef0123456789uvwxyz"};
  return InstalledPackageItem{ns,
                              remote,
                              Button("Open").data("namespace", ns.to_string()),
                              Button("Open in Catalog").data("url", "https://c/x"),
                              Button("Commit").href(routes::Paths::commit(ns)),
                              std::nullopt,
                              std::nullopt,
                              Button("Remove").data("namespace", ns.to_string())};
}

// Each case gives the menu's child tags, where "#comment" is an HTML comment node, and the labels
// in menu order, with "" standing for a divider.
TEST(InstalledPackageItem, MenuByWhichButtonsThePackageHas) {
  const Namespace ns{"team", "data"};
  struct Case {
    std::string name;
    std::optional<Button> sync, merge;
    Seq menu;
    Seq labels;
  };
  // labels is one shorter than menu in every case because children() yields no comment node while
  // child_sequence lists it; a Pull entry and its divider come before the comment, a Merge entry
  // and its divider after it.
  const std::vector<Case> cases = {
      {"up to date", std::nullopt, std::nullopt, {"li", "li", "li", "li", "#comment", "li", "li"},
       {"Open", "Open in Catalog", "", "Commit", "", "Remove"}},
      {"behind", Button("Pull"), std::nullopt, {"li", "li", "li", "li", "li", "li", "#comment", "li", "li"},
       {"Open", "Open in Catalog", "", "Commit", "", "Pull", "", "Remove"}},
      {"diverged", std::nullopt, Button("Merge"), {"li", "li", "li", "li", "#comment", "li", "li", "li", "li"},
       {"Open", "Open in Catalog", "", "Commit", "", "Merge", "", "Remove"}},
  };
  for (const auto& c : cases) {
    InstalledPackageItem i = item(ns);
    i.button_sync = c.sync;
    i.button_merge = c.merge;
    std::string html;
    ASSERT_TRUE(render_installed_package_item(i, html));
    HtmlDoc doc(html);
    EXPECT_EQ(doc.root().child_sequence(), (Seq{"style", "li"})) << c.name;
    EXPECT_EQ(style_text(doc.root().children()[0]), import_line("/assets/css/views/installed-package-item.css"));
    const auto li = doc.root().children()[1];
    EXPECT_EQ(li.classes(), Seq{"zel-installed-package-item"});
    EXPECT_EQ(li.child_sequence(), (Seq{"a", "div"}));
    const auto menu = only(only(li, "div", "menu"), "ul", "menu-list");
    EXPECT_EQ(menu.child_sequence(), c.menu) << c.name;
    Seq labels;
    for (const auto& entry : menu.children()) {
      // A divider must hold no button and adds an empty label, so its position still shows in
      // labels.
      if (entry.has_class("menu-divider")) {
        EXPECT_TRUE(entry.all("button").empty()) << c.name;
        labels.emplace_back();
      } else {
        EXPECT_EQ(entry.classes(), Seq{"menu-item"}) << c.name;
        // A menu item's label is the text of its single span.
        labels.push_back(only(entry, "span").text());
      }
    }
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

TEST(InstalledPackageItem, TitleLinksToThePackageAndShowsItsShortUri) {
  std::string html;
  ASSERT_TRUE(render_installed_package_item(item({"team", "data"}), html));
  HtmlDoc doc(html);
  const auto link = only(doc.root(), "a", "link");
  EXPECT_EQ(link.attr("href"), "installed-package.html#namespace=team/data");
  EXPECT_EQ(only(link, "span", "item-primary").text(), "team/data");
  const auto secondary = only(link, "span", "item-secondary");
  EXPECT_EQ(only(secondary, "strong").text(), "URI: ");
  // The secondary text joins the strong label and the URI with no blank added; the raw search
  // below checks that the URI follows the closing strong tag directly.
  EXPECT_EQ(secondary.text(), "URI: zelto+s3://bucket#package=team/data@abcdef...uvwxyz");
  EXPECT_NE(html.find("URI: </strong>zelto+s3://"), std::string::npos);

  // Each nasty value used as the namespace prefix must reach the href, the title and the first
  // button's data-namespace unchanged.
  for (const auto& v : nasty_values()) {
    std::string out;
    ASSERT_TRUE(render_installed_package_item(item({v.value, "x"}), out));
    HtmlDoc odd(out);
    const auto a = only(odd.root(), "a", "link");
    // The expected href is built with the same route helper and then decoded the way the parser
    // reads ill-formed bytes.
    EXPECT_EQ(a.attr("href"), utf8_decode_lossy(routes::Paths::installed_package({v.value, "x"}).to_string())) << v.name;
    EXPECT_EQ(only(a, "span", "item-primary").text(), v.expected() + "/x") << v.name;
    // The first button in the markup is the Open button, whose data-namespace comes from
    // ns.to_string().
    EXPECT_EQ(odd.root().all("button").front().attr("data-namespace"), v.expected() + "/x") << v.name;
  }
}

// Covers a block with no workflow recorded, one whose workflow could not be read, and one with a
// recorded value.
TEST(CommitWorkflow, TheThreeCasesOfTheWorkflowBlock) {
  // js is raw attribute text placed into the input tag; without it the input has only class, value
  // and disabled, as the first case shows.
  const std::string js = R"(class="js-workflow-value input" id="workflow" name="workflow")";
  // null_js supplies the checkbox's class attribute; the case without it has no class in
  // box_attributes.
  const std::string null_js = R"(class="js-workflow-null")";
  const Error unreadable = Error::text(ErrorKind::Json, "bad workflow");
  struct Case {
    std::string name;
    CommitWorkflow block;
    Seq input_attributes;
    std::optional<std::string> value;
    std::optional<std::string> error;
    Seq box_attributes;
    std::optional<std::string> link_text;  // the whole line below the field
  };
  const std::vector<Case> cases = {
      {"none recorded",
       {std::nullopt, "Workflow not available", true, std::nullopt, std::nullopt, true, true,
        WorkflowLink{std::nullopt, "https://c/b/bucket/tree/.zelto/workflows/config.yml",
                     "Create workflows in .zelto/workflows.yaml"}},
       {"class", "value", "disabled"}, "Workflow not available", std::nullopt, {"id", "type", "checked", "disabled"},
       "Create workflows in .zelto/workflows.yaml"},
      {"unreadable",
       {js, std::nullopt, true, unreadable, null_js, true, false, std::nullopt},
       {"class", "id", "name", "disabled"}, std::nullopt, unreadable.message(), {"id", "type", "class", "checked"},
       std::nullopt},
      {"recorded",
       {js, "alpha", false, std::nullopt, null_js, false, false,
        WorkflowLink{"Use the workflow ID from ", "https://c/b/bucket/tree/.zelto/workflows/config.yml?version=v1",
                     ".zelto/workflows/config.yaml"}},
       {"class", "id", "name", "value"}, "alpha", std::nullopt, {"id", "type", "class"},
       "Use the workflow ID from .zelto/workflows/config.yaml"},
  };
  for (const auto& c : cases) {
    std::string html;
    ASSERT_TRUE(render_commit_workflow(c.block, html));
    HtmlDoc doc(html);
    const auto block = only(doc.root(), "div", "workflow");
    // A third paragraph, the description line, appears only when the block has a link.
    EXPECT_EQ(block.child_sequence(), (c.link_text ? Seq{"p", "div", "p"} : Seq{"p", "div"})) << c.name;
    const auto field = block.children()[0];
    EXPECT_EQ(field.classes(), Seq{"field"});
    // An error adds a span after the input inside the field.
    EXPECT_EQ(field.child_sequence(), (c.error ? Seq{"label", "input", "span"} : Seq{"label", "input"})) << c.name;
    EXPECT_EQ(field.children()[0].attr("for"), "workflow");
    EXPECT_EQ(field.children()[0].text(), "Workflow ID");
    const auto input = field.children()[1];
    EXPECT_EQ(input.attribute_names(), c.input_attributes) << c.name;
    // attr returns an optional, so an input without a value attribute compares equal to nullopt.
    EXPECT_EQ(input.attr("value"), c.value) << c.name;
    // Without js the input keeps only the plain "input" class.
    EXPECT_EQ(input.attr("class"), c.block.js ? "js-workflow-value input" : "input");
    if (c.error) {
      EXPECT_EQ(only(field, "span", "error").text(), *c.error);
    }
    const auto null = block.children()[1];
    EXPECT_EQ(null.classes(), Seq{"workflow-null"});
    const auto box = only(null, "input");
    EXPECT_EQ(box.attribute_names(), c.box_attributes) << c.name;
    EXPECT_EQ(box.attr("id"), "workflow-null");
    const auto label = only(null, "label");
    EXPECT_EQ(label.attr("for"), "workflow-null");
    EXPECT_EQ(label.classes(), Seq{"workflow-null-label"});
    EXPECT_EQ(label.text(), "No workflow");
    if (c.link_text) {
      const auto line = block.children()[2];
      EXPECT_EQ(line.classes(), Seq{"field-description"});
      // The line's text is the link's leading text followed by its label; with no leading text it
      // is the label alone.
      EXPECT_EQ(line.text(), *c.link_text) << c.name;
      const auto a = only(line, "a");
      EXPECT_EQ(a.classes(), (Seq{"js-open-in-web-browser", "link"}));
      EXPECT_EQ(a.attr("data-url"), c.block.link->url);
      EXPECT_EQ(a.text(), c.block.link->label);
    }
  }
}

// Puts each nasty value into every text slot of one block: the input value, the error text and all
// three parts of the link.
TEST(CommitWorkflow, ValuesAndErrorTextsReadBack) {
  for (const auto& v : nasty_values()) {
    CommitWorkflow block;
    block.js = R"(class="js-workflow-value input" id="workflow" name="workflow")";
    block.value = v.value;
    block.error = Error::text(ErrorKind::Json, v.value);
    block.link = WorkflowLink{v.value, v.value, v.value};
    std::string html;
    ASSERT_TRUE(render_commit_workflow(block, html));
    HtmlDoc doc(html);
    EXPECT_EQ(only(doc.root(), "input", "js-workflow-value").attr("value"), v.expected()) << v.name;
    // message() may add text around the value, so the expected text is built from message() and
    // then decoded like the parser.
    EXPECT_EQ(only(doc.root(), "span", "error").text(), utf8_decode_lossy(block.error->message())) << v.name;
    const auto a = only(doc.root(), "a");
    EXPECT_EQ(a.attr("data-url"), v.expected()) << v.name;
    // The leading text and the label both hold the value, so the line reads as the value twice.
    EXPECT_EQ(only(doc.root(), "p", "field-description").text(), v.expected() + v.expected()) << v.name;
  }
}

}  // namespace
}  // namespace zelto::desk::ui
