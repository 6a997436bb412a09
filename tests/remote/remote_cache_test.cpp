// The S3 remote: bucket regions, the client cache and its two roads.
#include "catalog/client.hpp"
#include "fake_transport.hpp"
#include "remote_fixture.hpp"

namespace zelto::remote::test {
namespace {

using zelto::log::Level;

class RemoteCacheTest : public RemoteTest {};

const Host kOtherCatalog = Host::domain("other.zelto.test");

// The bucket is created in eu-west-2 rather than the us-east-1 default, so getting that name back
// shows the region came from the server's answer and not from a fallback.
TEST_F(RemoteCacheTest, ARegionIsAskedOnceWithAnUnsignedHeadAndCached) {
  const std::string b = bucket(false, "eu-west-2");
  S3Remote r = remote();
  // The first lookup makes the HEAD request. The second lookup must be served from the remote's
  // region cache, which is why the count below is exactly 1.
  auto first = bucket_region(r, b);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "eu-west-2");  // the launcher answers 403, with the header, as S3 does
  EXPECT_EQ(*bucket_region(r, b), "eu-west-2");
  // region_requests counts only unsigned HEAD requests on this bucket with an empty key, so signed
  // traffic to the same bucket does not raise this number.
  EXPECT_EQ(region_requests(b), 1);
  // The request carried the fixed user agent and nothing signed.
  for (auto& req : moto().requests()) {
    // Filtering on HEAD picks out the region lookups. Each one must carry the catalog user agent
    // and no Authorization header.
    if (req["method"] == "HEAD") {
      EXPECT_EQ(req["headers"].value("user-agent", ""), std::string(catalog::kUserAgent));
      EXPECT_FALSE(req["headers"].contains("authorization"));
    }
  }
}

// Failed lookups are never kept. Each failure is asked again, and a later good answer is still
// seen.
TEST_F(RemoteCacheTest, RegionRepliesWithoutAUsableHeaderFailAndAreNotCached) {
  S3Remote r = remote();
  // A missing bucket: 404 without the header.
  auto missing = bucket_region(r, "zelto-no-such-bucket");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::MissingHTTPHeader);
  EXPECT_EQ(missing.error().message(), "Missing HTTP header: x-amz-bucket-region");
  EXPECT_EQ(missing.error().summary(), "The bucket zelto-no-such-bucket does not exist");
  // The second failing call reaches the server again, making the count 2. A cached failure would
  // have left it at 1.
  EXPECT_FALSE(bucket_region(r, "zelto-no-such-bucket"));
  EXPECT_EQ(region_requests("zelto-no-such-bucket"), 2);

  const std::string b = bucket();
  // Each case pairs the region header the fake returns with the error kind expected. An empty
  // message means only the kind is checked.
  struct Case {
    std::string answer;
    ErrorKind kind;
    std::string message;
  };
  // An empty answer counts as a missing header, and the second answer fails conversion to text.
  // The last two contain a dot or slash, and the remote refuses them with S3Raw.
  const Case cases[] = {
      {"", ErrorKind::MissingHTTPHeader, "Missing HTTP header: x-amz-bucket-region"},
      {"eu-w\xC3\xA9st-1", ErrorKind::ToString, "Cannot convert to string: failed to convert header to a str"},
      {"evil.example.com/x", ErrorKind::S3Raw, ""},
      {"us-east-1.attacker", ErrorKind::S3Raw, ""},
  };
  for (const auto& c : cases) {
    // set_region_answer overrides the header value for this one bucket. std::nullopt, below,
    // restores the fake's real answer.
    moto().set_region_answer(b, c.answer);
    auto region = bucket_region(r, b);
    ASSERT_FALSE(region) << c.answer;
    EXPECT_EQ(region.error().kind(), c.kind) << c.answer;
    if (!c.message.empty()) {
      EXPECT_EQ(region.error().message(), c.message);
    }
  }
  moto().set_region_answer(b, std::nullopt);
  // The bucket was created in us-east-1, so getting that back after four failures shows none of
  // the bad answers stayed in the cache.
  EXPECT_EQ(*bucket_region(r, b), "us-east-1");  // nothing bad was cached
}

TEST_F(RemoteCacheTest, ATransportFailureOfTheRegionRequestIsHttp) {
  // fetch_bucket_region is called directly with a real curl client, bypassing the remote and its
  // cache. Nothing listens on loopback port 1.
  auto region = fetch_bucket_region(http::curl_client(), "b",
                                    s3::Endpoint{"http", "127.0.0.1:1", ""});
  ASSERT_FALSE(region);
  // The full message keeps the URL, while the summary names only the host and port.
  EXPECT_EQ(region.error().message(), "HTTP client error: error sending request for url (http://127.0.0.1:1/b)");
  EXPECT_EQ(region.error().summary(), "Could not reach the server at 127.0.0.1:1");
}

