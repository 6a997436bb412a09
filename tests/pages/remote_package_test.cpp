// The remote-package route of a deep link, one case per row of its decision table. What is opened
// is seen by the default program that GIO resolves from the test's XDG folders; what is downloaded
// is seen in the working folder and in the requests that moto received.
#include "fixture.hpp"
#include "peer_process.hpp"
#include "silent_listener.hpp"

namespace zelto::desk::pages::test {
namespace {

const Files kTwoFiles = {{"data.csv", "a,b\n1,2\n"}, {"notes.txt", "some notes\n"}};

class RemotePackageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    set_home();
    bucket = make_bucket();
    hash = seed(bucket, ns, kTwoFiles);
  }

  // GetObject requests for the package file `path` since the last reset of moto's log.
  std::size_t file_downloads(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : moto().requests()) {
      if (r.value("method", "") == "GET" && r.value("path", "").find("/" + ns.to_string() + "/" + path) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  bool installed() { return testing::read_text(paths::lineage_file(root)).find("\"team/data\"") != std::string::npos; }
  // The page answered for a deep link: the installed-package page of the package.
  HtmlDoc answered(const uri::S3PackageUri& link) {
    Reply r = load(deep_link(link));
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(logs.contains(log::Level::Debug, kCommands, "Page loaded successfully, URL: " + deep_link(link)));
    return HtmlDoc(r.text);
  }
  static bool create_is_primary(const HtmlDoc& doc) {
    return doc.root().first("div", "zel-actionbar")->first("button")->has_class("primary");
  }

  Namespace ns = ns_of("team/data");
  std::string bucket;
  std::string hash;
};

TEST_F(RemotePackageTest, NotInstalledWithoutAPathInstallsAndOpensNothing) {
  HtmlDoc doc = answered(package_uri(bucket, ns, hash));
  EXPECT_TRUE(installed());
  EXPECT_TRUE(lineage_of(ns).paths.empty());
  EXPECT_EQ(entry_names(doc.root()), (std::vector<std::string>{"data.csv", "notes.txt"}));
  EXPECT_EQ(entries_of(doc.root())[0].state, "remote");
  EXPECT_FALSE(create_is_primary(doc)) << "just installed";
  EXPECT_TRUE(recorder().opened_after_pause().empty());
}

TEST_F(RemotePackageTest, NotInstalledWithAPathInstallsDownloadsAndOpensTheFile) {
  HtmlDoc doc = answered(package_uri(bucket, ns, hash, "notes.txt"));
  EXPECT_TRUE(installed());
  EXPECT_EQ(testing::read_text(working(ns) / "notes.txt"), "some notes\n");
  EXPECT_EQ(recorder().opened(1), std::vector<std::string>{(working(ns) / "notes.txt").string()});
  const auto entries = entries_of(doc.root());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].state, "pristine");
  EXPECT_FALSE(create_is_primary(doc));
  EXPECT_TRUE(logs.contains(log::Level::Info, "zelto_desk::model", "Install notes.txt via deep link"));
}

TEST_F(RemotePackageTest, SameRevisionWithTheFileInstalledOnlyOpensItAndAReloadOpensItAgain) {
  install(package_uri(bucket, ns, hash), {"notes.txt"});
  moto().reset();
  const auto link = package_uri(bucket, ns, hash, "notes.txt");
  HtmlDoc doc = answered(link);
  EXPECT_EQ(recorder().opened(1), std::vector<std::string>{(working(ns) / "notes.txt").string()});
  EXPECT_EQ(file_downloads("notes.txt"), 0u);
  EXPECT_TRUE(create_is_primary(doc)) << "not installed by this load, and up to date";

  // The window keeps the deep link's address: loading it again repeats the route.
  answered(link);
  EXPECT_EQ(recorder().opened(2).size(), 2u);
  EXPECT_EQ(file_downloads("notes.txt"), 0u);
}

