// Every route rendered for packages seeded in a real bucket: the list in namespace order with the
// buttons of each upstream state, the installed-package page with changes of every kind and remote
// files, the commit page's groups, the merge, login and setup pages.
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

using State = lineage::UpstreamState;

// Renders each desk route for packages seeded in a fresh bucket and checks the parsed markup: the
// list's order and per-state buttons, the package page's entries and status block, the commit
// page's groups and form, and the merge, login and setup pages. `package_in` is the one builder:
// it seeds `kFiles`, installs data.csv and readme.txt so dir/b.txt stays remote, then reaches the
// wanted upstream state with a local commit, a newer remote revision, or both. `catalog_page`
// gives the catalog address the pages must put in their data-url attributes. Each test calls
// `set_home` before building anything.
const Files kFiles = {{"data.csv", "a,b\n1,2\n"}, {"readme.txt", "read me\n"}, {"dir/b.txt", "bee\n"}};

class RoutesTest : public PagesTest {
 protected:
  // One seeded and installed package; `hash` never changes after the install, so the list's URI
  // and the catalog links are expected to keep naming it even in the Behind and Diverged states.
  struct Package {
    std::string bucket;
    Namespace ns;
    std::string hash;  // the installed remote revision
  };

  // A package installed with data.csv and readme.txt (dir/b.txt stays remote), brought into `state`.
  Package package_in(const std::string& name, State state) {
    // The hash starts empty and is filled on the next line, since seeding needs the bucket and
    // namespace already set.
    Package p{make_bucket(), ns_of(name), ""};
    p.hash = seed(p.bucket, p.ns, kFiles);
    install(package_uri(p.bucket, p.ns, p.hash), {"data.csv", "readme.txt"});
    // A committed local edit to readme.txt gives the lineage a commit that the remote lacks, which
    // is what makes Ahead, and half of Diverged.
    if (state == State::Ahead || state == State::Diverged) {
      testing::write_text(working(p.ns) / "readme.txt", "changed locally\n");
      commit(p.ns, "local change");
    }
    // A second revision seeded with new.txt added moves the remote past the installed hash;
    // combined with the local commit above this gives Diverged.
    if (state == State::Behind || state == State::Diverged) {
      Files newer = kFiles;
      newer["new.txt"] = "newer revision\n";
      seed(p.bucket, p.ns, newer, true, "newer");
    }
    return p;
  }

  // The catalog's host comes from the fixture and the tree part names the installed hash; entry
  // buttons add "/<path>" to this address.
  std::string catalog_page(const Package& p) const {
    return "https://" + catalog().host().to_string() + "/b/" + p.bucket + "/packages/" + p.ns.to_string() +
           "/tree/" + p.hash;
  }
};

