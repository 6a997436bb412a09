// Push outcomes against the moto server: diverged lineage, nothing committed, a commit without
// file changes, a failing row upload, the hash check, and the row upload's own rules.
#include <gtest/gtest.h>

#include "flow/row_upload.hpp"
#include "silent_listener.hpp"
#include "sync_fixture.hpp"
#include "uri/file_url.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;

class PushTest : public SyncTest {
 protected:
  // A package installed from a seeded revision: {bucket, base hash}.
  std::pair<std::string, std::string> installed(const Namespace& ns, const Files& files) {
    const std::string bucket = make_bucket();
    auto seeded = seed(bucket, ns, files);
    const std::string hash = seeded["top_hash"];
    auto remote = make_remote(ws_);
    install(ws_, remote, revision(bucket, ns, hash));
    return {bucket, hash};
  }
};

TEST_F(PushTest, LatestMovedSinceTheBaseLeavesLatestAloneAndDiverges) {
  const Namespace ns{"p", "moved"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
  spit(ws_.working(ns) / "a.txt", "mine");
  auto committed = do_commit(ws_, ns, "mine");
  ASSERT_TRUE(committed) << committed.error().message();

  // Another client publishes and certifies a revision meanwhile.
  auto other = seed(bucket, ns, {{"a.txt", "theirs"}}, true, "theirs");
  const std::string theirs = other["top_hash"];

  auto remote = make_remote(ws_);
  logs_.clear();
  auto pushed = do_push(ws_, remote, ns);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(latest_body(bucket, ns), theirs);
  EXPECT_EQ(pushed->remote.hash, committed->commit->hash);
  EXPECT_EQ(pushed->base_hash, base);
  EXPECT_EQ(pushed->latest_hash, theirs);
  EXPECT_FALSE(pushed->commit);
  EXPECT_EQ(pushed->upstream_state(), lineage::UpstreamState::Diverged);
  EXPECT_TRUE(logs_.contains(Level::Warn, kPushTarget,
                             "⏳ We do not \"track\" the latest hash, so we will not certify it"));
  EXPECT_TRUE(logs_.contains(Level::Info, kPushTarget, "✔️ Successfully pushed package"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "✔️ Latest hash is: " + theirs));
  // The pushed revision is complete in the bucket although not certified.
  EXPECT_FALSE(object_text(bucket, ".zelto/packages/" + pushed->remote.hash).empty());
}

TEST_F(PushTest, AnEditedFileOfAPlainSha256RowPushesAndCertifies) {
  // Rows written by older clients carry plain SHA-256; the upload reports the chunked hash, and
  // the commit must already record that one, or the pushed manifest could never match it.
  const Namespace ns{"p", "plain"};
  const std::string bucket = make_bucket();
  auto seeded = seed(bucket, ns, {{"a.txt", "one"}, {"b.txt", "two"}}, true, "seed", "", true);
  auto remote = make_remote(ws_);
  install(ws_, remote, revision(bucket, ns, seeded["top_hash"]));
  spit(ws_.working(ns) / "a.txt", "edited");
  auto committed = do_commit(ws_, ns, "edit");
  ASSERT_TRUE(committed) << committed.error().message();
  auto pushed = do_push(ws_, make_remote(ws_), ns);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(pushed->remote.hash, committed->commit->hash);
  EXPECT_EQ(latest_body(bucket, ns), pushed->remote.hash);
  EXPECT_EQ(pushed->upstream_state(), lineage::UpstreamState::UpToDate);
}

TEST_F(PushTest, NothingCommittedReturnsTheLineageAndSendsNothing) {
  const Namespace ns{"p", "idle"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
  const std::string before = ws_.data_json();
  auto lin = ws_.read(ns);
  auto manifest = ws_.current_manifest(ns);
  ASSERT_TRUE(manifest);
  auto remote = make_remote(ws_);
  moto().reset();
  logs_.clear();
  auto out = push(lin, *manifest, ns, ws_.root, ws_.storage, remote);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, lin);
  EXPECT_TRUE(logs_.contains(Level::Info, kPushTarget, "No changes to push"));
  EXPECT_EQ(logs_.messages(kPushTarget).size(), 1u);
  EXPECT_TRUE(library_requests().empty());
  EXPECT_EQ(ws_.data_json(), before);
}

TEST_F(PushTest, CommitWithoutFileChangesStillWritesManifestsAndTags) {
  const Namespace ns{"p", "same"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}, {"b.txt", "two"}});
  auto committed = do_commit(ws_, ns, "seed");  // same message: the same revision again
  ASSERT_TRUE(committed) << committed.error().message();
  auto remote = make_remote(ws_);
  moto().reset();
  auto pushed = do_push(ws_, remote, ns);
  ASSERT_TRUE(pushed) << pushed.error().message();
  std::vector<std::string> put_keys;
  for (const auto& r : library_requests()) {
    if (r["method"] == "PUT" || r["method"] == "POST") put_keys.push_back(r["key"]);
  }
  ASSERT_EQ(put_keys.size(), 4u) << json(put_keys).dump();
  EXPECT_TRUE(put_keys[0].ends_with(".parquet"));
  EXPECT_EQ(put_keys[3], ".zelto/named_packages/p/same/latest");
  EXPECT_EQ(pushed->remote.hash, committed->commit->hash);
}

