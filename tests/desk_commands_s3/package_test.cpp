// Every package command driven by name against the moto server, checked in the answer, data.json,
// the bucket (read back with boto3) and the log.
#include "fixture.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "paths/paths.hpp"

namespace zelto::desk::test {
namespace {

using Kind = testing::FakeOpener::Kind;
using Call = testing::FakeOpener::Call;

class PackageTest : public DeskS3Test {
 protected:
  // Installed with every file of `files` in the working copy.
  std::string install_all(const Files& files) {
    // Seeding with `latest` left true points the bucket's latest tag at this revision, so the
    // install that follows can read it; the returned top hash is the revision the install asks
    // for.
    const std::string hash = seed(files);
    json paths = json::array();
    // Files is a std::map, so the paths go in key order, which is also the order the success
    // answer lists them in.
    for (const auto& [k, v] : files) paths.push_back(k);
    auto r = install(hash, paths);
    // Only the start of the answer is checked, because the rest repeats the installed paths with
    // their quotes escaped.
    EXPECT_TRUE(r.text.starts_with("<div class=\"js-success success\">Paths installed successfully")) << r.text;
    return hash;
  }
  manifest::Table installed_manifest(const std::string& hash) {
    auto path = paths::installed_manifest_path(h.root, ns, hash);
    auto table = manifest_io::read_parquet_manifest(*storage, *path);
    // On a failed read the test records a failure and returns an empty table, so the caller's
    // header checks then fail as plain mismatches.
    EXPECT_TRUE(table) << table.error().message();
    return table ? std::move(*table) : manifest::Table{};
  }
};

// An install with a hash and an empty path list records the package in data.json, writes no file
// into the working copy and opens nothing.
TEST_F(PackageTest, InstallingFromAUriWithAHashRecordsThePackageOnly) {
  // `latest` is false here, so the bucket's latest tag is set only by the next seed and names the
  // newer revision.
  const std::string older = seed({{"a.txt", "one"}}, false, "older");
  const std::string newer = seed({{"a.txt", "two"}});
  auto r = install(older);
  EXPECT_EQ(r.text, success_fragment("Paths installed successfully, []"));
  const json e = entry();
  EXPECT_TRUE(e["commit"].is_null());
  EXPECT_EQ(e["remote"]["hash"], older);
  EXPECT_EQ(e["base_hash"], older);
  // latest_hash comes from the bucket's latest tag, so it names the newer revision while remote
  // and base name the installed one.
  EXPECT_EQ(e["latest_hash"], newer);
  EXPECT_TRUE(e["paths"].empty());
  EXPECT_FALSE(fs::exists(working() / "a.txt"));
  EXPECT_TRUE(h.opener.calls().empty());
  // The model logs the parsed URI, with the revision read as a Hash because the URI carries
  // `@hash`.
  EXPECT_TRUE(logs.contains(Level::Debug, kModel,
                            "Installing the package: S3PackageUri { catalog: None, bucket: \"" + bucket +
                                "\", namespace: Namespace { prefix: \"team\", name: \"data\" }, revision: Hash(\"" +
                                older + "\"), path: None }"));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Paths installed successfully, []"));
}

TEST_F(PackageTest, AUriWithATagIsRefusedAndNothingIsRecorded) {
  seed({{"a.txt", "one"}});
  // With an empty hash, uri() leaves out `@hash`; the log shows the revision parsed as
  // Tag("latest"), which install refuses because it needs a hash.
  auto r = install("", json::array({"a.txt"}));
  const std::string text = "Failed to install paths. Uri: S3PackageUri { catalog: None, bucket: \"" + bucket +
                           "\", namespace: Namespace { prefix: \"team\", name: \"data\" }, revision: Tag(\"latest\"), "
                           "path: None }, paths: [\"a.txt\"], Error: Zelto error: Invalid package URI: Hash is required "
                           "for that conversion";
  EXPECT_TRUE(logs.contains_msg(Level::Error, kCommands, text));
  EXPECT_TRUE(r.text.starts_with("<div class=\"error\">Failed to install paths. Uri: S3PackageUri")) << r.text;
  // The refusal comes before anything is written: no data.json entry and no installed folder.
  EXPECT_TRUE(data_json()["packages"].empty());
  EXPECT_FALSE(fs::exists(h.root / ".zelto/installed"));
}

// Without a readable `latest` the package is not installed; what was fetched stays in the caches.
TEST_F(PackageTest, AnInstallThatCannotReadLatestRecordsNothing) {
  // Seeded with `latest` false and nothing else seeded, the bucket has no latest tag for the
  // install to read.
  const std::string hash = seed({{"a.txt", "one"}}, false);
  auto r = install(hash, json::array({"a.txt"}));
  EXPECT_TRUE(r.text.starts_with("<div class=\"error\">Failed to install paths. Uri: ")) << r.text;
  EXPECT_TRUE(r.text.find("Error: Zelto error: S3 error for None") != std::string::npos) << r.text;
  EXPECT_TRUE(data_json()["packages"].empty());
  // The revision fetched into the package cache and the installed manifest folder both stay even
  // though the install failed.
  EXPECT_TRUE(fs::exists(h.root / ".zelto/packages" / bucket / hash));
  EXPECT_TRUE(fs::exists(h.root / ".zelto/installed/team/data" / hash));
  EXPECT_TRUE(h.opener.calls().empty());
}

TEST_F(PackageTest, InstalledPathsAreShownOneWayOrAnother) {
  const std::string hash = seed({{"a.txt", "alpha"}, {"b/c.txt", "gamma"}, {"d.txt", "delta"}});
  // One path: revealed.
  auto r = install(hash, json::array({"a.txt"}));
  // Paths in the answer are HTML-escaped, so each quote appears as &#34;.
  EXPECT_EQ(r.text, success_fragment("Paths installed successfully, [&#34;a.txt&#34;]"));
  EXPECT_EQ(testing::read_text(working() / "a.txt"), "alpha");
  EXPECT_TRUE(logs.contains(Level::Info, kModel, "Installing a.txt"));
  // Two more into the existing working copy: the folder is opened; no second library install.
  logs.clear();
  r = install(hash, json::array({"b/c.txt", "d.txt"}));
  EXPECT_EQ(r.text, success_fragment("Paths installed successfully, [&#34;b/c.txt&#34;, &#34;d.txt&#34;]"));
  EXPECT_EQ(testing::read_text(working() / "b/c.txt"), "gamma");
  // A single path is logged by its name, several by their count.
  EXPECT_TRUE(logs.contains(Level::Info, kModel, "Installing 2 paths"));
  for (const auto& m : logs.messages(kModel)) EXPECT_FALSE(m.starts_with("Installing the package")) << m;
  // Two installs, two opener calls: the single path was revealed, and the pair opened the
  // working-copy folder.
  EXPECT_EQ(h.opener.calls(), (std::vector<Call>{{Kind::Reveal, (working() / "a.txt").string()},
                                                 {Kind::Folder, working().string()}}));
  const json e = entry();
  EXPECT_EQ(e["paths"].size(), 3u);
  // A path that is already there is refused and data.json stays.
  const std::string before = h.data_json();
  r = install(hash, json::array({"a.txt"}));
  EXPECT_TRUE(r.text.find("Zelto error: Failed to install path: some paths are already installed") != std::string::npos)
      << r.text;
  EXPECT_EQ(h.data_json(), before);
  // Neither the refused install nor, below, the empty one adds an opener call.
  EXPECT_EQ(h.opener.calls().size(), 2u);
  // An empty list for an installed package changes nothing and opens nothing.
  EXPECT_EQ(install(hash).text, success_fragment("Paths installed successfully, []"));
  EXPECT_EQ(h.data_json(), before);
  EXPECT_EQ(h.opener.calls().size(), 2u);
}

// Given both a path in the URI and a list, only the URI path is installed, and it is opened as a
// file rather than revealed.
TEST_F(PackageTest, AUriPathWinsOverTheListAndIsOpened) {
  const std::string hash = seed({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  auto r = install(hash, json::array({"b.txt"}), "a.txt");
  EXPECT_EQ(r.text, success_fragment("Paths installed successfully, [&#34;b.txt&#34;]"));
  EXPECT_TRUE(fs::exists(working() / "a.txt"));
  EXPECT_FALSE(fs::exists(working() / "b.txt"));
  EXPECT_EQ(h.opener.calls(), (std::vector<Call>{{Kind::File, (working() / "a.txt").string()}}));
  // The exact error message is counted so that it must be logged once, not merely at least once.
  int both = 0;
  for (const auto& e : logs.records(kModel)) {
    both += e.level == Level::Error && e.message == "Both URI path and explicit paths provided. Using only URI path.";
  }
  EXPECT_EQ(both, 1);
  EXPECT_TRUE(logs.contains(Level::Info, kModel, "Install a.txt via deep link"));
}

// A status run reads the bucket's latest tag and writes it to data.json as latest_hash while
// base_hash stays; upstream is Behind because latest is `second` and base is `first`, and changes
// are empty since the working copy is untouched.
TEST_F(PackageTest, TheStatusRunRefreshesTheLatestHash) {
  const std::string first = install_all({{"a.txt", "one"}});
  const std::string second = seed({{"a.txt", "two"}});
  auto handle = h.model->get_installed_package(ns);
  // The result holds an optional handle, so both the result and the handle inside it must be set.
  ASSERT_TRUE(handle && *handle);
  auto status = h.model->get_package_status(**handle);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->upstream, lineage::UpstreamState::Behind);
  EXPECT_TRUE(status->changes.empty());
  EXPECT_EQ(entry()["latest_hash"], second);
  EXPECT_EQ(entry()["base_hash"], first);
}

// A status run costs one S3 request, the `latest` tag, also in a new process: the bucket's region
// that the first run's handle learns (one HEAD) is kept for every later run.
TEST_F(PackageTest, StatusRunsAfterARestartSendOneRequestEach) {
  install_all({{"a.txt", "one"}});
  // A second Model on the same data root and storage stands for a new process: it shares no
  // in-memory state with h.model.
  desk::Model restarted(api::LocalDomain(h.root, testing::real_remote_options(true, storage)), h.opener);
  auto status_run = [&] {
    auto handle = restarted.get_installed_package(ns);
    ASSERT_TRUE(handle && *handle);
    auto status = restarted.get_package_status(**handle);
    ASSERT_TRUE(status) << status.error().text();
  };
  // reset clears the server's request record, so library_requests then holds only what this run
  // sends.
  moto().reset();
  status_run();
  auto first = library_requests();
  // The first run costs two requests, a HEAD first and then the latest GET.
  ASSERT_EQ(first.size(), 2u) << json(first).dump();
  EXPECT_EQ(first[0]["method"], "HEAD") << first[0].dump();
  moto().reset();
  // Three later runs on the same Model send three requests in all, each a GET of the latest key:
  // the HEAD is not repeated.
  for (int run = 0; run < 3; ++run) status_run();
  const auto requests = library_requests();
  ASSERT_EQ(requests.size(), 3u) << json(requests).dump();
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "GET") << r.dump();
    EXPECT_EQ(r["key"], ".zelto/named_packages/team/data/latest") << r.dump();
  }
}

// A `latest` whose body is no manifest hash is refused by the status run with install's own text,
// and data.json keeps what it held: the page must not show Behind or Diverged from it.
TEST_F(PackageTest, TheStatusRunRefusesALatestTagThatIsNoHashAsInstallDoes) {
  const std::string hash = seed({{"a.txt", "one"}});
  const std::string latest_key = ".zelto/named_packages/" + ns.to_string() + "/latest";
  // Four latest bodies the test expects both commands to refuse: a relative path with `..` parts,
  // 64 upper-case letters, an empty body and a body of 2048 characters.
  const std::vector<std::string> bodies = {"../../x", std::string(64, 'A'), "", std::string(2048, 'a')};
  // Install's refusal of each body, from the error its answer logs.
  std::map<std::string, std::string> install_text;
  for (const auto& body : bodies) {
    // The trace carries at most 80 characters so a failure on the 2048-character body stays
    // readable.
    SCOPED_TRACE(body.substr(0, 80));
    put(latest_key, body);
    logs.clear();
    auto r = install(hash, json::array({"a.txt"}));
    ASSERT_TRUE(r.text.starts_with("<div class=\"error\">Failed to install paths.")) << r.text;
    for (const auto& e : logs.records(kCommands)) {
      const std::string msg = e.field("msg").value_or("");
      if (e.level == Level::Error && msg.starts_with("Failed to install paths.")) {
        // The part after the 9-character separator ", Error: " is kept; for a message ending ",
        // Error: X" that is "X", the text the status run must give for the same body.
        install_text[body] = msg.substr(msg.find(", Error: ") + 9);
      }
    }
    ASSERT_TRUE(install_text.contains(body)) << r.text;
    // Each refused install leaves packages empty, so every body is tried from the same uninstalled
    // state.
    ASSERT_TRUE(data_json()["packages"].empty());
  }
  // The latest tag names a real revision again before the package is installed for the status
  // runs.
  put(latest_key, hash);
  install_all({{"a.txt", "one"}});
  const std::string before = h.data_json();
  // One handle serves all bodies; each status run reads the body just put into the latest tag.
  auto handle = h.model->get_installed_package(ns);
  ASSERT_TRUE(handle && *handle);
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    put(latest_key, body);
    auto status = h.model->get_package_status(**handle);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), install_text[body]);
    EXPECT_NE(status.error().text().find("Manifest path error: "), std::string::npos) << status.error().text();
    // data.json is byte for byte as before, so the latest_hash it held before each refusal stays.
    EXPECT_EQ(h.data_json(), before);
  }
}