// Each item's link, URI line, buttons and menu shape are checked in list order, then the
// state-specific buttons by position.
TEST_F(RoutesTest, TheListShowsEveryPackageInNamespaceOrderWithTheButtonsOfItsState) {
  set_home();
  // Installed out of order; a-b/y sorts after a/x although "-" is below "/" in byte order.
  const Package behind = package_in("a-b/y", State::Behind);
  const Package up_to_date = package_in("a/x", State::UpToDate);
  const Package diverged = package_in("c/div", State::Diverged);
  const Package ahead = package_in("b/ahead", State::Ahead);

  const std::string html = page(page_location("installed-packages-list.html"));
  HtmlDoc doc(html);
  const auto items = doc.root().all("li", "zel-installed-package-item");
  // One item per installed package, no more: four packages were installed above.
  ASSERT_EQ(items.size(), 4u) << html;

  struct Expected {
    const Package* package;
    std::vector<std::string> labels;
    std::vector<std::string> menu;  // the menu list's children
  };
  // Menus are compared by the tag names of their children: seven children for an up-to-date
  // package, and nine for the others, where Pull or Push adds two items before the comment and
  // Merge adds two after it.
  const std::vector<std::string> plain_menu = {"li", "li", "li", "li", "#comment", "li", "li"};
  const std::vector<std::string> sync_menu = {"li", "li", "li", "li", "li", "li", "#comment", "li", "li"};
  const std::vector<std::string> merge_menu = {"li", "li", "li", "li", "#comment", "li", "li", "li", "li"};
  // The order of this vector is the expected list order: a/x, a-b/y, b/ahead, c/div.
  const std::vector<Expected> expected = {
      {&up_to_date, {"Open", "Open in Catalog", "Commit", "Remove"}, plain_menu},
      {&behind, {"Open", "Open in Catalog", "Commit", "Pull", "Remove"}, sync_menu},
      {&ahead, {"Open", "Open in Catalog", "Commit", "Push", "Remove"}, sync_menu},
      {&diverged, {"Open", "Open in Catalog", "Commit", "Merge", "Remove"}, merge_menu},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Package& p = *expected[i].package;
    SCOPED_TRACE(p.ns.to_string());
    const HtmlNode& item = items[i];
    const auto link = item.first("a", "link");
    EXPECT_EQ(link->attr("href"), "installed-package.html#namespace=" + p.ns.to_string());
    EXPECT_EQ(link->first("span", "item-primary")->text(), p.ns.to_string());
    // The remote stays the installed revision (nothing was pulled or pushed), its hash shortened.
    const std::string short_hash = p.hash.substr(0, 6) + "..." + p.hash.substr(p.hash.size() - 6);
    // For a 64-character hash the shortened form is its first 6 characters, "...", then its last
    // 6, 15 characters in all.
    EXPECT_EQ(link->first("span", "item-secondary")->text(),
              "URI: zelto+s3://" + p.bucket + "#package=" + p.ns.to_string() + "@" + short_hash);
    EXPECT_EQ(button_labels(item), expected[i].labels);
    EXPECT_EQ(item.first("ul", "menu-list")->child_sequence(), expected[i].menu);
    const auto buttons = item.all("button");
    EXPECT_EQ(buttons[0].attr("data-namespace"), p.ns.to_string());
    // Button 0 is Open, with the namespace; button 1 is Open in Catalog, with the catalog address
    // of the installed revision.
    EXPECT_EQ(buttons[1].attr("data-url"), catalog_page(p));
    // The item's first anchor is the package link; the second leads to the commit page.
    EXPECT_EQ(item.all("a")[1].attr("href"), "commit.html#namespace=" + p.ns.to_string());
    const auto& last = buttons.back();
    EXPECT_TRUE(last.has_class("js-packages-uninstall"));
    // Only items with five labels have a state action, and it is the fourth button that is marked
    // primary.
    if (expected[i].labels.size() == 5) {
      EXPECT_TRUE(buttons[3].has_class("primary"));
    }
  }
  // Behind is items[1] and Ahead is items[2]; Diverged, items[3], links to the merge page through
  // its third anchor instead of a button class.
  EXPECT_TRUE(items[1].all("button")[3].has_class("js-packages-pull"));
  EXPECT_TRUE(items[2].all("button")[3].has_class("js-packages-push"));
  EXPECT_EQ(items[3].all("a")[2].attr("href"), "merge.html#namespace=c/div");
  EXPECT_TRUE(logs.contains(log::Level::Debug, kCommands,
                            "Page loaded successfully, URL: " + page_location("installed-packages-list.html")));
  // The list's module logs exactly one message per load, and it begins with the first package in
  // namespace order, whose prefix is "a".
  const auto listed = logs.messages("zelto_desk::pages::installed_packages_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].starts_with("Packages list is [InstalledPackage { namespace: Namespace { prefix: \"a\""))
      << listed[0];
}

TEST_F(RoutesTest, AnEmptyListShowsTheEmptyState) {
  set_home();
  HtmlDoc doc(page(page_location("installed-packages-list.html")));
  const auto empty = doc.root().first("section", "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first("h1", "empty-title")->text(), "You don't have any packages");
  EXPECT_EQ(empty->first("img", "empty-img")->attr("src"), "/assets/img/how-to-deep-link.png");
  // With nothing installed the page has the empty section and no list element at all.
  EXPECT_FALSE(doc.root().first("div", "zel-page-installed-packages-list")->first("ul", "list"));
  EXPECT_EQ(doc.root().first("strong", "zel-breadcrumb-current")->text(), "Packages");
}

TEST_F(RoutesTest, ThePackagePageShowsChangesOfEveryKindInstalledAndRemoteFiles) {
  set_home();
  const Package p = package_in("team/data", State::UpToDate);
  // The three edits below, plus the untouched remote dir/b.txt, give one entry of each kind.
  testing::write_text(working(p.ns) / "data.csv", "a,b\n1,2\n3,4\n");  // modified
  fs::remove(working(p.ns) / "readme.txt");                           // deleted
  testing::write_text(working(p.ns) / "extra.txt", "added");           // new

  const std::string html = page(package_location("installed-package.html", p.ns));
  // The rendered page is compacted: no newline survives anywhere in it.
  EXPECT_EQ(html.find('\n'), std::string::npos);
  HtmlDoc doc(html);
  const auto entries = entries_of(doc.root());
  // Entries sort by path whatever their kind; sizes are of the current or last known content:
  // "a,b\n1,2\n3,4\n" is 12 bytes, deleted "read me\n" 8, "added" 5, remote "bee\n" 4.
  const std::vector<EntryView> expected = {
      {"data.csv", "modified", "Modified, 12 B", "data.csv", true, true},
      {"dir/b.txt", "remote", "Remote, 4 B", "dir/b.txt", false, false},
      {"extra.txt", "added", "New, 5 B", "extra.txt", true, true},
      {"readme.txt", "deleted", "Deleted, 8 B", "readme.txt", true, true},
  };
  EXPECT_EQ(entries, expected);
  // Up to date, so the page has no status block and the toolbar lacks the with-status class.
  EXPECT_FALSE(doc.root().first("div", "zel-status"));
  const auto toolbar = doc.root().first("div", "zel-entries-toolbar");
  ASSERT_TRUE(toolbar);
  EXPECT_FALSE(toolbar->has_class("with-status"));
  const auto download = toolbar->first("button");
  EXPECT_TRUE(download->has_class("js-entries-install") && download->has_class("primary"));
  EXPECT_EQ(download->attr("type"), "submit");
  // The download button starts disabled on this render.
  EXPECT_TRUE(download->has_attr("disabled"));
  const auto form = doc.root().first("form", "js-paths-install");
  EXPECT_EQ(form->first("input")->attr("name"), "uri");
  // The install form carries the full URI of the installed revision, not the shortened hash.
  EXPECT_EQ(form->first("input")->attr("value"), "zelto+s3://" + p.bucket + "#package=team/data@" + p.hash);

  const auto create = doc.root().first("div", "zel-actionbar");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->first("a")->attr("href"), "commit.html#namespace=team/data");
  // The create button is primary only when no status block is shown; the status test checks the
  // opposite.
  EXPECT_TRUE(create->first("button")->has_class("primary"));
  EXPECT_EQ(create->first("button")->child_sequence(), (std::vector<std::string>{"span", "img"}));
  const auto actions = doc.root().first("ul", "secondary-actions");
  EXPECT_EQ(button_labels(*actions), (std::vector<std::string>{"Open", "Open in Catalog", "Remove"}));
  EXPECT_EQ(actions->all("button")[1].attr("data-url"), catalog_page(p));
  const auto crumbs = doc.root().all("li", "item");
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].first("a")->attr("href"), "installed-packages-list.html");
  // The first crumb links home with no text of its own.
  EXPECT_EQ(crumbs[0].first("a")->text(), "");
  EXPECT_EQ(crumbs[1].first("strong")->text(), "team/data");
  EXPECT_EQ(doc.root().first("span", "version")->text(), "0.9.3");

  // The entries' own buttons: a downloaded file has three, a remote one only the catalog link.
  const auto remote = doc.root().all("div", "zel-entry")[1];
  // Entry 1 is the remote dir/b.txt, whose only button links to its catalog address with the path
  // appended.
  EXPECT_EQ(button_labels(remote), std::vector<std::string>{"Open in Catalog"});
  EXPECT_EQ(remote.first("button")->attr("data-url"), catalog_page(p) + "/dir/b.txt");
}

