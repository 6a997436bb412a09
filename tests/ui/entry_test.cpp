// File entries: every state with its menu, the checkbox, the size text and awkward paths.
#include <gtest/gtest.h>

#include "uri/host_parser.hpp"
#include "app/ui/entry.hpp"
#include "markup.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using namespace testing;

// Parses a fixed package URI, puts the given path into it, and derives the catalog URL from that
// changed URI, so the URL includes the path. path is copied into uri.path before it is moved into
// EntryData, so the later move is harmless. The dereferences take it that parsing and the host
// succeed.
EntryData file(std::string path, EntryState state, std::uint64_t size = 1536) {
  auto uri = *zelto::uri::S3PackageUri::parse("zelto+s3://bucket#package=team/data@abc123");
  uri.path = path;
  auto url = *uri.catalog_url(*zelto::uri::host_from_text("catalog.example.com"));
  return EntryData{std::move(uri), std::move(path), std::move(url), size, state};
}

// Same pattern as the button helper: a failed render is recorded, and the partial markup is still
// returned.
std::string rendered(const Entry& e) {
  std::string out;
  EXPECT_TRUE(render_entry(e, out));
  return out;
}

// One expected menu button: its label text, its icon file name and its hook class.
struct ButtonSeen {
  std::string label, icon, hook;
};

// One expected state: the modifier class on the entry root, the status line, and the menu buttons
// in order.
struct StateCase {
  EntryState state;
  std::string cls, line;
  std::vector<ButtonSeen> buttons;
};

// Deleted entries get no menu buttons, Remote ones only the catalog button, and Pristine ones all
// three. The default size of 1536 bytes shows as "1.54 kB": decimal units, 1536 / 1000 = 1.536,
// rounded to two places.
TEST(Entry, EveryStateHasItsClassLineAndMenu) {
  const ButtonSeen open{"Open", "open_in_new", "js-open-in-default-application"};
  const ButtonSeen reveal{"Reveal", "folder_open", "js-reveal-in-file-browser"};
  const ButtonSeen catalog{"Open in Catalog", "open_in_browser", "js-open-in-web-browser"};
  const std::vector<StateCase> cases = {
      {EntryState::Added, "added", "New, 1.54 kB", {open, reveal}},
      {EntryState::Deleted, "deleted", "Deleted, 1.54 kB", {}},
      {EntryState::Modified, "modified", "Modified, 1.54 kB", {open, reveal}},
      {EntryState::Pristine, "pristine", "Downloaded, 1.54 kB", {open, reveal, catalog}},
      {EntryState::Remote, "remote", "Remote, 1.54 kB", {catalog}},
  };
  for (const auto& c : cases) {
    const EntryData data = file("dir/a.csv", c.state);
    const std::string url = data.url.href();
    // entry_actions never sets a checkbox; a caller has to add one.
    const Entry entry = entry_actions(data);
    EXPECT_FALSE(entry.checkbox.has_value());
    EXPECT_EQ(entry.filename, "dir/a.csv");
    EXPECT_EQ(entry.size, 1536u);
    HtmlDoc doc(rendered(entry));
    EXPECT_EQ(doc.root().child_sequence(), (std::vector<std::string>{"style", "div"})) << c.cls;
    EXPECT_EQ(style_text(doc.root().children()[0]), import_line("/assets/css/views/entry.css"));
    const auto root = doc.root().children()[1];
    EXPECT_EQ(root.classes(), (std::vector<std::string>{"zel-entry", c.cls}));
    EXPECT_EQ(root.attr("class"), "zel-entry " + c.cls);
    // Without a checkbox the root holds only the two divs.
    EXPECT_EQ(root.child_sequence(), (std::vector<std::string>{"div", "div"})) << c.cls;  // no checkbox label
    EXPECT_EQ(only(root, "p", "text-secondary").text(), c.line);
    const auto list = only(root, "ul", "menu-list");
    EXPECT_TRUE(only(root, "div", "menu").has_class("menu"));
    const auto items = list.children();
    ASSERT_EQ(items.size(), c.buttons.size()) << c.cls;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].tag(), "li");
      EXPECT_EQ(items[i].classes(), std::vector<std::string>{"menu-item"});
      const auto button = only(items[i], "button");
      // Every menu button is small, with the hook class before "small".
      EXPECT_EQ(button.classes(), (std::vector<std::string>{"zel-button", c.buttons[i].hook, "small"})) << c.cls;
      EXPECT_EQ(button.attr("type"), "button");
      EXPECT_FALSE(button.has_attr("disabled"));
      EXPECT_TRUE(items[i].all("a").empty());
      EXPECT_EQ(button.child_sequence(), (std::vector<std::string>{"img", "span"}));
      EXPECT_EQ(only(button, "img").attr("src"), "/assets/img/icons/" + c.buttons[i].icon + ".svg");
      EXPECT_EQ(only(button, "span").text(), c.buttons[i].label);
      // The catalog button carries only data-url, the catalog URL of the entry, while the others
      // carry data-namespace and data-path.
      if (c.buttons[i].hook == "js-open-in-web-browser") {
        EXPECT_EQ(button.attribute_names(), (std::vector<std::string>{"class", "data-url", "type"}));
        EXPECT_EQ(button.attr("data-url"), url);
      } else {
        EXPECT_EQ(button.attribute_names(), (std::vector<std::string>{"class", "data-namespace", "data-path", "type"}));
        EXPECT_EQ(button.attr("data-namespace"), "team/data");
        EXPECT_EQ(button.attr("data-path"), "dir/a.csv");
      }
    }
  }
}