TEST_F(PushTest, FailedRowUploadFailsAsTableErrorAndNoManifestReachesTheBucket) {
  const Namespace ns{"p", "broken"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
  spit(ws_.working(ns) / "a.txt", "changed");
  spit(ws_.working(ns) / "z.txt", "new");
  auto committed = do_commit(ws_, ns, "two files");
  ASSERT_TRUE(committed) << committed.error().message();
  const std::string before = ws_.data_json();
  // S3 refuses the first file; the second is still uploaded.
  moto().reset();
  moto().add_fault({{"method", "POST"}, {"bucket", bucket}, {"key", "p/broken/a.txt"}, {"action", "status"},
                    {"status", 403}, {"code", "AccessDenied"}, {"message", "no"}});
  auto remote = make_remote(ws_);
  auto pushed = do_push(ws_, remote, ns);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind(), ErrorKind::Table);
  EXPECT_TRUE(pushed.error().message().starts_with("Table error: S3 error for None: ")) << pushed.error().message();
  bool second_uploaded = false, manifest_written = false;
  for (const auto& r : library_requests()) {
    if (r["key"] == "p/broken/z.txt" && r["method"] == "POST") second_uploaded = true;
    if (std::string(r["key"]).starts_with(".zelto/packages/") && r["method"] == "PUT") manifest_written = true;
  }
  EXPECT_TRUE(second_uploaded);
  EXPECT_FALSE(manifest_written);
  EXPECT_EQ(ws_.data_json(), before);
  EXPECT_EQ(latest_body(bucket, ns), base);
}

TEST_F(PushTest, TopHashOtherThanTheCommitsFailsAfterInstallingTheBuiltManifest) {
  const Namespace ns{"p", "mismatch"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
  spit(ws_.working(ns) / "a.txt", "changed");
  auto committed = do_commit(ws_, ns, "c");
  ASSERT_TRUE(committed);
  auto lin = *committed;
  auto manifest = ws_.current_manifest(ns);
  ASSERT_TRUE(manifest);
  lin.commit->hash = std::string(64, 'e');  // the commit names another revision than its manifest
  auto remote = make_remote(ws_);
  logs_.clear();
  auto out = push(lin, *manifest, ns, ws_.root, ws_.storage, remote);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "Push error: Latest local hash is not equal to pushed manifest commit");
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "❌ Hash mismatch, copying cached to installed"));
  const std::string top = committed->commit->hash;  // what the build gives for this manifest
  EXPECT_TRUE(fs::exists(*paths::installed_manifest_path(ws_.root, ns, top)));
  EXPECT_EQ(latest_body(bucket, ns), base) << "no certification after the mismatch";
}