TEST_F(RoutesTest, ValuesReadBackExactlyOnACompactedPage) {
  set_home();
  // Markup characters and runs of white space in the namespace and a path: the page escapes them
  // and its compaction leaves them alone.
  const auto ns = ns_of("o'brien \"q\"/two  blanks<&>");
  // The path mixes a double space, a no-break space and every HTML special character, so any
  // escaping or white-space collapsing would change what is read back.
  const std::string odd = "dir/a  b\u00A0c&'\"<x>.txt";
  const std::string bucket = make_bucket();
  const std::string hash = seed(bucket, ns, {{odd, "odd\n"}, {"plain.txt", "plain\n"}});
  install(package_uri(bucket, ns, hash), {"plain.txt"});
  // The namespace itself is form-urlencoded into the page location, so the route must decode it
  // before looking the package up.
  const std::string location =
      page_location("installed-package.html", "namespace=" + uri::form_urlencoded_byte_serialize(ns.to_string()));
  const std::string html = page(location);
  EXPECT_EQ(html.find('\n'), std::string::npos);
  HtmlDoc doc(html);
  const auto entries = entries_of(doc.root());
  ASSERT_EQ(entries.size(), 2u);
  // The entry name and checkbox value must read back byte for byte as seeded.
  EXPECT_EQ(entries[0].name, odd);
  EXPECT_EQ(entries[0].checkbox_value, odd);
  EXPECT_EQ(doc.root().first("p", "text-primary")->attr("title"), odd);
  // The install form's value equals the URI object's own serialization of the odd namespace.
  EXPECT_EQ(doc.root().first("form", "js-paths-install")->first("input")->attr("value"),
            package_uri(bucket, ns, hash).to_string());
  EXPECT_EQ(doc.root().first("strong", "zel-breadcrumb-current")->text(), ns.to_string());
  const auto open = doc.root().first("ul", "secondary-actions")->first("button");
  EXPECT_EQ(open->attr("data-namespace"), ns.to_string());
  // The second entry is plain.txt, the only installed file, so its Open button carries namespace
  // and path.
  const auto plain = doc.root().all("div", "zel-entry")[1].first("button");
  EXPECT_EQ(plain->attr("data-namespace"), ns.to_string());
  EXPECT_EQ(plain->attr("data-path"), "plain.txt");
}

