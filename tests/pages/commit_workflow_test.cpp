// The commit page's workflow block and defaults from the header of the package's remote revision,
// against buckets with and without a workflows configuration; revisions with a workflow are made
// by the commit and push commands.
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

// Each test starts from a fresh bucket holding one seeded revision with the message "first
// revision". That revision is installed with data.csv, so the commit page has a remote header to
// read.
class CommitWorkflowTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    set_home();
    bucket = make_bucket();
    // The seeded revision's URI is installed with data.csv as its only path.
    install(package_uri(bucket, ns, seed(bucket, ns, {{"data.csv", "a,b\n"}}, true, "first revision")), {"data.csv"});
  }
  // Writes a configuration with workflows alpha and beta at the key that the block's link points
  // to.
  void with_configuration() {
    put_object(bucket, ".zelto/workflows/config.yml", "workflows:\n  alpha:\n    name: Alpha\n  beta: {}\n");
  }
  // `changes` is incremented first, so each commit writes different content and gets the message
  // "revision N". The workflow key is sent only when given. The ASSERT returns only from this
  // helper, so a failed commit does not stop the calling test by itself.
  void change_and_commit(const std::optional<std::string>& workflow, const std::string& metadata = "") {
    testing::write_text(working(ns) / "data.csv", "a,b\n" + std::to_string(++changes) + "\n");
    json args = {{"namespace", ns.to_string()}, {"message", "revision " + std::to_string(changes)},
                 {"metadata", metadata}};
    if (workflow) args["workflow"] = *workflow;
    Reply r = call("package_commit", args);
    ASSERT_NE(r.text.find("js-success"), std::string::npos) << r.text;
  }

  struct FormView {
    std::optional<std::string> workflow_class, workflow_name, workflow_value;
    bool workflow_disabled = false;
    bool null_checked = false, null_disabled = false;
    std::optional<std::string> link_text, link_url;
    std::optional<std::string> placeholder;
    std::string metadata;
  };
  // Loads the commit page and reads back the workflow block, the message input's placeholder and
  // the metadata textarea. After the block check, its inner parts and the textarea are
  // dereferenced unchecked.
  FormView form() {
    HtmlDoc doc(page(package_location("commit.html", ns)));
    FormView v;
    const auto block = doc.root().first("div", "workflow");
    EXPECT_TRUE(block);
    if (!block) return v;
    const auto input = block->first("p", "field")->first("input");
    v.workflow_class = input->attr("class");
    v.workflow_name = input->attr("name");
    v.workflow_value = input->attr("value");
    v.workflow_disabled = input->has_attr("disabled");
    const auto box = block->first("div", "workflow-null")->first("input");
    v.null_checked = box->has_attr("checked");
    v.null_disabled = box->has_attr("disabled");
    if (auto p = block->first("p", "field-description")) {
      v.link_text = p->text();
      v.link_url = p->first("a")->attr("data-url");
    }
    // The placeholder is taken from the form input whose id is "message"; it stays nullopt if
    // there is none.
    for (const auto& i : doc.root().first("form", "form")->all("input")) {
      if (i.attr("id") == "message") v.placeholder = i.attr("placeholder");
    }
    v.metadata = doc.root().first("textarea")->text();
    return v;
  }
  // The unversioned configuration link, as the block shows it when no workflow was recorded.
  std::string config_page() const {
    return "https://" + catalog().host().to_string() + "/b/" + bucket + "/tree/.zelto/workflows/config.yml";
  }
  // Asks the mock server directly for the configuration object's head and returns its version_id,
  // or empty if the reply has none.
  std::string config_version() {
    auto r = moto().peer(json::array({{{"op", "head_object"}, {"bucket", bucket}, {"key", ".zelto/workflows/config.yml"}}}))[0];
    return r.value("version_id", std::string());
  }

  Namespace ns = ns_of("team/data");
  std::string bucket;
  int changes = 0;
};