// A local manifest row whose file: place names a file outside the object store (or a link in the
// store that leads out of it) is not uploaded, and the push fails before any manifest is written.
TEST_F(PushTest, OnlyFilesOfTheObjectStoreAreUploaded) {
  const Namespace ns{"p", "local"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
  spit(ws_.working(ns) / "a.txt", "changed");
  auto committed = do_commit(ws_, ns, "c");
  ASSERT_TRUE(committed) << committed.error().message();
  auto manifest = ws_.current_manifest(ns);
  ASSERT_TRUE(manifest);
  const fs::path secret = ws_.dir.path() / "outside" / "secret.txt";
  spit(secret, "private");
  const fs::path link = paths::objects_dir(ws_.root) / "link-out";
  fs::create_symlink(secret, link);
  const std::string before = ws_.data_json();
  auto remote = make_remote(ws_);
  for (const fs::path& file : {secret, link}) {
    SCOPED_TRACE(file.string());
    manifest::Table tampered = *manifest;
    auto row = *tampered.get_record(manifest::LogicalPath("a.txt"));
    row.place = uri::file_url_from_path(file)->to_string();
    tampered.insert_record(std::move(row));
    moto().reset();
    auto out = push(*committed, tampered, ns, ws_.root, ws_.storage, remote);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Table);
    EXPECT_EQ(out.error().message(), "Table error: Manifest path error: the row \"a.txt\" would upload \"" +
                                         file.string() + "\", which lies outside the local object store \"" +
                                         paths::objects_dir(ws_.root).string() + "\"");
    for (const auto& r : library_requests()) {
      EXPECT_NE(r["key"], "p/local/a.txt") << r.dump();
      EXPECT_FALSE(r["method"] == "PUT" && std::string(r["key"]).starts_with(".zelto/")) << r.dump();
    }
  }
  EXPECT_EQ(ws_.data_json(), before);
  EXPECT_EQ(object_text(bucket, "p/local/a.txt"), "one");
  EXPECT_EQ(latest_body(bucket, ns), base);
}

// The rows of the pushed revision as boto3 reads them from the JSON Lines manifest: logical path
// -> the one physical key.
std::map<std::string, std::string> pushed_places(const std::string& jsonl) {
  std::map<std::string, std::string> out;
  std::size_t start = jsonl.find('\n');  // after the header line
  while (start != std::string::npos && start + 1 < jsonl.size()) {
    const std::size_t end = jsonl.find('\n', start + 1);
    const json row = json::parse(jsonl.substr(start + 1, end - start - 1));
    EXPECT_EQ(row["physical_keys"].size(), 1u) << row.dump();
    out[row["logical_key"]] = row["physical_keys"][0];
    start = end;
  }
  return out;
}

// A local commit whose manifest still places a file that was never downloaded at the base
// revision's object, over a base that then moved to another client's revision (a data.json that
// another program or an older version left so). The row differs from the new base but has no
// local file to send: it keeps its place in the bucket.
TEST_F(PushTest, ACommitOverAMovedBasePushesRowsThatNameTheBucketsObjectsAsTheyAre) {
  const Namespace ns{"p", "kept"};
  const std::string bucket = make_bucket();
  auto first = seed(bucket, ns, {{"a.txt", "one"}, {"b.txt", "two"}});
  std::string b_place;
  for (const auto& row : first["rows"]) {
    if (row["logical_key"] == "b.txt") b_place = row["place"];
  }
  ASSERT_FALSE(b_place.empty()) << first.dump();
  {
    auto remote = make_remote(ws_);
    install(ws_, remote, revision(bucket, ns, first["top_hash"]), std::vector<std::string>{"a.txt"});
  }
  ASSERT_FALSE(fs::exists(ws_.working(ns) / "b.txt"));
  spit(ws_.working(ns) / "a.txt", "mine");
  auto committed = do_commit(ws_, ns, "mine");
  ASSERT_TRUE(committed) << committed.error().message();
  const std::string theirs = seed(bucket, ns, {{"a.txt", "one"}, {"b.txt", "theirs"}}, true, "theirs")["top_hash"];

  auto moved = ws_.read(ns);
  moved.remote.hash = theirs;
  moved.base_hash = theirs;
  moved.latest_hash = theirs;
  ASSERT_TRUE(lineage::write_package_lineage(ws_.storage, ws_.package_io(ns), moved));
  auto remote = make_remote(ws_);
  logs_.clear();
  auto pushed = do_push(ws_, remote, ns);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(pushed->remote.hash, committed->commit->hash);
  EXPECT_EQ(latest_body(bucket, ns), pushed->remote.hash);
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "✔️ Keeping the row's own place in the bucket for: b.txt"));

  const auto places = pushed_places(object_text(bucket, ".zelto/packages/" + pushed->remote.hash));
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places.at("b.txt"), b_place);
  auto a = uri::S3Uri::parse(places.at("a.txt"));
  ASSERT_TRUE(a && a->version) << places.at("a.txt");
  EXPECT_EQ(a->bucket, bucket);
  EXPECT_EQ(object_text(bucket, a->key, *a->version), "mine");
  // The other client's edit is still the newest content of b.txt.
  EXPECT_EQ(object_text(bucket, "p/kept/b.txt"), "theirs");
}