TEST_F(RoutesTest, ThePackagePageShowsTheStatusBlockOfEachUpstreamState) {
  set_home();
  struct Case {
    State state;
    std::string description;
    std::string button_class;  // empty for the merge link
  };
  const std::vector<Case> cases = {
      {State::Behind, "Your commits are behind the remote", "js-packages-pull"},
      {State::Ahead, "Your commits are ahead of the remote", "js-packages-push"},
      {State::Diverged, "Your commits are detached from the remote", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own namespace, s0/pkg, s1/pkg and s2/pkg, and its own bucket.
    const Package p = package_in("s" + std::to_string(n++) + "/pkg", c.state);
    SCOPED_TRACE(p.ns.to_string());
    HtmlDoc doc(page(package_location("installed-package.html", p.ns)));
    const auto status = doc.root().first("div", "zel-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first("h2", "description")->text(), c.description);
    const auto button = status->first("button");
    EXPECT_TRUE(button->has_class("primary"));
    EXPECT_EQ(button->attr("data-namespace"), p.ns.to_string());
    // The Diverged case has no action class: its primary button sits inside the merge link and has
    // exactly two classes.
    if (c.button_class.empty()) {
      EXPECT_EQ(status->first("a")->attr("href"), "merge.html#namespace=" + p.ns.to_string());
      EXPECT_EQ(button->classes(), (std::vector<std::string>{"zel-button", "primary"}));
    } else {
      EXPECT_TRUE(button->has_class(c.button_class));
    }
    // With a status block shown, the create button loses its primary mark and the toolbar gains
    // with-status.
    EXPECT_FALSE(doc.root().first("div", "zel-actionbar")->first("button")->has_class("primary"));
    EXPECT_TRUE(doc.root().first("div", "zel-entries-toolbar")->has_class("with-status"));
    // The package's other pages render in every state; the commit form keeps the remote's header.
    HtmlDoc commit(page(package_location("commit.html", p.ns)));
    // The commit page renders in every state; with no workflow configured its first input reads
    // "Workflow not available".
    EXPECT_EQ(commit.root().first("input", "input")->attr("value"), "Workflow not available");
    for (const auto& i : commit.root().first("form", "form")->all("input")) {
      if (i.attr("id") == "message") {
        EXPECT_EQ(i.attr("placeholder"), "seed");
      }
    }
    HtmlDoc merge(page(package_location("merge.html", p.ns)));
    // The merge page always renders its two fields, certify and reset.
    EXPECT_EQ(merge.root().all("div", "field").size(), 2u);
  }
}

TEST_F(RoutesTest, TheCommitPageListsChangesThenTheOtherFilesWithASeparatorAfterEach) {
  set_home();
  const Package p = package_in("team/data", State::UpToDate);
  testing::write_text(working(p.ns) / "extra.txt", "added");
  const std::string html = page(package_location("commit.html", p.ns));
  EXPECT_EQ(html.find('\n'), std::string::npos);
  // Besides having no newlines, the commit page has no runs of two spaces.
  EXPECT_EQ(html.find("  "), std::string::npos);
  HtmlDoc doc(html);
  const auto list = doc.root().first("div", "files")->first("div", "list")->children();
  ASSERT_EQ(list.size(), 1u);
  std::vector<std::string> sequence;
  for (const auto& child : list[0].children()) {
    if (child.tag() == "style") continue;  // each entry brings its own
    sequence.push_back(child.has_class("list-separator") ? "|" : child.first("p", "text-primary")->text());
  }
  // Changes come first, then every other file in path order, each group closed by a separator.
  EXPECT_EQ(sequence, (std::vector<std::string>{"extra.txt", "|", "data.csv", "dir/b.txt", "readme.txt", "|"}));
  const auto entries = entries_of(doc.root());
  EXPECT_EQ(entries[0].state, "added");
  EXPECT_EQ(entries[1].state, "pristine");
  EXPECT_EQ(entries[2].state, "remote");
  // The commit page's entries carry no checkbox, so the optional value is empty.
  EXPECT_FALSE(entries[0].checkbox_value);  // the commit page's entries have no checkbox

  const auto form = doc.root().first("form", "form");
  EXPECT_EQ(form->attr("id"), "form");
  EXPECT_EQ(form->attr("onsubmit"), "event.preventDefault();");
  const auto inputs = form->all("input");
  // Looks an input up by id among the form's inputs, returning a copy, or nothing when no input
  // has that id.
  const auto by_id = [&](std::string_view id) -> std::optional<HtmlNode> {
    for (const auto& i : inputs) {
      if (i.attr("id") == id) return i;
    }
    return std::nullopt;
  };
  EXPECT_EQ(by_id("namespace")->attr("value"), "team/data");
  EXPECT_TRUE(by_id("namespace")->has_attr("readonly"));
  EXPECT_EQ(by_id("message")->attr("placeholder"), "seed");
  EXPECT_TRUE(by_id("message")->has_attr("required"));
  const auto meta = form->first("textarea");
  EXPECT_EQ(meta->attr("placeholder"), R"({ "key": "value" })");
  EXPECT_EQ(meta->text(), "");
  EXPECT_TRUE(form->first("div", "js-metadata"));
  // No workflow recorded and no configuration: the input, which then has no id, says so and cannot be
  // used, and neither can the "no workflow" box, which is ticked.
  EXPECT_FALSE(by_id("workflow"));
  const auto workflow = form->first("div", "workflow");
  ASSERT_TRUE(workflow);
  const auto field = workflow->first("p", "field");
  ASSERT_TRUE(field);
  const auto workflow_input = field->first("input");
  ASSERT_TRUE(workflow_input);
  EXPECT_EQ(workflow_input->attr("value"), "Workflow not available");
  EXPECT_TRUE(workflow_input->has_attr("disabled"));
  EXPECT_TRUE(workflow_input->has_class("input"));
  // The "no workflow" box is ticked and disabled at once, so the choice is shown but cannot be
  // changed.
  EXPECT_TRUE(by_id("workflow-null")->has_attr("checked"));
  EXPECT_TRUE(by_id("workflow-null")->has_attr("disabled"));
  const auto commit = doc.root().first("div", "zel-actionbar")->first("button");
  EXPECT_EQ(commit->attr("data-form"), "#form");
  EXPECT_TRUE(commit->has_class("js-packages-commit") && commit->has_class("primary") && commit->has_class("large"));
  // The commit button is a plain button naming the form through data-form, not a submit button.
  EXPECT_EQ(commit->attr("type"), "button");
  const auto crumbs = doc.root().all("li", "item");
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[1].first("a")->attr("href"), "installed-package.html#namespace=team/data");
  EXPECT_EQ(crumbs[2].first("strong")->text(), "Commit");
  // Every secondary action on the commit page is of the small kind.
  for (const auto& b : doc.root().first("ul", "secondary-actions")->all("button")) EXPECT_TRUE(b.has_class("small"));
}

TEST_F(RoutesTest, TheCommitPageOfAPackageWithoutRowsHasNoGroup) {
  set_home();
  const std::string bucket = make_bucket();
  const auto ns = ns_of("empty/pkg");
  // A revision with no files at all.
  const std::string hash = seed(bucket, ns, {});
  install(package_uri(bucket, ns, hash), {});
  HtmlDoc doc(page(package_location("commit.html", ns)));
  const auto inner = doc.root().first("div", "files")->first("div", "list")->children();
  // The list still has its one inner container, but with no rows there are no entries and no
  // separators in it.
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_TRUE(inner[0].children().empty()) << inner[0].children().size();
}

TEST_F(RoutesTest, TheMergePageOffersCertifyAndReset) {
  set_home();
  const Package p = package_in("team/data", State::Diverged);
  const std::string html = page(package_location("merge.html", p.ns));
  EXPECT_EQ(html.find('\n'), std::string::npos);
  HtmlDoc doc(html);
  // Exactly two fields: certify first, reset local second, both bound to the package's namespace.
  const auto fields = doc.root().first("div", "zel-page-merge")->all("div", "field");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first("p", "description")->text(),
            "Certify your latest commit as Zelto `latest`. This will update local and remote `latest` with your "
            "latest commit.");
  EXPECT_TRUE(fields[0].first("button")->has_class("js-packages-certify-latest"));
  EXPECT_TRUE(fields[1].first("button")->has_class("js-packages-reset-local"));
  for (const auto& f : fields) EXPECT_EQ(f.first("button")->attr("data-namespace"), "team/data");
  // The merge page has no action bar.
  EXPECT_FALSE(doc.root().first("div", "zel-actionbar"));
  EXPECT_EQ(doc.root().first("ul", "secondary-actions")->all("button")[1].attr("data-url"), catalog_page(p));
  const auto crumbs = doc.root().all("li", "item");
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[2].first("strong")->text(), "Merge");
}