// A server that takes the connection and never answers ends the region request at the no-byte
// limit, on the fake's virtual clock.
TEST_F(RemoteCacheTest, ARegionRequestThatGetsNoAnswerEndsAtTheNoByteLimit) {
  // FakeNetwork swaps in a transport that runs on a virtual clock, so an hour's delay costs no
  // real time.
  zelto::testing::FakeNetwork net;
  zelto::testing::FakeReply silent = zelto::testing::FakeReply::ok();
  // A reply held back for an hour stands for a server that takes the connection and never answers.
  // The client's no-byte limit must end the wait first.
  silent.delay = std::chrono::hours(1);
  net.transport->queue(silent);
  auto region = fetch_bucket_region(net.client, "b", s3::Endpoint{"http", "127.0.0.1:9", ""});
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().message(), "HTTP client error: error sending request for url (http://127.0.0.1:9/b)");
  EXPECT_EQ(region.error().summary(), "The server at 127.0.0.1:9 did not answer");
  // A timeout here is reported at once, since only one request reached the transport.
  ASSERT_EQ(net.transport->request_count(), 1u);  // the region request is never retried
  // The region request sets a 15 second stall limit. An elapsed time equal to it shows the wait
  // ended exactly at that limit on the virtual clock.
  EXPECT_EQ(net.transport->requests()[0].stall_timeout, std::chrono::seconds(15));
  EXPECT_EQ(net.transport->elapsed(), std::chrono::seconds(15));
}

// Without a catalog host, clients are cached by region, so two buckets in us-east-1 share one
// client.
TEST_F(RemoteCacheTest, OneClientPerRegionWithoutAHost) {
  const std::string b1 = bucket(), b2 = bucket();
  S3Remote r = remote();
  auto c1 = get_bucket_client(r, std::nullopt, b1);
  ASSERT_TRUE(c1) << c1.error().message();
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "⏳ Creating new S3 client for region us-east-1"));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "⏳ No `&catalog=`, so we use credentials in ~/.aws"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "✔️ created new S3 client for region us-east-1"));
  // Clearing the logs makes the next check exact: the second call must log the cache hit and
  // nothing else.
  logs_.clear();
  auto c2 = get_bucket_client(r, std::nullopt, b2);
  ASSERT_TRUE(c2);
  // same_as checks that c2 is the client cached by the first call.
  EXPECT_TRUE(c1->same_as(*c2));
  EXPECT_EQ(logs_.messages(kTarget), std::vector<std::string>{"✔️ Using cached S3 client with AWS credentials"});
  // The client works: the default chain took the keys from the environment.
  EXPECT_TRUE(put_object(r, std::nullopt, uri::S3Uri{b1, "k", std::nullopt}, std::string("x")));
}

// With a catalog host, the client is built from that host's stored credentials. It is reused only
// while they are still valid.
TEST_F(RemoteCacheTest, AHostsClientSignsWithItsStoredCredentialsWhileTheyAreValid) {
  const std::string b = bucket();
  // store_credentials writes the keys with a one-hour validity by default, as a login would.
  store_credentials(kCatalog, moto().session_keys());
  S3Remote r = remote();
  auto c1 = get_bucket_client(r, kCatalog, b);
  ASSERT_TRUE(c1) << c1.error().message();
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "✔️ Got credentials for host catalog.zelto.test"));
  ASSERT_TRUE(put_object(r, kCatalog, uri::S3Uri{b, "k", std::nullopt}, std::string("x")));
  logs_.clear();
  auto c2 = get_bucket_client(r, kCatalog, b);
  ASSERT_TRUE(c2);
  EXPECT_TRUE(c1->same_as(*c2));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "✔️ Using cached S3 client with valid credentials for catalog.zelto.test"));
  // No creation line after the cache hit shows the second call reused c1 instead of building a new
  // client.
  EXPECT_FALSE(logs_.contains(Level::Info, kTarget, "⏳ Creating new S3 client for region us-east-1"));
  // Each recorded PUT must carry the stored session access key. This shows the client signed with
  // the host's credentials.
  for (auto& req : library_requests()) {
    if (req["method"] == "PUT") {
      EXPECT_EQ(req["access_key"], moto().session_keys().access_key);
    }
  }
}