TEST_F(PackageTest, CommitRecordsANewLocalRevision) {
  const std::string hash = install_all({{"a.txt", "one"}});
  // Changing a.txt gives the commit new content, so its hash differs from the installed one.
  testing::write_text(working() / "a.txt", "changed");
  auto r = commit("first", R"({"kind": "test"})");
  EXPECT_EQ(r.text, success_fragment("Successfully committed team/data"));
  json e = entry();
  ASSERT_TRUE(e["commit"].is_object());
  const std::string c1 = e["commit"]["hash"];
  EXPECT_NE(c1, hash);
  // The first local commit has no predecessors.
  EXPECT_TRUE(e["commit"]["prev_hashes"].empty());
  auto table = installed_manifest(c1);
  EXPECT_EQ(table.header().info["message"], "first");
  EXPECT_EQ(table.header().meta, json::parse(R"({"kind": "test"})"));
  // No workflow argument was passed, so the manifest records none.
  EXPECT_TRUE(table.header().info["workflow"].is_null());
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully committed team/data"));
  EXPECT_TRUE(logs.contains(Level::Debug, kModel,
                            "Committing the package.\nNamespace:\nteam/data,\nmessage: first,\nuser_meta: {\"kind\": "
                            "\"test\"},\nworkflow: None"));
  // Nothing changed since: still a commit, and its predecessor comes first.
  r = commit("second", "[1,2]");
  EXPECT_EQ(r.text, success_fragment("Successfully committed team/data"));
  // The second commit has no changes but is still recorded, and its prev_hashes names the first
  // commit.
  e = entry();
  EXPECT_EQ(e["commit"]["prev_hashes"], json::array({c1}));
  // The metadata argument is a JSON text: "[1,2]" becomes an array in the manifest header.
  EXPECT_EQ(installed_manifest(e["commit"]["hash"]).header().meta, json::parse("[1,2]"));
  // Nothing reached the bucket.
  EXPECT_EQ(latest(), hash);
}