// A stored object damaged between the commit and the push is not sent: the push fails before
// any request, naming the file, and a retry fails the same way instead of uploading it.
TEST_F(PushTest, AStoredObjectThatNoLongerHoldsItsRowFailsThePushBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::optional<std::string> object;  // the object's new content; none: removed
  } cases[] = {
      {"other bytes of the same size", std::string("MINE, changed")},
      {"shorter", std::string("mine")},
      {"removed", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Namespace ns{"p", "damaged" + std::to_string(n++)};
    auto [bucket, base] = installed(ns, {{"a.txt", "one"}, {"b.txt", "two"}});
    spit(ws_.working(ns) / "a.txt", "mine, changed");
    auto committed = do_commit(ws_, ns, "c");
    ASSERT_TRUE(committed) << committed.error().message();
    auto manifest = ws_.current_manifest(ns);
    ASSERT_TRUE(manifest);
    const fs::path object = *paths::object_path(ws_.root, manifest->get_record(manifest::LogicalPath("a.txt"))->hash.digest());
    ASSERT_TRUE(fs::exists(object));
    if (c.object) {
      spit(object, *c.object);
    } else {
      fs::remove(object);
    }
    const std::string before = ws_.data_json();
    auto remote = make_remote(ws_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      moto().reset();
      auto out = do_push(ws_, remote, ns);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message(), "Push error: the stored object \"" + object.string() +
                                           "\" of \"a.txt\" no longer holds the committed content, so nothing "
                                           "was sent");
      EXPECT_TRUE(library_requests().empty()) << json(library_requests()).dump();
    }
    EXPECT_EQ(ws_.data_json(), before);
    EXPECT_EQ(object_text(bucket, "p/" + ns.name + "/a.txt"), "one");
    EXPECT_EQ(latest_body(bucket, ns), base);
  }
}

// The bodies of a `latest` tag that name no manifest hash.
const std::vector<std::pair<std::string, std::string>> kBadLatestBodies = {
    {"a path", "../../x"},
    {"upper case", std::string(64, 'A')},
    {"empty", ""},
    {"2 KiB", std::string(2048, 'a')},
};