// Reuse depends on the credentials on disk still matching those the cached client was built from,
// not only on their expiry.
TEST_F(RemoteCacheTest, ReplacedCredentialsOfAHostGetANewClient) {
  // Mended: a cached client is reused only while its credentials are the host's current ones.
  const std::string b = bucket();
  store_credentials(kCatalog, moto().session_keys());
  S3Remote r = remote();
  auto c1 = get_bucket_client(r, kCatalog, b);
  ASSERT_TRUE(c1);
  // The new keys are also valid for an hour, so only the change of keys can make the next call
  // drop the cached client.
  store_credentials(kCatalog, moto().other_session_keys());  // a refresh elsewhere, or a new login
  logs_.clear();
  auto c2 = get_bucket_client(r, kCatalog, b);
  ASSERT_TRUE(c2) << c2.error().message();
  EXPECT_FALSE(c1->same_as(*c2));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget,
                             "❌ Cached S3 client for catalog.zelto.test signs with replaced credentials, will create new client"));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "⏳ Creating new S3 client for region us-east-1"));
  ASSERT_TRUE(put_object(r, kCatalog, uri::S3Uri{b, "k", std::nullopt}, std::string("x")));
  auto reqs = library_requests();
  ASSERT_FALSE(reqs.empty());
  // The last recorded request is the put just made, so its access key shows the new client signs
  // with the replaced keys.
  EXPECT_EQ(reqs.back()["access_key"], moto().other_session_keys().access_key);
}

// Expired credentials and a deleted credentials file both give LoginRequired.
TEST_F(RemoteCacheTest, ExpiredOrMissingCredentialsWithoutTokensNeedALogin) {
  const std::string b = bucket();
  store_credentials(kCatalog, moto().session_keys());
  S3Remote r = remote();
  ASSERT_TRUE(get_bucket_client(r, kCatalog, b));
  // A validity of -10 seconds stores credentials that expired ten seconds ago.
  store_credentials(kCatalog, moto().session_keys(), std::chrono::seconds(-10));
  logs_.clear();
  auto expired = get_bucket_client(r, kCatalog, b);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), ErrorKind::LoginRequired);
  EXPECT_EQ(expired.error().host(), kCatalog);
  // The expired entry is logged as no credentials found, and a creation attempt is logged before
  // the login error is returned.
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "❌ No credentials found for catalog.zelto.test, will create new client"));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "⏳ Creating new S3 client for region us-east-1"));

  // With the file removed, the put path must fail with the same kind.
  std::filesystem::remove(credentials_file(kCatalog));
  auto missing = put_object(r, kCatalog, uri::S3Uri{b, "k", std::nullopt}, std::string("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::LoginRequired);
  // Neither case may log at Warn level for this target. Only unreadable credentials do that, as
  // the next test checks.
  for (const auto& rec : logs_.records()) {
    if (rec.target == kTarget) {
      EXPECT_NE(rec.level, Level::Warn) << rec.message;
    }
  }
}

// A credentials file that exists but is not valid JSON gives an S3 client error, not a login
// prompt, and is logged as a warning.
TEST_F(RemoteCacheTest, UnreadableCredentialsOfACachedHostAreAClientError) {
  const std::string b = bucket();
  store_credentials(kCatalog, moto().session_keys());
  S3Remote r = remote();
  ASSERT_TRUE(get_bucket_client(r, kCatalog, b));
  // The file is broken only after a client was cached, so the failure comes from the cached
  // entry's check of the stored credentials.
  std::ofstream(credentials_file(kCatalog)) << "{not json";
  for (int i = 0; i < 2; ++i) {  // the entry stays: every call fails alike
    auto c = get_bucket_client(r, kCatalog, b);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), ErrorKind::S3);
    EXPECT_EQ(c.error().s3_kind()->kind, S3ErrorKind::Kind::Client);
    // rfind from position 0 can match only at the start, which makes this a prefix check. The text
    // after "JSON error: " comes from the parser and is not fixed.
    EXPECT_EQ(c.error().message().rfind("S3 error for Some(Host { inner: Domain(\"catalog.zelto.test\") }): "
                                        "Failed to initialize S3 client: Authentication failed for catalog.zelto.test: "
                                        "Failed to read credentials: JSON error: ",
                                        0),
              0u)
        << c.error().message();
  }
  bool warned = false;
  for (const auto& rec : logs_.records()) {
    warned |= rec.level == Level::Warn && rec.target == kTarget &&
              rec.message.starts_with("❌ Failed to read credentials for catalog.zelto.test: JSON error: ");
  }
  EXPECT_TRUE(warned);
}

// Regions are cached per bucket, but clients also depend on the host. So three roads to one bucket
// give clients that differ from a, yet only one HEAD request.
TEST_F(RemoteCacheTest, OneBucketWithTwoHostsOrNoneHasOneRegionAndSeveralClients) {
  const std::string b = bucket();
  store_credentials(kCatalog, moto().session_keys());
  store_credentials(kOtherCatalog, moto().other_session_keys());
  S3Remote r = remote();
  auto a = get_bucket_client(r, kCatalog, b);
  auto o = get_bucket_client(r, kOtherCatalog, b);
  auto n = get_bucket_client(r, std::nullopt, b);
  ASSERT_TRUE(a && o && n);
  EXPECT_FALSE(a->same_as(*o));
  EXPECT_FALSE(a->same_as(*n));
  EXPECT_EQ(region_requests(b), 1);
}