TEST_F(PackageTest, CommitResolvesTheWorkflowAgainstTheBucketsConfiguration) {
  install_all({{"a.txt", "one"}});
  // An empty string sets `workflow` in the arguments, unlike leaving it out; with no workflows
  // config in the bucket that is an error, and its quotes come back escaped as &#34;.
  auto r = commit("m", "", "");
  EXPECT_EQ(r.text, error_fragment("Failed to commit: Zelto error: Workflow error: There is no workflows config, but "
                                   "the workflow &#34;&#34; is set"));
  EXPECT_TRUE(entry()["commit"].is_null());

  // A schema object and a config naming workflow `wf` whose metadata schema `meta` points at that
  // object in this bucket.
  put("schemas/meta.json", R"({"type": "object"})");
  put(".zelto/workflows/config.yml",
      "version: \"1\"\nworkflows:\n  wf:\n    name: WF\n    metadata_schema: meta\nschemas:\n  meta:\n    url: s3://" +
          bucket + "/schemas/meta.json\n");
  r = commit("m", "", "nope");
  EXPECT_EQ(r.text, error_fragment("Failed to commit: Zelto error: Workflow error: Workflow nope not found in "
                                   "workflows/config.yaml"));
  // The metadata is not checked against the schema.
  r = commit("m", "42", "wf");
  // "42" is a JSON number, not the object the schema asks for, and the commit still succeeds.
  EXPECT_EQ(r.text, success_fragment("Successfully committed team/data"));
  auto workflow = installed_manifest(entry()["commit"]["hash"]).header().info["workflow"];
  EXPECT_EQ(workflow["id"], "wf");
  // Only the start of each recorded URL is compared, so whatever follows the key is not pinned.
  EXPECT_TRUE(workflow["config"].get<std::string>().starts_with("s3://" + bucket + "/.zelto/workflows/config.yml"))
      << workflow.dump();
  EXPECT_TRUE(workflow["schemas"]["meta"].get<std::string>().starts_with("s3://" + bucket + "/schemas/meta.json"))
      << workflow.dump();
  // No id: the record names the configuration only.
  r = commit("m", "");
  // With the config present and no id given, the recorded workflow has a null id.
  workflow = installed_manifest(entry()["commit"]["hash"]).header().info["workflow"];
  EXPECT_TRUE(workflow["id"].is_null()) << workflow.dump();
}