// A `latest` whose body is no manifest hash is refused as install refuses it: the push fails with
// install's text and data.json keeps the commit, instead of recording the body as the latest.
TEST_F(PushTest, ALatestTagThatIsNoHashFailsThePushWithInstallsText) {
  int n = 0;
  for (const auto& [name, body] : kBadLatestBodies) {
    SCOPED_TRACE(name);
    const Namespace ns{"p", "tag" + std::to_string(n++)};
    auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
    spit(ws_.working(ns) / "a.txt", "mine");
    ASSERT_TRUE(do_commit(ws_, ns, "mine"));
    set_latest(bucket, ns, body);
    const std::string before = ws_.data_json();

    Workspace other;
    ASSERT_TRUE(paths::create_cache_dirs(other.storage, other.root, bucket));
    ASSERT_TRUE(paths::create_package_dirs(other.storage, other.root, other.home, ns));
    auto other_remote = make_remote(other);
    auto domain = lineage::read_domain_lineage(other.storage, other.io());
    ASSERT_TRUE(domain);
    auto install_refusal = install_package(std::move(*domain), other.root, other.storage, other_remote,
                                           revision(bucket, ns, base));
    ASSERT_FALSE(install_refusal);

    auto pushed = do_push(ws_, make_remote(ws_), ns);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message(), install_refusal.error().message());
    EXPECT_EQ(pushed.error().kind(), ErrorKind::ManifestPath);
    EXPECT_EQ(ws_.data_json(), before);
    EXPECT_EQ(latest_body(bucket, ns), body);
  }
}

TEST_F(PushTest, TargetNamespacePushesUnderItsOwnKeys) {
  const Namespace ns{"p", "src"};
  const Namespace target{"q", "dst"};
  auto [bucket, base] = installed(ns, {{"a.txt", "one"}});
  spit(ws_.working(ns) / "a.txt", "changed");
  auto committed = do_commit(ws_, ns, "c");
  ASSERT_TRUE(committed);
  ASSERT_TRUE(paths::create_package_dirs(ws_.storage, ws_.root, ws_.home, target));
  set_latest(bucket, target, base);  // the target's latest names the base, so it is certified
  auto manifest = ws_.current_manifest(ns);
  auto remote = make_remote(ws_);
  logs_.clear();
  auto out = push(*committed, *manifest, target, ws_.root, ws_.storage, remote);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->remote.namespace_, target);
  EXPECT_EQ(latest_body(bucket, target), out->remote.hash);
  EXPECT_EQ(latest_body(bucket, ns), base);
  EXPECT_EQ(object_text(bucket, "q/dst/a.txt"), "changed");
  // The URI line shows the base's hash; the upload line the new one.
  uri::ManifestUri created = committed->remote;
  created.namespace_ = target;
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "✔️ Created manifest URI: " + created.display_short()));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "⏳ Uploading manifest to remote " + out->remote.display_short()));
}

TEST_F(PushTest, RowUploadReusesUnchangedRowsAndGoesOnAfterAFailure) {
  const std::string bucket = make_bucket();
  const Namespace ns{"p", "rows"};
  auto remote = make_remote(ws_);
  auto local_file = ws_.dir.path() / "f.txt";
  spit(local_file, "payload");
  auto file_url = uri::file_url_from_path(local_file);
  ASSERT_TRUE(file_url);

  auto row = [](std::string name, std::string place, std::uint64_t size) {
    manifest::Row r;
    r.name = manifest::LogicalPath(std::move(name));
    r.place = std::move(place);
    r.size = size;
    r.hash = *checksum::Multihash::wrap(checksum::kSha256ChunkedCode, std::vector<std::uint8_t>(32, 7));
    r.info = zelto::json::Value::object();
    return r;
  };
  manifest::Table base(manifest::Header{}, {row("same.txt", "s3://b/p/rows/same.txt?versionId=v1", 7),
                                            row("meta.txt", "s3://b/p/rows/meta.txt?versionId=v2", 7)});
  auto with_meta = row("meta.txt", file_url->to_string(), 7);
  with_meta.meta = zelto::json::Value{{"k", 1}};
  manifest::RowBatch batch;
  batch.push_back(row("bad.txt", "not a file url", 7));
  batch.push_back(with_meta);
  batch.push_back(row("same.txt", file_url->to_string(), 7));
  batch.push_back(row("z.txt", file_url->to_string(), 7));

  moto().reset();
  logs_.clear();
  auto stream = upload_rows(base, remote, std::nullopt, uri::S3PackageHandle{bucket, ns}, ws_.dir.path(),
                            manifest::RowStream::from_batches({batch}));
  auto out = stream.next();
  ASSERT_TRUE(out);
  EXPECT_FALSE(stream.next());
  ASSERT_EQ(out->size(), 4u);
  EXPECT_FALSE((*out)[0]);                      // the failure keeps its place in the list
  ASSERT_TRUE((*out)[1]) << (*out)[1].error().message();
  EXPECT_TRUE((*out)[1]->place.starts_with("s3://" + bucket + "/p/rows/meta.txt?versionId="));
  ASSERT_TRUE((*out)[2]);
  EXPECT_EQ((*out)[2]->place, "s3://b/p/rows/same.txt?versionId=v1");  // reused, no request
  ASSERT_TRUE((*out)[3]);
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "⏳ Uploading modified row for: meta.txt"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "✔️ Using existing remote row for: same.txt"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "⏳ Uploading new row for: z.txt"));
  for (const auto& r : library_requests()) EXPECT_NE(r["key"], "p/rows/same.txt");
  EXPECT_EQ(object_text(bucket, "p/rows/z.txt"), "payload");
}