TEST_F(RoutesTest, LoginAndSetupRoutesRenderTheirForms) {
  set_home();
  // The login route takes its host from the location's query and builds the code address from it.
  HtmlDoc login(page(page_location("login.html", "host=h.example.org")));
  const auto form = login.root().first("form", "form");
  const auto inputs = form->all("input");
  ASSERT_EQ(inputs.size(), 2u);  // host and code: no return location on the route
  EXPECT_EQ(inputs[0].attr("name"), "host");
  EXPECT_EQ(inputs[0].attr("value"), "h.example.org");
  EXPECT_TRUE(inputs[0].has_attr("hidden"));
  EXPECT_EQ(inputs[1].attr("name"), "code");
  EXPECT_EQ(login.root().first("p", "message")->text(), "Please, visit https://h.example.org/code to get your code:");
  // The second message paragraph holds a button that opens the code address.
  EXPECT_EQ(login.root().all("p", "message")[1].first("button")->attr("data-url"), "https://h.example.org/code");
  EXPECT_TRUE(login.root().first("div", "zel-actionbar")->first("button")->has_class("js-login"));

  // The setup route proposes the profile folder's Zeltodesk, whatever home data.json names.
  HtmlDoc setup(page(page_location("setup.html")));
  const auto dir_input = setup.root().first("input", "input");
  EXPECT_EQ(dir_input->attr("id"), "directory");
  // The proposed folder is under the test's profile folder, not taken from data.json's home.
  EXPECT_EQ(dir_input->attr("value"), (profile / "Zeltodesk").string());
  EXPECT_TRUE(dir_input->has_attr("readonly"));
  const auto browse = setup.root().first("form")->first("button");
  // The browse button targets the directory input by its id.
  EXPECT_EQ(browse->attr("data-target"), "#directory");
  EXPECT_TRUE(setup.root().first("div", "zel-actionbar")->first("button")->has_class("js-setup"));
}

}  // namespace
}  // namespace zelto::desk::pages::test