TEST_F(PackageTest, PushPublishesTheCommitAndCertifiesIt) {
  install_all({{"a.txt", "one"}});
  testing::write_text(working() / "a.txt", "changed");
  ASSERT_TRUE(commit("local change").ok);
  const std::string committed = entry()["commit"]["hash"];
  auto r = on_package("package_push");
  EXPECT_EQ(r.text, success_fragment("Package pushed successfully, team/data"));
  const json e = entry();
  // After the push the local commit is cleared, and remote, base and the bucket's latest tag all
  // name the pushed revision.
  EXPECT_TRUE(e["commit"].is_null());
  EXPECT_EQ(latest(), e["remote"]["hash"].get<std::string>());
  EXPECT_EQ(e["base_hash"], e["remote"]["hash"]);
  // The pushed file lands in the bucket under the namespace prefix and its package path.
  EXPECT_EQ(object("team/data/a.txt"), "changed");
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Push package for team/data namespace"));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Package pushed successfully, team/data"));
  // A second push has nothing to push.
  r = on_package("package_push");
  // With the commit cleared, a second push has nothing to send and fails.
  EXPECT_EQ(r.text, error_fragment("Failed to push package: Zelto error: Push error: No commits to push"));
  (void)committed;
}

TEST_F(PackageTest, PullBringsABehindPackageUpAndRefusesPendingChanges) {
  install_all({{"a.txt", "one"}});
  const std::string newer = seed({{"a.txt", "two"}});
  // The stored latest is refreshed by a status run (as the page's status does).
  auto handle = h.model->get_installed_package(ns);
  // The status run stores the newer revision as latest_hash, which gives pull its target.
  ASSERT_TRUE(h.model->get_package_status(**handle));

  // An edited working copy makes pull refuse, and data.json stays byte for byte.
  testing::write_text(working() / "a.txt", "edited");
  const std::string before = h.data_json();
  auto r = on_package("package_pull");
  EXPECT_TRUE(r.text.starts_with("<div class=\"error\">Failed to pull package: Zelto error: ")) << r.text;
  EXPECT_EQ(h.data_json(), before);

  // Writing back the installed content clears the pending change, so the next pull goes ahead.
  testing::write_text(working() / "a.txt", "one");
  r = on_package("package_pull");
  EXPECT_EQ(r.text, success_fragment("Package pulled successfully, team/data"));
  EXPECT_EQ(testing::read_text(working() / "a.txt"), "two");
  EXPECT_EQ(entry()["remote"]["hash"], newer);
}