// A blank in the path becomes %20 in the catalog URL. The path follows the bucket, the namespace
// and the top hash after "tree/".
TEST(Entry, TheCatalogButtonOpensTheFilesCatalogPage) {
  const Entry entry = entry_actions(file("dir/x y.csv", EntryState::Remote));
  HtmlDoc doc(rendered(entry));
  EXPECT_EQ(only(doc.root(), "button").attr("data-url"),
            "https://catalog.example.com/b/bucket/packages/team/data/tree/abc123/dir/x%20y.csv");
}

// The first flag of EntryCheckbox yields disabled and the second yields checked. When both are
// set, disabled is written before checked, after the four fixed attributes.
TEST(Entry, CheckboxCarriesThePathAndItsFlags) {
  struct Case {
    EntryCheckbox box;
    std::vector<std::string> attributes;
  };
  const std::vector<Case> cases = {
      {{true, true}, {"class", "name", "type", "value", "disabled", "checked"}},
      {{false, false}, {"class", "name", "type", "value"}},
      {{true, false}, {"class", "name", "type", "value", "disabled"}},
      {{false, true}, {"class", "name", "type", "value", "checked"}},
  };
  for (const auto& c : cases) {
    Entry entry = entry_actions(file("dir/a.csv", EntryState::Remote));
    entry.checkbox = c.box;
    HtmlDoc doc(rendered(entry));
    const auto root = doc.root().children()[1];
    // A checkbox adds a label element before the two divs.
    EXPECT_EQ(root.child_sequence(), (std::vector<std::string>{"label", "div", "div"}));
    const auto label = only(root, "label", "avatar");
    const auto input = only(label, "input");
    EXPECT_EQ(input.attribute_names(), c.attributes);
    EXPECT_EQ(input.attr("class"), "js-entries-checkbox");
    EXPECT_EQ(input.attr("name"), "path");
    EXPECT_EQ(input.attr("type"), "checkbox");
    EXPECT_EQ(input.attr("value"), "dir/a.csv");
  }
}

// Modified gives two menu buttons (Open and Reveal), and both carry the path. The name paragraph
// holds the path as text and as its title, and the checkbox holds it as its value; all must read
// back unescaped.
TEST(Entry, PathsReadBackUnescapedEverywhereTheyAreWritten) {
  for (const auto& v : nasty_values()) {
    Entry entry = entry_actions(file(v.value, EntryState::Modified));
    entry.checkbox = EntryCheckbox{true, true};
    HtmlDoc doc(rendered(entry));
    const auto name = only(doc.root(), "p", "text-primary");
    EXPECT_EQ(name.text(), v.expected()) << v.name;
    EXPECT_TRUE(name.children().empty()) << v.name;
    EXPECT_EQ(name.attr("title"), v.expected()) << v.name;
    EXPECT_EQ(name.attr("data-testid"), "entry-name");
    EXPECT_EQ(only(doc.root(), "input").attr("value"), v.expected()) << v.name;
    const auto buttons = doc.root().all("button");
    ASSERT_EQ(buttons.size(), 2u) << v.name;
    for (const auto& b : buttons) EXPECT_EQ(b.attr("data-path"), v.expected()) << v.name;
  }
}

// Units are powers of 1000. An exact multiple prints with no decimals ("1 kB"); anything else
// prints two decimals. Bytes below 1000 never get decimals. 999'999 gives "1000.00 kB": the unit
// is chosen before rounding, so 999.999 kB rounds up but stays in kB. The largest 64-bit value is
// 18.45 EB.
TEST(Entry, SizeTexts) {
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0 B"},
      {1, "1 B"},
      {999, "999 B"},
      {1'000, "1 kB"},
      {1'010, "1.01 kB"},
      {1'536, "1.54 kB"},
      {999'999, "1000.00 kB"},
      {1'000'000, "1 MB"},
      {1'500'000, "1.50 MB"},
      {12'345'678'901, "12.35 GB"},
      {1'000'000'000'000, "1 TB"},
      {1'000'000'000'000'000, "1 PB"},
      {1'000'000'000'000'000'000u, "1 EB"},
      {18'446'744'073'709'551'615u, "18.45 EB"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ(display_size(size), text) << size;
  // 1125 is 1.125 kB, exactly halfway, so either rounding direction is accepted.
  const std::string half = display_size(1'125);  // exactly between two neighbours: either is right
  EXPECT_TRUE(half == "1.12 kB" || half == "1.13 kB") << half;
  // Entry's own display_size gives the same text as the free function, here for a size of zero.
  EXPECT_EQ(entry_actions(file("a", EntryState::Pristine, 0)).display_size(), "0 B");
}

}  // namespace
}  // namespace zelto::desk::ui