// A server that went down after the install: whichever write the push reaches first, its error
// says so first, in plain words, and nothing of the push is kept.
TEST_F(PushTest, AServerThatIsDownIsSaidFirstWhicheverWriteFails) {
  const std::string closed_at = "127.0.0.1:" + std::to_string(zelto::testing::closed_port());
  struct Case {
    const char* what;
    bool edit;  // an edited file (the objects are sent first), or only a new commit (the manifest is)
  };
  for (const Case c : {Case{"an edited file", true}, Case{"a commit without file changes", false}}) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    const Namespace ns{"p", c.edit ? "down-edit" : "down-same"};
    const std::string bucket = make_bucket();
    const std::string base = seed(bucket, ns, {{"a.txt", "one"}})["top_hash"];
    {
      auto direct = make_remote(ws);
      install(ws, direct, revision(bucket, ns, base));
    }
    if (c.edit) spit(ws.working(ns) / "a.txt", "one, changed");
    ASSERT_TRUE(do_commit(ws, ns, c.edit ? "edit" : "again"));
    const std::string before = ws.data_json();
    remote::S3Remote down(ws.root, options("http://" + closed_at));
    auto pushed = do_push(ws, down, ns);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().summary(), "Could not reach the server at " + closed_at) << pushed.error().message();
    EXPECT_EQ(ws.data_json(), before);
    EXPECT_EQ(latest_body(bucket, ns), base);
  }
}

TEST(PushDisplay, CommitTimeShowsTheFractionOnlyWhenThereIsOne) {
  using namespace std::chrono;
  const UtcTime base = sys_days{year{2024} / 1 / 2} + hours(3) + minutes(4) + seconds(5);
  EXPECT_EQ(display_commit_time(base), "2024-01-02 03:04:05 UTC");
  EXPECT_EQ(display_commit_time(base + milliseconds(120)), "2024-01-02 03:04:05.120 UTC");
  EXPECT_EQ(display_commit_time(base + microseconds(5)), "2024-01-02 03:04:05.000005 UTC");
  EXPECT_EQ(display_commit_time(base + nanoseconds(1)), "2024-01-02 03:04:05.000000001 UTC");
  // The first and last instants of the type, whose days reach beyond it.
  EXPECT_EQ(display_commit_time(UtcTime(nanoseconds(std::numeric_limits<std::int64_t>::min()))),
            "1677-09-21 00:12:43.145224192 UTC");
  EXPECT_EQ(display_commit_time(UtcTime(nanoseconds(std::numeric_limits<std::int64_t>::max()))),
            "2262-04-11 23:47:16.854775807 UTC");
  EXPECT_EQ(display_utc(UtcTime(nanoseconds(std::numeric_limits<std::int64_t>::min()))),
            "1677-09-21 00:12:43.145224192 UTC");
  EXPECT_EQ(display_utc(base), "2024-01-02 03:04:05.000000000 UTC");
}

}  // namespace
}  // namespace zelto::flow::test