TEST_F(PackageTest, ResetDiscardsChangesAndCertifyMovesLatestToTheRemoteRevision) {
  const std::string older = seed({{"a.txt", "one"}}, false);
  const std::string newer = seed({{"a.txt", "two"}});
  // The installed revision is the older one while the bucket's latest tag names the newer.
  ASSERT_TRUE(install(older, json::array({"a.txt"})).ok);

  // Certify the installed (older) revision: the bucket's latest moves back to it.
  auto r = on_package("certify_latest");
  // Certify writes the installed remote hash into the bucket's latest tag and into latest_hash and
  // base_hash.
  EXPECT_EQ(r.text, success_fragment("Successfully certified the remote revision of team/data as latest"));
  EXPECT_EQ(latest(), older);
  EXPECT_EQ(entry()["latest_hash"], older);
  EXPECT_EQ(entry()["base_hash"], older);
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Certify latest for team/data"));

  // Reset to latest after another client moved it on.
  put(".zelto/named_packages/team/data/latest", newer);
  // The edit is discarded and the working copy takes the content of `newer`, the revision the
  // latest tag now names.
  testing::write_text(working() / "a.txt", "edited");
  r = on_package("reset_local");
  EXPECT_EQ(r.text, success_fragment("Successfully reset team/data"));
  EXPECT_EQ(testing::read_text(working() / "a.txt"), "two");
  EXPECT_EQ(entry()["remote"]["hash"], newer);
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully reset team/data"));
}

