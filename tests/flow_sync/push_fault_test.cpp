// A push that fails at each of its writes in turn (a loopback proxy in front of moto refuses the
// N-th PUT or POST): the caller's data.json stays as it was, and `latest` keeps naming the base,
// a complete revision. One more run, failing nothing, shows that every write was covered.
#include <gtest/gtest.h>

#include "faulty_storage.hpp"
#include "sync_fixture.hpp"

namespace zelto::flow::test {
namespace {

class PushFaultTest : public SyncTest {
 protected:
  std::unique_ptr<zelto::testing::PeerProcess> start_proxy(int fail_write) {
    zelto::testing::PeerProcess::Options o;
    o.argv = {"python3", zelto::testing::support_file("loopback_proxy.py").string(), "--target-port",
              std::to_string(moto().port()), "--fail-write", std::to_string(fail_write)};
    std::string error;
    auto proxy = zelto::testing::PeerProcess::start(o, &error);
    EXPECT_TRUE(proxy) << error;
    return proxy;
  }
  static int proxy_port(const zelto::testing::PeerProcess& proxy) {
    return json::parse(proxy.ready_text())["port"].get<int>();
  }
  static json proxy_log(int port) {
    std::string body;
    EXPECT_EQ(zelto::testing::loopback_http(port, "GET", "/__proxy/log", "", &body), 200);
    return json::parse(body);
  }
};

TEST_F(PushFaultTest, AFailureAtEachWriteLeavesDataJsonAndLatestAsTheyWere) {
  const Namespace ns{"f", "pkg"};
  int writes_of_a_push = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    Workspace ws;
    const std::string bucket = make_bucket();
    const std::string base = seed(bucket, ns, {{"a.txt", "one"}, {"b.txt", "two"}})["top_hash"];
    {
      auto direct = make_remote(ws);
      install(ws, direct, revision(bucket, ns, base));
    }
    spit(ws.working(ns) / "a.txt", "one, changed");
    spit(ws.working(ns) / "c.txt", "three");
    spit(ws.working(ns) / "empty.txt", "");
    ASSERT_TRUE(do_commit(ws, ns, "three changes"));
    const std::string before = ws.data_json();

    auto proxy = start_proxy(n);
    ASSERT_TRUE(proxy);
    const int port = proxy_port(*proxy);
    remote::S3Remote remote(ws.root, options("http://127.0.0.1:" + std::to_string(port)));
    auto out = do_push(ws, remote, ns);

    int writes = 0;
    bool refused = false;
    for (const auto& entry : proxy_log(port)) {
      if (entry[0] == "PUT" || entry[0] == "POST") {
        ++writes;
        if (!entry[2].get<bool>()) refused = true;
      }
    }
    if (!refused) {
      // Fewer writes than n: the push ran to its end with nothing refused.
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(latest_body(bucket, ns), out->remote.hash);
      writes_of_a_push = writes;
      break;
    }
    ASSERT_FALSE(out) << "a refused write must fail the push";
    EXPECT_EQ(ws.data_json(), before);
    const std::string latest = latest_body(bucket, ns);
    EXPECT_EQ(latest, base);
    // What `latest` names is complete: its manifest is there.
    EXPECT_FALSE(object_text(bucket, ".zelto/packages/" + latest).empty());
    ASSERT_LT(n, 40) << "runaway";
  }
  // 3 per multipart file (a.txt, c.txt), 1 for the empty file, 2 manifests, 2 tags.
  EXPECT_EQ(writes_of_a_push, 11);
}

// A stored object that cannot be read while its upload is prepared or sent fails the push: no
// manifest is built or uploaded over it, `latest` and data.json stay as they were.
TEST_F(PushFaultTest, AReadFailureWhileUploadingAFileFailsThePushAndChangesNothing) {
  const Namespace ns{"f", "pkg"};
  struct Case {
    std::string name;
    int first_failing_read;  // reads of the stored objects from this one on fail
  } cases[] = {
      {"while the part's checksum is computed", 1},
      {"while the part is sent", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    const std::string bucket = make_bucket();
    const std::string base = seed(bucket, ns, {{"a.txt", "one"}})["top_hash"];
    {
      auto direct = make_remote(ws);
      install(ws, direct, revision(bucket, ns, base));
    }
    spit(ws.working(ns) / "a.txt", "one, changed");
    ASSERT_TRUE(do_commit(ws, ns, "one change"));
    const std::string before = ws.data_json();
    const fs::path cache = *paths::manifest_cache_dir(ws.root, bucket);
    const auto cached_before = tree_files(cache);

    auto faulty = std::make_shared<zelto::testing::FaultyStorage>();
    faulty->fail_from(storage::Op::Read, c.first_failing_read,
                      zelto::testing::FaultyStorage::under(paths::objects_dir(ws.root)));
    remote::RemoteOptions o = options();
    o.storage = faulty;
    remote::S3Remote remote(ws.root, o);
    auto out = do_push(ws, remote, ns);

    ASSERT_FALSE(out) << "an unreadable file must fail the push";
    EXPECT_GE(faulty->failures(), 1);
    EXPECT_NE(out.error().message().find("Input/output error"), std::string::npos) << out.error().message();
    EXPECT_EQ(ws.data_json(), before);
    EXPECT_EQ(latest_body(bucket, ns), base);
    EXPECT_EQ(tree_files(cache), cached_before);
  }
}

}  // namespace
}  // namespace zelto::flow::test