// The remote header of the seeded revision records no workflow and no meta. So the block offers
// none, and only the placeholder comes from the header.
TEST_F(CommitWorkflowTest, WithoutAConfigurationNoWorkflowIsAvailable) {
  const FormView v = form();
  EXPECT_EQ(v.workflow_class, "input");
  EXPECT_EQ(v.workflow_name, std::nullopt);
  EXPECT_EQ(v.workflow_value, "Workflow not available");
  EXPECT_TRUE(v.workflow_disabled);
  EXPECT_TRUE(v.null_checked);
  EXPECT_TRUE(v.null_disabled);
  EXPECT_EQ(v.link_text, "Create workflows in .zelto/workflows.yaml");
  EXPECT_EQ(v.link_url, config_page());
  EXPECT_EQ(v.placeholder, "first revision");
  EXPECT_EQ(v.metadata, "");
}

TEST_F(CommitWorkflowTest, APushedRevisionWithAWorkflowIdOffersIt) {
  with_configuration();
  // A configuration exists and the commit records workflow alpha and metadata whose keys are out
  // of order and whose value has a double blank.
  change_and_commit("alpha", R"({"b": 1, "a": {"y": "two  blanks", "x": 2}})");
  // Not pushed yet: the form still shows the remote revision's header.
  FormView local = form();
  EXPECT_EQ(local.workflow_value, "Workflow not available");
  EXPECT_EQ(local.placeholder, "first revision");

  // After the push the remote revision is the new commit, so its header drives the form.
  push(ns);
  const FormView v = form();
  EXPECT_EQ(v.workflow_class, "js-workflow-value input");
  EXPECT_EQ(v.workflow_name, "workflow");
  EXPECT_EQ(v.workflow_value, "alpha");
  EXPECT_FALSE(v.workflow_disabled);
  EXPECT_FALSE(v.null_checked);
  EXPECT_FALSE(v.null_disabled);
  EXPECT_EQ(v.link_text, "Use the workflow ID from .zelto/workflows/config.yaml");
  // The link carries the version of the configuration that the commit recorded, read back from the
  // server.
  EXPECT_EQ(v.link_url, config_page() + "?version=" + config_version());
  EXPECT_EQ(v.placeholder, "revision 1");
  // Compact JSON as the revision stores it (top-level keys sorted by the commit), the blanks of a
  // value kept.
  EXPECT_EQ(v.metadata, R"({"a":{"y":"two  blanks","x":2},"b":1})");
}

// With a configuration present but no id given, the header records the configuration without an
// id. The input is then named but empty and disabled, and the box is checked and still usable.
TEST_F(CommitWorkflowTest, APushedRevisionWithoutAWorkflowIdLeavesTheInputToTheCheckBox) {
  with_configuration();
  change_and_commit(std::nullopt);
  push(ns);
  const FormView v = form();
  EXPECT_EQ(v.workflow_class, "js-workflow-value input");
  EXPECT_EQ(v.workflow_name, "workflow");
  EXPECT_EQ(v.workflow_value, std::nullopt);
  EXPECT_TRUE(v.workflow_disabled);
  EXPECT_TRUE(v.null_checked);
  EXPECT_FALSE(v.null_disabled);
  EXPECT_EQ(v.link_url, config_page() + "?version=" + config_version());
}

// Counts the GETs of manifest objects under /.zelto/packages/ that the mock server saw since its
// last reset.
TEST_F(CommitWorkflowTest, TheRemoteManifestIsFetchedOnceThenReadFromTheCache) {
  const auto manifest_gets = [&] {
    std::size_t n = 0;
    for (const auto& r : moto().requests()) {
      if (r.value("method", "") == "GET" && r.value("path", "").find("/.zelto/packages/") != std::string::npos) ++n;
    }
    return n;
  };
  // The install cached the revision; without that entry the first load fetches it.
  fs::remove_all(root / ".zelto" / "packages" / bucket);
  // Clears the request log, so the count below covers only this load; at least one fetch is
  // required, as more than one may occur.
  moto().reset();
  EXPECT_EQ(form().placeholder, "first revision");
  EXPECT_GE(manifest_gets(), 1u);
  // A second load after another reset must fetch no manifest, since the first load refilled the
  // cache.
  moto().reset();
  EXPECT_EQ(form().placeholder, "first revision");
  EXPECT_EQ(manifest_gets(), 0u);
}

}  // namespace
}  // namespace zelto::desk::pages::test