TEST_F(PackageTest, UninstallRemovesTheEntryAndFoldersButKeepsTheObjects) {
  install_all({{"a.txt", "one"}});
  // Whether the objects folder held anything before is compared after, so uninstall must not empty
  // it.
  const auto objects_before = fs::directory_iterator(h.root / ".zelto/objects") != fs::directory_iterator();
  logs.clear();
  auto r = on_package("package_uninstall");
  EXPECT_EQ(r.text, success_fragment("Package uninstalled successfully, team/data"));
  EXPECT_TRUE(data_json()["packages"].empty());
  EXPECT_FALSE(fs::exists(working()));
  EXPECT_FALSE(fs::exists(h.root / ".zelto/installed/team/data"));
  EXPECT_EQ(fs::directory_iterator(h.root / ".zelto/objects") != fs::directory_iterator(), objects_before);
  // Messages from three log targets are gathered in order; a record with no message is taken from
  // its `msg` field with a "msg=" prefix.
  std::vector<std::string> order;
  for (const auto& e : logs.records()) {
    if (e.target == kCommands || e.target == kModel || e.target == "zelto_core::flow::uninstall_package") {
      order.push_back(e.message.empty() ? "msg=" + e.field("msg").value_or("") : e.message);
    }
  }
  // The same text opens the sequence twice, before the uninstall's progress line.
  EXPECT_EQ(order.front(), "Uninstall package for team/data namespace");
  EXPECT_EQ(order.at(1), "Uninstall package for team/data namespace");
  EXPECT_EQ(order.at(2), "⏳ Uninstalling package team/data");
  EXPECT_EQ(order.back(), "msg=Package uninstalled successfully, team/data");
  EXPECT_EQ(order.at(order.size() - 2), "✔️ Successfully uninstalled package team/data");
}

}  // namespace
}  // namespace zelto::desk::test