TEST_F(RemotePackageTest, SameRevisionWithTheFileMissingDownloadsThenOpensIt) {
  install(package_uri(bucket, ns, hash), {});
  moto().reset();
  HtmlDoc doc = answered(package_uri(bucket, ns, hash, "notes.txt"));
  EXPECT_EQ(testing::read_text(working(ns) / "notes.txt"), "some notes\n");
  EXPECT_EQ(file_downloads("notes.txt"), 1u);
  EXPECT_EQ(recorder().opened(1), std::vector<std::string>{(working(ns) / "notes.txt").string()});
  EXPECT_TRUE(lineage_of(ns).paths.contains(manifest::LogicalPath("notes.txt")));
  EXPECT_EQ(entries_of(doc.root())[1].state, "pristine");
}

TEST_F(RemotePackageTest, ATagOrAnotherHashDownloadsAndOpensNothing) {
  install(package_uri(bucket, ns, hash), {});
  uri::S3PackageUri latest = package_uri(bucket, ns, hash, "notes.txt");
  latest.revision = uri::Revision::latest();
  uri::S3PackageUri other = package_uri(bucket, ns, std::string(64, 'e'), "notes.txt");
  // A hash revision whose text is "latest" is no tag, and still not the installed hash.
  uri::S3PackageUri hash_named_latest = package_uri(bucket, ns, "latest", "notes.txt");
  for (const auto& link : {latest, other, hash_named_latest}) {
    SCOPED_TRACE(link.to_string());
    moto().reset();
    HtmlDoc doc = answered(link);
    EXPECT_FALSE(fs::exists(working(ns) / "notes.txt"));
    EXPECT_EQ(file_downloads("notes.txt"), 0u);
    EXPECT_EQ(entry_names(doc.root()), (std::vector<std::string>{"data.csv", "notes.txt"}));
  }
  EXPECT_TRUE(recorder().opened_after_pause().empty());
  EXPECT_TRUE(lineage_of(ns).paths.empty());
}

TEST_F(RemotePackageTest, SameRevisionWithoutAPathOnlyShowsThePage) {
  install(package_uri(bucket, ns, hash), {"data.csv"});
  HtmlDoc doc = answered(package_uri(bucket, ns, hash));
  EXPECT_EQ(entries_of(doc.root())[0].state, "pristine");
  EXPECT_TRUE(recorder().opened_after_pause().empty());
}

TEST_F(RemotePackageTest, AFailingDownloadEndsOnTheErrorPage) {
  install(package_uri(bucket, ns, hash), {});
  // A folder where the file would go: the download cannot land, and the route stops there.
  fs::create_directories(working(ns) / "notes.txt" / "inside");
  Reply r = load(deep_link(package_uri(bucket, ns, hash, "notes.txt")));
  ASSERT_TRUE(r.ok) << r.text;
  HtmlDoc doc(r.text);
  const auto message = doc.root().first("p", "message");
  ASSERT_TRUE(message) << r.text;
  EXPECT_TRUE(message->text().starts_with("Zelto error: ")) << message->text();
  EXPECT_TRUE(recorder().opened_after_pause().empty());
}

// A link whose bucket is missing, or whose S3 server is down, ends on the error page; its first
// line says which in plain words, then the library's own text follows unchanged.
TEST_F(RemotePackageTest, AMissingBucketOrAServerThatIsDownIsSaidFirstInPlainWords) {
  const std::string gone = unique_bucket("gone");
  const std::string down = unique_bucket("down");
  const std::string closed_at = "127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::string bucket;
    std::optional<std::string> endpoint;
    std::string text;
  } cases[] = {
      {gone, std::nullopt,
       "The bucket " + gone + " does not exist.\nZelto error: Missing HTTP header: x-amz-bucket-region"},
      {down, "http://" + closed_at,
       "Could not reach the server at " + closed_at +
           ".\nZelto error: HTTP client error: error sending request for url (http://" + closed_at + "/" + down + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket);
    std::optional<testing::ScopedEnv> endpoint;
    if (c.endpoint) endpoint.emplace("AWS_ENDPOINT_URL_S3", c.endpoint->c_str());
    Reply r = load(deep_link(package_uri(c.bucket, ns, hash)));
    ASSERT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    const auto message = doc.root().first("p", "message");
    ASSERT_TRUE(message) << r.text;
    EXPECT_EQ(message->text(), c.text);
    EXPECT_FALSE(installed());
  }
}

}  // namespace
}  // namespace zelto::desk::pages::test
