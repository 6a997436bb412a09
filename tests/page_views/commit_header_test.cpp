// The commit form's defaults read from the remote revision's header, and the workflow block for
// every way a header can record a workflow, read back through an HTML5 parser.
#include <gtest/gtest.h>

#include "uri/host_parser.hpp"
#include "app/pages/commit_header.hpp"
#include "html_doc.hpp"
#include "json/reader.hpp"

namespace zelto::desk::pages::commit {
namespace {

using zelto::testing::HtmlDoc;
using zelto::testing::HtmlNode;

// Builds a header from JSON text. `info` is always parsed, but `meta` is set only when given, so
// leaving it out is not the same as passing "null". Each text must parse, because the result of
// json::parse is dereferenced without a check.
manifest::Header header(std::string_view info, std::optional<std::string_view> meta = std::nullopt) {
  manifest::Header h;
  h.info = *json::parse(info);
  if (meta) h.meta = *json::parse(*meta);
  return h;
}

// The catalog host that workflow_field resolves config links against. The parse result is
// dereferenced unchecked.
Host host() { return *zelto::uri::host_from_text("catalog.example.org"); }
uri::Url catalog_page() { return *uri::Url::parse("https://catalog.example.org/b/bkt/packages/team/data/tree/abc"); }

// The message comes back verbatim, leading and trailing blanks included, only when "message" holds
// a JSON string. A number, null or a missing key gives the empty string. Only the plain-string
// case is checked for having no error.
TEST(CommitHeader, MessageIsTheHeadersJsonStringElseEmpty) {
  EXPECT_EQ(last_message(header(R"({"message":"  two  blanks ","version":"v0"})")).value, "  two  blanks ");
  EXPECT_EQ(last_message(header(R"({"message":5,"version":"v0"})")).value, "");
  EXPECT_EQ(last_message(header(R"({"message":null})")).value, "");
  EXPECT_EQ(last_message(header(R"({"version":"v0"})")).value, "");
  EXPECT_FALSE(last_message(header(R"({"message":"m"})")).error);
}

// The expected text is compact: every blank between tokens is dropped, keys keep their stored
// order (b before a, d before c) rather than being sorted, and the blank inside "x y" is kept.
TEST(CommitHeader, UserMetaIsCompactJsonInStoredOrder) {
  auto m = user_meta_json(header(R"({"message":"m"})", R"({ "b" : 1, "a" : [2, {"d":null,"c":"x y"}] })"));
  EXPECT_EQ(m.value, R"({"b":1,"a":[2,{"d":null,"c":"x y"}]})");
  EXPECT_FALSE(m.error);
  // Without meta the area is empty and there is no error. Meta that is JSON null instead writes
  // the four characters "null".
  auto none = user_meta_json(header(R"({"message":"m"})"));
  EXPECT_EQ(none.value, "");
  EXPECT_FALSE(none.error);
  auto null_meta = user_meta_json(header(R"({"message":"m"})", "null"));
  EXPECT_EQ(null_meta.value, "null");

  // A text the writer refuses (bytes that are not UTF-8) leaves the area empty with the notice.
  manifest::Header bad = header(R"({"message":"m"})");
  // The object is built in code rather than parsed, so the string of non-UTF-8 bytes reaches the
  // writer directly.
  bad.meta = json::Value::object();
  (*bad.meta)["k"] = std::string("\xff\xfe");
  auto refused = user_meta_json(bad);
  EXPECT_EQ(refused.value, "");
  EXPECT_EQ(refused.error, "Failed to stringify meta");
}

// The outer layer of the result says workflow_field succeeded, and the inner layer says whether
// there is a field at all. A workflow of null and a missing workflow key both give an empty inner
// value.
TEST(CommitHeader, WorkflowFieldByWhatTheHeaderRecords) {
  auto none = workflow_field(header(R"({"message":"m","workflow":null})"), host());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto absent = workflow_field(header(R"({"message":"m"})"), host());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  // A workflow that is present but not a record still yields a field. It carries a Json-kind error
  // and has neither a value nor a link.
  auto unreadable = workflow_field(header(R"({"message":"m","workflow":"not a record"})"), host());
  ASSERT_TRUE(unreadable);
  ASSERT_TRUE(*unreadable);
  ASSERT_TRUE((*unreadable)->error);
  EXPECT_EQ((*unreadable)->error->kind(), ErrorKind::Json);
  EXPECT_FALSE((*unreadable)->value);
  EXPECT_FALSE((*unreadable)->link);

  // Traced: the s3 URL's bucket bkt becomes /b/bkt/tree/ on the catalog host, and the key is kept.
  // versionId becomes version, and its value "v%201" is decoded to "v 1" and written back as
  // "v+1".
  auto recorded = workflow_field(
      header(R"({"workflow":{"config":"s3://bkt/.zelto/workflows/config.yml?versionId=v%201","id":"alpha"}})"), host());
  ASSERT_TRUE(recorded);
  ASSERT_TRUE(*recorded);
  EXPECT_EQ((*recorded)->value, "alpha");
  ASSERT_TRUE((*recorded)->link);
  EXPECT_EQ((*recorded)->link->to_string(),
            "https://catalog.example.org/b/bkt/tree/.zelto/workflows/config.yml?version=v+1");
  EXPECT_FALSE((*recorded)->error);
}

// What the browser sees of a rendered block.
struct BlockView {
  // Each optional is nullopt when the attribute or element is absent. This lets the table tell a
  // missing attribute apart from an empty one.
  std::optional<std::string> input_class, input_id, input_name, input_value;
  bool input_disabled = false;
  std::optional<std::string> error;
  // Class of the "No workflow" checkbox.
  std::optional<std::string> null_class;
  bool null_checked = false, null_disabled = false;
  // The whole description paragraph's text, and its anchor's data-url and text.
  std::optional<std::string> link_paragraph, link_url, link_label;
};

// Renders the block, requires a single line of output that an HTML5 parser reads with zero errors,
// and then walks its fixed shape. That shape is div.workflow holding p.field (label, input,
// optional span.error), div.workflow-null (checkbox and label) and an optional p.field-description
// with an anchor. Fixed parts are asserted in place, and the parts that vary are returned.
BlockView view(const ui::CommitWorkflow& block) {
  std::string out;
  auto rendered = ui::render_commit_workflow(block, out);
  EXPECT_TRUE(rendered) << rendered.error().text();
  const auto html = &out;
  EXPECT_EQ(html->find('\n'), std::string::npos);
  HtmlDoc doc(*html);
  EXPECT_EQ(doc.error_count(), 0u) << *html;
  BlockView v;
  auto root = doc.root().first("div", "workflow");
  EXPECT_TRUE(root) << *html;
  // Only the root is checked before use. field, label, input, null_box, box and box_label are
  // dereferenced unchecked, so a block lacking any of them fails here rather than in the table.
  if (!root) return v;
  auto field = root->first("p", "field");
  auto label = field->first("label", "label");
  EXPECT_EQ(label->attr("for"), "workflow");
  EXPECT_EQ(label->text(), "Workflow ID");
  auto input = field->first("input");
  v.input_class = input->attr("class");
  v.input_id = input->attr("id");
  v.input_name = input->attr("name");
  v.input_value = input->attr("value");
  v.input_disabled = input->has_attr("disabled");
  if (auto err = field->first("span", "error")) v.error = err->text();
  auto null_box = root->first("div", "workflow-null");
  auto box = null_box->first("input");
  EXPECT_EQ(box->attr("id"), "workflow-null");
  EXPECT_EQ(box->attr("type"), "checkbox");
  // Without a name the checkbox is never submitted with the form; only the text input can carry
  // the workflow.
  EXPECT_FALSE(box->has_attr("name"));
  v.null_class = box->attr("class");
  v.null_checked = box->has_attr("checked");
  v.null_disabled = box->has_attr("disabled");
  auto box_label = null_box->first("label", "workflow-null-label");
  EXPECT_EQ(box_label->attr("for"), "workflow-null");
  EXPECT_EQ(box_label->text(), "No workflow");
  // The paragraph is optional: a block with no link renders none, as in the unreadable row and the
  // hostless test.
  if (auto p = root->first("p", "field-description")) {
    v.link_paragraph = p->text();
    auto a = p->first("a");
    // The comparison is ordered, so the classes must appear in exactly this order.
    EXPECT_EQ(a->classes(), (std::vector<std::string>{"js-open-in-web-browser", "link"}));
    v.link_url = a->attr("data-url");
    v.link_label = a->text();
  }
  return v;
}

TEST(CommitWorkflowBlock, EveryRowOfTheTable) {
  // The input gets this class in every row except the one where no workflow was recorded, which
  // has only "input".
  const std::string hooked = "js-workflow-value input";
  struct Case {
    std::string name;
    std::string info;
    // expected
    std::optional<std::string> input_class, input_name, input_value;
    bool disabled;
    std::optional<std::string> error_prefix;
    std::optional<std::string> null_class;
    bool null_checked, null_disabled;
    std::optional<std::string> link_paragraph, link_url;
  };
  // Its versionId v1 becomes ?version=v1 on the expected links of both recorded rows.
  const std::string recorded_config = "s3://bkt/.zelto/workflows/config.yml?versionId=v1";
  // Row by row: with nothing recorded, the input has no name and shows fixed text, and the box is
  // checked and disabled, with an unversioned create link. An unreadable record gives an error, a
  // checked but usable box and no link. Without an id, the input is named, empty and disabled.
  // With an id, the input is enabled with that value and the box is unchecked.
  const std::vector<Case> cases = {
      {"no workflow recorded", R"({"message":"m","workflow":null})", "input", std::nullopt, "Workflow not available",
       true, std::nullopt, std::nullopt, true, true, "Create workflows in .zelto/workflows.yaml",
       "https://catalog.example.org/b/bkt/tree/.zelto/workflows/config.yml"},
      {"workflow unreadable", R"({"message":"m","workflow":{"config":42}})", hooked, "workflow", std::nullopt, true,
       "JSON error: ", "js-workflow-null", true, false, std::nullopt, std::nullopt},
      {"recorded without id", R"({"workflow":{"config":")" + recorded_config + R"(","id":null}})", hooked, "workflow",
       std::nullopt, true, std::nullopt, "js-workflow-null", true, false,
       "Use the workflow ID from .zelto/workflows/config.yaml",
       "https://catalog.example.org/b/bkt/tree/.zelto/workflows/config.yml?version=v1"},
      {"recorded with id", R"({"workflow":{"config":")" + recorded_config + R"(","id":"alpha"}})", hooked, "workflow",
       "alpha", false, std::nullopt, "js-workflow-null", false, false,
       "Use the workflow ID from .zelto/workflows/config.yaml",
       "https://catalog.example.org/b/bkt/tree/.zelto/workflows/config.yml?version=v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = workflow_field(header(c.info), host());
    ASSERT_TRUE(field);
    auto block = workflow_block(*field, catalog_page(), "bkt");
    ASSERT_TRUE(block);
    BlockView v = view(*block);
    EXPECT_EQ(v.input_class, c.input_class);
    EXPECT_EQ(v.input_name, c.input_name);
    // The id "workflow" is expected exactly when the input has a name.
    EXPECT_EQ(v.input_id, c.input_name ? std::optional<std::string>("workflow") : std::nullopt);
    EXPECT_EQ(v.input_value, c.input_value);
    EXPECT_EQ(v.input_disabled, c.disabled);
    // Only the prefix is compared, since the rest of the error text comes from the JSON reader.
    if (c.error_prefix) {
      ASSERT_TRUE(v.error);
      EXPECT_TRUE(v.error->starts_with(*c.error_prefix)) << *v.error;
    } else {
      EXPECT_FALSE(v.error);
    }
    EXPECT_EQ(v.null_class, c.null_class);
    EXPECT_EQ(v.null_checked, c.null_checked);
    EXPECT_EQ(v.null_disabled, c.null_disabled);
    EXPECT_EQ(v.link_paragraph, c.link_paragraph);
    EXPECT_EQ(v.link_url, c.link_url);
  }
}

TEST(CommitWorkflowBlock, WithoutACatalogHostThereIsNoCreateLink) {
  auto block = workflow_block(std::nullopt, *uri::Url::parse("file:///no/host"), "bkt");
  ASSERT_TRUE(block);
  EXPECT_FALSE(block->link);
  EXPECT_FALSE(view(*block).link_url);
}

// An id with a quote, angle brackets, an ampersand, an apostrophe and a double blank must come
// back unchanged after rendering and HTML parsing. So it is escaped in the attribute, not dropped
// or trimmed.
TEST(CommitWorkflowBlock, AnIdIsWrittenAsAnEscapedValue) {
  auto field = workflow_field(
      header(R"({"workflow":{"config":"s3://bkt/.zelto/workflows/config.yml","id":"a\"b<c>&'d  e"}})"), host());
  ASSERT_TRUE(field);
  auto block = workflow_block(*field, catalog_page(), "bkt");
  ASSERT_TRUE(block);
  EXPECT_EQ(view(*block).input_value, "a\"b<c>&'d  e");
}

}  // namespace
}  // namespace zelto::desk::pages::commit