// A region that a copy learns (an installed-package handle lives for one command) is kept for the
// remote it was copied from and for every other copy.
TEST_F(RemoteCacheTest, ACloneSharesTheClientsItStartedWithAndEveryRegion) {
  const std::string b1 = bucket(), b2 = bucket();
  S3Remote source = remote();
  auto c = get_bucket_client(source, std::nullopt, b1);
  ASSERT_TRUE(c);
  // try_clone returns a checked result. The copy shares the source's HTTP client and the caches it
  // holds.
  auto copy = source.try_clone();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->http_client().same_as(source.http_client()));
  logs_.clear();
  // The copy finds the client the source cached for b1 without asking for the region again.
  auto cc = get_bucket_client(*copy, std::nullopt, b1);
  ASSERT_TRUE(cc);
  EXPECT_TRUE(c->same_as(*cc));  // the same client, shared
  EXPECT_EQ(region_requests(b1), 1);
  // b2 is first learned through the copy. The source and a clone made afterwards both find it
  // cached, so region_requests(b2) stays 1.
  ASSERT_TRUE(bucket_region(*copy, b2));
  ASSERT_TRUE(bucket_region(source, b2));
  auto later = source.try_clone();
  ASSERT_TRUE(later);
  ASSERT_TRUE(bucket_region(*later, b2));
  EXPECT_EQ(region_requests(b2), 1);
}

// Eight threads each make five calls on one remote, and all 40 calls must succeed.
TEST_F(RemoteCacheTest, ConcurrentCallsShareTheCachesSafely) {
  const std::string b = bucket();
  S3Remote r = remote();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (get_bucket_client(r, std::nullopt, b)) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
  EXPECT_LE(region_requests(b), 8);  // racing misses may each ask once
}

TEST_F(RemoteCacheTest, WithoutACredentialsProviderTheNoCatalogRoadNeedsALogin) {
  const std::string b = bucket();
  RemoteOptions o = options();
  // This replaces the default credentials factory with one that returns a null provider, so the
  // no-catalog road has nothing to sign with.
  o.default_credentials = [](const std::shared_ptr<const aws::Environment>&, const http::Client&,
                             const std::shared_ptr<const Clock>&) {
    return std::shared_ptr<const sigv4::CredentialsProvider>();
  };
  S3Remote r(root_.path(), o);
  auto c = get_bucket_client(r, std::nullopt, b);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), ErrorKind::LoginRequired);
  // The error carries no host, since no catalog was named.
  EXPECT_FALSE(c.error().host());
}

// No secret or signature may appear in any error message, debug form or log record. The failures
// come from a missing object, a wrong secret and a multipart upload.
TEST_F(RemoteCacheTest, NoSecretInAnyTextOfAFailingRequest) {
  const std::string b = bucket();
  AwsKeys session = moto().session_keys();
  store_credentials(kCatalog, session);
  S3Remote r = remote();
  // A failing read, a failing write through a client whose secret is wrong, a failing multipart upload.
  auto get = get_object(r, kCatalog, uri::S3Uri{b, "missing", std::nullopt});
  ASSERT_FALSE(get);
  AwsKeys wrong = session;
  // Prefixing the secret keeps the access key valid but makes the signature wrong, so the server
  // answers SignatureDoesNotMatch.
  wrong.secret_key = "wrong" + session.secret_key;
  store_credentials(kOtherCatalog, wrong);
  auto put = put_object(r, kOtherCatalog, uri::S3Uri{b, "k", std::nullopt}, std::string("x"));
  ASSERT_FALSE(put);
  EXPECT_NE(put.error().message().find("SignatureDoesNotMatch"), std::string::npos);
  auto up = upload_file(r, kOtherCatalog, write_file("f", "abc"), uri::S3Uri{b, "f", std::nullopt}, 3);
  ASSERT_FALSE(up);
  // All texts are joined so that one search per secret covers every message, debug form and log
  // record.
  std::string all = get.error().message() + get.error().debug() + put.error().message() + put.error().debug() +
                    up.error().message() + up.error().debug();
  for (const auto& rec : logs_.records()) all += rec.message;
  for (const std::string& secret : {session.secret_key, session.token, wrong.secret_key}) {
    EXPECT_EQ(all.find(secret), std::string::npos);
  }
  // A SigV4 Authorization header contains "Signature=", so this catches any signed header echoed
  // into the text.
  EXPECT_EQ(all.find("Signature="), std::string::npos);
}

}  // namespace
}  // namespace zelto::remote::test
