// The road of a push as a user takes it: install a package another client wrote, edit the working
// folder, commit, push; then independent readers (boto3, Python's json, DuckDB) check what reached
// the bucket, and a second data root installs the pushed revision.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sync_fixture.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;

class RoundTripTest : public SyncTest {};

std::string big_content() {
  // More than one part of a multipart upload (parts of 8 MiB).
  std::string s(9 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return s;
}

TEST_F(RoundTripTest, InstallEditCommitPushThenPeersAndASecondRootAgree) {
  const std::string bucket = make_bucket();
  const Namespace ns{"team", "data"};
  auto seeded = seed(bucket, ns, {{"a.txt", "alpha\n"}, {"dir/b.csv", "x,y\n1,2\n"}, {"keep.txt", "kept"}});
  const std::string base_hash = seeded["top_hash"];
  auto remote = make_remote(ws_);
  install(ws_, remote, revision(bucket, ns, base_hash));

  // Edit, add (a large file and an empty one) and delete.
  const fs::path work = ws_.working(ns);
  spit(work / "a.txt", "alpha, edited\n");
  spit(work / "new/big.bin", big_content());
  spit(work / "new/empty.txt", "");
  fs::remove(work / "dir/b.csv");
  auto st = run_status(ws_, ns);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->changes.size(), 4u);

  auto committed = do_commit(ws_, ns, "second revision");
  ASSERT_TRUE(committed) << committed.error().message();
  const std::string commit_hash = committed->commit->hash;
  const auto commit_time = committed->commit->timestamp;

  logs_.clear();
  moto().reset();
  auto pushed = do_push(ws_, remote, ns);
  ASSERT_TRUE(pushed) << pushed.error().message();

  // Certified: the base was the remote latest.
  EXPECT_EQ(pushed->remote.hash, commit_hash);
  EXPECT_EQ(pushed->base_hash, commit_hash);
  EXPECT_EQ(pushed->latest_hash, commit_hash);
  EXPECT_FALSE(pushed->commit.has_value());
  EXPECT_EQ(pushed->upstream_state(), lineage::UpstreamState::UpToDate);
  EXPECT_EQ(ws_.read(ns), *pushed);
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "⏳ Remote latest not updated, certifying new latest"));
  EXPECT_FALSE(logs_.contains(Level::Info, kPushTarget, "✔️ Successfully pushed package"));
  EXPECT_TRUE(logs_.contains(Level::Info, "zelto_core::io::manifest", "Parque file uploaded"));
  EXPECT_TRUE(logs_.contains(Level::Info, "zelto_core::io::manifest", "JSONL file uploaded"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "⏳ Uploading modified row for: a.txt"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "⏳ Uploading new row for: new/big.bin"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kPushTarget, "✔️ Using existing remote row for: keep.txt"));
  EXPECT_TRUE(logs_.contains(Level::Info, kCertifyLatestTarget,
                             "✔️ Successfully certified manifest " + pushed->remote.display_short() + " as latest"));

  // The order of the writes: files in path order, Parquet, JSON Lines, timestamp tag, latest.
  std::vector<std::string> writes;
  for (const auto& r : library_requests()) {
    if (r["method"] == "PUT" || r["method"] == "POST") {
      std::string key = r["key"];
      if (writes.empty() || writes.back() != key) writes.push_back(key);
    }
  }
  const auto seconds = std::chrono::floor<std::chrono::seconds>(commit_time).time_since_epoch().count();
  const std::string tag_prefix = ".zelto/named_packages/team/data/";
  EXPECT_EQ(writes, (std::vector<std::string>{"team/data/a.txt", "team/data/new/big.bin", "team/data/new/empty.txt",
                                              ".zelto/packages/1220" + commit_hash + ".parquet",
                                              ".zelto/packages/" + commit_hash, tag_prefix + std::to_string(seconds),
                                              tag_prefix + "latest"}));

  // Tags, read with boto3: exactly the hash text.
  EXPECT_EQ(latest_body(bucket, ns), commit_hash);
  EXPECT_EQ(object_text(bucket, tag_prefix + std::to_string(seconds)), commit_hash);

  // The JSON Lines manifest, read with Python's json through boto3's bytes.
  const Files expected = tree_files(work);
  const std::string jsonl = object_text(bucket, ".zelto/packages/" + commit_hash);
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < jsonl.size()) {
    auto end = jsonl.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
    lines.push_back(json::parse(jsonl.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[0]["version"], "v0");
  EXPECT_EQ(lines[0]["message"], "second revision");
  Files from_bucket;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto& row = lines[i];
    ASSERT_EQ(row["physical_keys"].size(), 1u);
    auto place = uri::S3Uri::parse(row["physical_keys"][0].get<std::string>());
    ASSERT_TRUE(place) << row.dump();
    EXPECT_EQ(place->bucket, bucket);
    ASSERT_TRUE(place->version.has_value());
    const std::string body = object_text(place->bucket, place->key, *place->version);
    EXPECT_EQ(row["size"].get<std::uint64_t>(), body.size());
    from_bucket[row["logical_key"]] = body;
  }
  EXPECT_EQ(from_bucket, expected);

  // The Parquet manifest, read by DuckDB from the bytes boto3 fetched.
  const fs::path interop = fs::path(ZELTO_SOURCE_DIR) / "tests/interop";
  if (fs::exists(interop / "node_modules/@duckdb/node-api")) {
    const fs::path pq = ws_.dir.path() / "pushed.parquet";
    spit(pq, object_text(bucket, ".zelto/packages/1220" + commit_hash + ".parquet"));
    std::string out;
    int rc = zelto::testing::run_capture({"node", (interop / "parquet/read_ours.mjs").string(), pq.string()}, "", &out);
    ASSERT_EQ(rc, 0) << out;
    auto doc = json::parse(out);
    const auto& rows = doc[pq.string()]["duckdb"]["rows"];
    ASSERT_EQ(rows.size(), expected.size() + 1);  // the header row first
    EXPECT_EQ(rows[0][0], ".");
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::string name = rows[i][0];
      ASSERT_TRUE(expected.contains(name)) << name;
      EXPECT_EQ(rows[i][2], std::to_string(expected.at(name).size()));
      EXPECT_EQ(rows[i][1], lines[i]["physical_keys"][0]) << "Parquet and JSON Lines name the same objects";
    }
  } else {
    ADD_FAILURE() << "the Node peers are missing: run scripts/install-deps";
  }

  // A second data root installs the pushed revision and gets the same files.
  Workspace second;
  auto remote2 = make_remote(second);
  install(second, remote2, revision(bucket, ns, commit_hash));
  EXPECT_EQ(tree_files(second.working(ns)), expected);
}

}  // namespace
}  // namespace zelto::flow::test
