// The S3 client facility against the moto server (signature checking on), read back with boto3.
#include "s3/client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "client_failure.hpp"
#include "moto_fixture.hpp"
#include "peer_process.hpp"
#include "real_network.hpp"
#include "sigv4/sigv4.hpp"
#include "xml/xml.hpp"

namespace zelto::s3 {
namespace {

using nlohmann::json;
using test::failure;
using testing::AwsKeys;

// Standard base64 with '=' padding, used to compare raw bytes with the peer's body_b64 field. Each
// full 3-byte group becomes four characters. One or two leftover bytes are padded, so "a" (0x61,
// v=0x610000) gives indices 24 and 16, which yields "YQ==". An empty input yields "".
std::string b64(std::string_view s) {
  std::string out;
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  // The bound i + 2 < size takes only complete triples; the 0, 1 or 2 bytes left over are handled
  // below.
  for (; i + 2 < s.size(); i += 3) {
    // Each byte is cast to unsigned char before shifting, so bytes such as 0xff are not
    // sign-extended into the higher bits.
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// Gives each test a moto server with signature checking, bucket creation through boto3, and a
// filtered log of requests. It also records the retry delays of the clients it builds.
class S3ClientTest : public testing::MotoTest {
 protected:
  // Backs the file-based RequestBody factories in the tests below.
  storage::DiskStorage disk_;

 protected:
  // Builds a new Client for each call. An empty token is sent as no session token rather than an
  // empty one. The endpoint comes from the environment the fixture sets up.
  Client client(const AwsKeys& keys, std::string region = "us-east-1") {
    Config c(http::curl_client(), testing::system_clock(), testing::system_monotonic_clock(), random_jitter());
    c.region = std::move(region);
    c.credentials_provider = std::make_shared<sigv4::StaticCredentialsProvider>(sigv4::AwsCredentials{
        keys.access_key, keys.secret_key,
        keys.token.empty() ? std::nullopt : std::optional<std::string>(keys.token), std::nullopt, "test"});
    auto endpoint = endpoint_from_environment(aws::ProcessEnvironment::instance());
    // endpoint_from_environment returns a result holding an optional, so both the call and the
    // presence of a value are checked.
    EXPECT_TRUE(endpoint && *endpoint);
    c.endpoint = *endpoint;
    // Backoff never sleeps for real. Each requested delay is appended to sleeps_, so retry tests
    // run fast and can check the delays.
    c.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    return Client(std::move(c));
  }
  // Uses the server's permanent keys and the default region.
  Client client() { return client(moto().keys()); }

  // Creates the bucket through boto3 rather than through the client under test, so setup does not
  // depend on the code being checked.
  std::string bucket(bool versioned = false, std::string region = "us-east-1") {
    std::string name = unique_bucket("fac");
    auto r = moto().peer(json::array({{{"op", "create_bucket"}, {"bucket", name}, {"region", region},
                                       {"versioned", versioned}}}));
    EXPECT_FALSE(r[0].contains("error")) << r.dump();
    return name;
  }

  // The requests this client sent (not boto3's).
  std::vector<json> s3_requests() {
    std::vector<json> out;
    for (auto& r : moto().requests()) {
      // Only requests whose user-agent starts with zelto-s3client/ are kept, which leaves out
      // boto3's setup and read-back calls.
      if (r["headers"].value("user-agent", "").starts_with("zelto-s3client/")) out.push_back(r);
    }
    return out;
  }

  // Shared by every Client the fixture builds during one test, in call order.
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(S3ClientTest, PutThenGetRoundTripsBytesWithoutAContentType) {
  const std::string b = bucket();
  // The explicit length 24 keeps the embedded NUL, which the one-argument constructor would cut
  // off.
  const std::string body("binary\0bytes\xff and a tail", 24);
  // The key holds a space, '+', '%' and '~', so it tests path encoding on the way out and on the
  // way back.
  auto put = client().put_object({b, "dir/a b+c%~.bin", RequestBody::from_bytes(body), std::nullopt, std::nullopt});
  ASSERT_TRUE(put) << put.error().payload_text();
  EXPECT_FALSE(put->version_id);  // not versioned

  auto got = moto().peer(json::array({{{"op", "get_object"}, {"bucket", b}, {"key", "dir/a b+c%~.bin"}}}));
  EXPECT_EQ(got[0]["body_b64"], b64(body));
  for (const auto& r : s3_requests()) {
    if (r["method"] == "PUT") {
      // No content type was given, so the PUT must carry no content-type header at all.
      EXPECT_FALSE(r["headers"].contains("content-type")) << r.dump();
    }
  }

  auto get = client().get_object({b, "dir/a b+c%~.bin", std::nullopt, std::nullopt});
  ASSERT_TRUE(get) << get.error().payload_text();
  auto read = get->body.collect();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, body);
  EXPECT_EQ(get->content_length, body.size());
}

TEST_F(S3ClientTest, VersionsArePinnedAndReadBack) {
  const std::string b = bucket(true);
  auto v1 = client().put_object({b, "k", RequestBody::from_bytes("one"), std::nullopt, std::nullopt});
  auto v2 = client().put_object({b, "k", RequestBody::from_bytes("two"), std::nullopt, std::nullopt});
  ASSERT_TRUE(v1 && v2);
  ASSERT_TRUE(v1->version_id && v2->version_id);
  // Asking for v1 by id must return the old body even though v2 is newer.
  auto old = client().get_object({b, "k", v1->version_id, std::nullopt});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->version_id, v1->version_id);
  EXPECT_EQ(*old->body.collect(), "one");
  // Without a version id, HEAD reports the latest version, v2.
  auto head = client().head_object({b, "k", std::nullopt});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->version_id, v2->version_id);
}

TEST_F(S3ClientTest, ChecksummedPutOfAFileSendsItsSha256) {
  const std::string b = bucket();
  testing::TempDir dir;
  const auto file = dir.path() / "f.txt";
  std::ofstream(file) << "Welcome to Amazon S3.";
  auto body = RequestBody::from_path(disk_, file);
  ASSERT_TRUE(body);
  // The same checksum value is then checked in three places: the put result, boto3's HEAD, and the
  // header the client sent.
  auto put = client().put_object({b, "f", *body, ChecksumAlgorithm::Sha256, std::nullopt});
  ASSERT_TRUE(put) << put.error().payload_text();
  EXPECT_EQ(put->checksum_sha256, "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI=");
  auto head = moto().peer(json::array({{{"op", "head_object"}, {"bucket", b}, {"key", "f"}}}));
  EXPECT_EQ(head[0]["checksum_sha256"], "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI=");
  bool seen = false;
  for (const auto& r : s3_requests()) {
    if (r["method"] != "PUT") continue;
    seen = true;
    EXPECT_EQ(r["headers"].value("x-amz-sdk-checksum-algorithm", ""), "SHA256");
    EXPECT_EQ(r["headers"].value("x-amz-checksum-sha256", ""), "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI=");
  }
  EXPECT_TRUE(seen);
}

TEST_F(S3ClientTest, MissingObjectsAndBucketsAreServiceErrors) {
  const std::string b = bucket();
  auto head = client().head_object({b, "nope", std::nullopt});
  ASSERT_FALSE(head);
  EXPECT_EQ(failure(head.error()).text, "service error");
  EXPECT_EQ(failure(head.error()).field("status"), "404");
  // head_object_if_present turns the 404 into a successful empty optional instead of an error.
  auto present = client().head_object_if_present({b, "nope", std::nullopt});
  ASSERT_TRUE(present) << present.error().payload_text();
  EXPECT_FALSE(*present);

  auto get = client().get_object({b, "nope", std::nullopt, std::nullopt});
  ASSERT_FALSE(get);
  EXPECT_EQ(failure(get.error()).field("status"), "404");
  EXPECT_EQ(failure(get.error()).field("code"), "NoSuchKey");
  // rfind(..., 0) == 0 is a prefix test: the text must begin with the status summary, the code and
  // the server's message.
  EXPECT_EQ(get.error().payload_text().rfind("service error: NoSuchKey: The specified key does not exist. (ServiceError {", 0), 0u)
      << get.error().payload_text();

  auto no_bucket = client().get_object({"zelto-no-such-bucket", "k", std::nullopt, std::nullopt});
  ASSERT_FALSE(no_bucket);
  EXPECT_EQ(failure(no_bucket.error()).field("code"), "NoSuchBucket");
  // Four calls were made (two HEADs and two GETs) and exactly four requests were seen, so no 4xx
  // reply was retried.
  EXPECT_EQ(s3_requests().size(), 4u);  // not retried
}

TEST_F(S3ClientTest, AWrongSignatureIsRefusedAndNeverRetried) {
  const std::string b = bucket();
  AwsKeys wrong = moto().keys();
  wrong.secret_key = "not-the-secret-key-of-this-user";
  auto put = client(wrong).put_object({b, "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_FALSE(put);
  EXPECT_EQ(failure(put.error()).field("code"), "SignatureDoesNotMatch");
  // A signature mismatch is sent once and not retried.
  EXPECT_EQ(s3_requests().size(), 1u);
  // The secret must not appear in the error text.
  EXPECT_EQ(put.error().payload_text().find(wrong.secret_key), std::string::npos);
}

TEST_F(S3ClientTest, NoSecretReachesTheTextOfAFailedRequest) {
  const std::string b = bucket();
  // Temporary keys of a role, used against a missing key and with a wrong secret.
  AwsKeys session = moto().session_keys();
  AwsKeys broken = session;
  broken.secret_key += "x";
  // A successful signature that meets a missing key, and a failing signature, are both checked for
  // leaked material.
  for (const AwsKeys& keys : {session, broken}) {
    auto get = client(keys).get_object({b, "missing", std::nullopt, std::nullopt});
    ASSERT_FALSE(get);
    // Three renderings of the error are joined so a single search covers all of them.
    const std::string text = get.error().payload_text() + get.error().debug() + failure(get.error()).debug;
    for (const std::string& secret : {keys.secret_key, keys.token}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    // No signature value and no Authorization scheme name may appear in any rendering.
    EXPECT_EQ(text.find("Signature="), std::string::npos);
    EXPECT_EQ(text.find("AWS4-HMAC-SHA256"), std::string::npos);
  }
  // The request carried the token, and the token was signed.
  const auto reqs = s3_requests();
  ASSERT_FALSE(reqs.empty());
  // The log shows the token header as "(withheld)". That proves the header was sent without
  // exposing its value.
  EXPECT_EQ(reqs.back()["headers"].value("x-amz-security-token", ""), "(withheld)");
}

TEST_F(S3ClientTest, TemporaryCredentialsSignWithTheirSessionToken) {
  const std::string b = bucket();
  auto put = client(moto().session_keys()).put_object({b, "k", RequestBody::from_bytes("t"), std::nullopt, std::nullopt});
  ASSERT_TRUE(put) << put.error().payload_text();
}

TEST_F(S3ClientTest, ExpiredCredentialsSignNothing) {
  const std::string b = bucket();
  Config c = client().config();
  // The expiry lies one second in the past, so the credentials are already expired when the put
  // runs.
  c.credentials_provider = std::make_shared<sigv4::StaticCredentialsProvider>(sigv4::AwsCredentials{
      moto().keys().access_key, moto().keys().secret_key, std::nullopt,
      SystemClock::instance().now() - std::chrono::seconds(1), "zelto-registry"});
  auto put = Client(c).put_object({b, "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_FALSE(put);
  EXPECT_EQ(failure(put.error()).text, "failed to construct request");
  // The refusal happens before sending, so moto logs no request.
  EXPECT_TRUE(s3_requests().empty());
}

TEST_F(S3ClientTest, ThrottlingAnd5xxAreRetriedThreeTimesInAllWithJitteredBackoff) {
  const std::string b = bucket();
  // Two 503 SlowDown replies and then success: three attempts with two sleeps in between.
  moto().add_fault({{"action", "status"}, {"status", 503}, {"code", "SlowDown"}, {"method", "PUT"}, {"times", 2}});
  auto put = client().put_object({b, "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_TRUE(put) << put.error().payload_text();
  EXPECT_EQ(s3_requests().size(), 3u);
  ASSERT_EQ(sleeps_.size(), 2u);
  // Each delay is checked only against an upper bound because jitter makes it random. The bound
  // grows from 1000 ms to 2000 ms between the first and second retry.
  EXPECT_LE(sleeps_[0], std::chrono::milliseconds(1000));
  EXPECT_LE(sleeps_[1], std::chrono::milliseconds(2000));

  // reset clears the faults and the request log, so the counts below cover only the GET.
  moto().reset();
  sleeps_.clear();
  // No times limit, so every GET fails. The client stops after three attempts and reports the last
  // reply's code.
  moto().add_fault({{"action", "status"}, {"status", 500}, {"code", "InternalError"}, {"method", "GET"}});
  auto get = client().get_object({b, "k", std::nullopt, std::nullopt});
  ASSERT_FALSE(get);
  EXPECT_EQ(failure(get.error()).field("code"), "InternalError");
  EXPECT_EQ(s3_requests().size(), 3u);
  EXPECT_EQ(sleeps_.size(), 2u);
}

TEST_F(S3ClientTest, ABrokenConnectionIsRetried) {
  const std::string b = bucket();
  moto().add_fault({{"action", "drop"}, {"method", "PUT"}, {"times", 1}});
  auto put = client().put_object({b, "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_TRUE(put) << put.error().payload_text();
  // One dropped connection costs one extra attempt.
  EXPECT_EQ(s3_requests().size(), 2u);

  moto().reset();
  moto().add_fault({{"action", "drop"}, {"method", "HEAD"}});
  auto head = client().head_object({b, "k", std::nullopt});
  ASSERT_FALSE(head);
  EXPECT_EQ(failure(head.error()).text, "dispatch failure");
  // The dropped HEAD gives a dispatch failure whose text names the path-style URL
  // endpoint/bucket/key.
  EXPECT_EQ(head.error().payload_text().rfind("dispatch failure: HTTP client error: error sending request for url (" +
                                                  moto().endpoint() + "/" + b + "/k)", 0),
            0u)
      << head.error().payload_text();
}

TEST_F(S3ClientTest, ABodyThatBreaksOffIsAnIoErrorOfTheStream) {
  const std::string b = bucket();
  // The object is 2,000,000 bytes so the connection can be dropped partway through the body.
  ASSERT_TRUE(client().put_object({b, "big", RequestBody::from_bytes(std::string(2'000'000, 'z')), std::nullopt, std::nullopt}));
  moto().add_fault({{"action", "drop_mid_body"}, {"method", "GET"}, {"key", "big"}});
  auto get = client().get_object({b, "big", std::nullopt, std::nullopt});
  // The headers arrive intact, so get_object succeeds. The failure only shows up while the body
  // stream is read.
  ASSERT_TRUE(get) << get.error().payload_text();
  auto all = get->body.collect();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), ErrorKind::Io);
  EXPECT_EQ(all.error().message(), "IO error: request or response body error");
}

TEST_F(S3ClientTest, MultipartUploadGivesTheCompositeChecksum) {
  const std::string b = bucket(true);
  testing::TempDir dir;
  const auto file = dir.path() / "parts.bin";
  // 5 MiB plus 7 bytes in a repeating (i*7)%256 pattern, split into one 5 MiB part and one 7-byte
  // part.
  std::string data(5 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) % 256);
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  // The key contains a space, which is also part of the read-back check.
  auto created = client().create_multipart_upload({b, "big file", ChecksumAlgorithm::Sha256});
  ASSERT_TRUE(created && created->upload_id) << (created ? "" : created.error().payload_text());
  std::vector<CompletedPart> parts;
  const std::uint64_t sizes[] = {5 * 1024 * 1024, 7};
  std::uint64_t offset = 0;
  std::string digests;
  for (int n = 1; n <= 2; ++n) {
    auto body = RequestBody::from_path_range(disk_, file, offset, sizes[n - 1]);
    ASSERT_TRUE(body);
    auto part = client().upload_part({b, "big file", *created->upload_id, n, *body, ChecksumAlgorithm::Sha256});
    ASSERT_TRUE(part) << part.error().payload_text();
    // The expected part checksum is the base64 SHA-256 of exactly that slice of data.
    auto d = sigv4::sha256(std::string_view(data).substr(offset, sizes[n - 1]));
    EXPECT_EQ(part->checksum_sha256, sigv4::base64(d));
    // The raw 32-byte digests are concatenated in part order for the composite checksum.
    digests.append(reinterpret_cast<const char*>(d.data()), d.size());
    parts.push_back({part->e_tag, part->checksum_sha256, n});
    offset += sizes[n - 1];
  }
  auto done = client().complete_multipart_upload({b, "big file", *created->upload_id, parts});
  ASSERT_TRUE(done) << done.error().payload_text();
  // The composite checksum is base64(SHA-256 of the concatenated part digests) followed by "-" and
  // the part count, here "-2".
  EXPECT_EQ(done->checksum_sha256, sigv4::base64(sigv4::sha256(digests)) + "-2");
  ASSERT_TRUE(done->version_id);

  auto back = moto().peer(json::array({{{"op", "get_object"}, {"bucket", b}, {"key", "big file"}},
                                        {{"op", "head_object"}, {"bucket", b}, {"key", "big file"}}}));
  EXPECT_EQ(back[0]["sha256"], sigv4::sha256_hex(data));
  EXPECT_EQ(back[0]["version_id"], *done->version_id);
  // 44 is the base64 length of a 32-byte digest (ceil(32/3)*4). boto3's HEAD reports the value
  // without the "-2" suffix.
  EXPECT_EQ(back[1]["checksum_sha256"].get<std::string>(), done->checksum_sha256->substr(0, 44));
}

TEST_F(S3ClientTest, CompletionFailuresInsideA200AreErrorsAndRetried) {
  const std::string b = bucket();
  // Each call starts a new upload and uploads one part. The fault is added only after that, so it
  // hits only the completion request.
  auto upload = [&](int error_times) -> Result<CompleteMultipartUploadOutput> {
    auto created = client().create_multipart_upload({b, "k", ChecksumAlgorithm::Sha256});
    EXPECT_TRUE(created);
    auto part = client().upload_part({b, "k", *created->upload_id, 1, RequestBody::from_bytes("tiny"), ChecksumAlgorithm::Sha256});
    EXPECT_TRUE(part);
    if (error_times > 0) {
      // complete_error_200 makes completion answer 200 with an error document in its body.
      moto().add_fault({{"action", "complete_error_200"}, {"code", "InternalError"}, {"times", error_times}});
    }
    return client().complete_multipart_upload({b, "k", *created->upload_id, {{part->e_tag, part->checksum_sha256, 1}}});
  };
  auto once = upload(1);
  ASSERT_TRUE(once) << once.error().payload_text();
  // Three errors use up all three attempts. The reported error keeps the code from the body and
  // status 200.
  auto always = upload(3);
  ASSERT_FALSE(always);
  EXPECT_EQ(failure(always.error()).field("code"), "InternalError");
  EXPECT_EQ(failure(always.error()).field("status"), "200");
}

TEST_F(S3ClientTest, ARequestSignedForTheWrongRegionIsRefused) {
  const std::string b = bucket(false, "eu-west-2");
  // The bucket lives in eu-west-2, but the request is signed for us-east-1.
  auto put = client(moto().keys(), "us-east-1").put_object({b, "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_FALSE(put);
  EXPECT_EQ(failure(put.error()).field("code"), "AuthorizationHeaderMalformed");
  // The refusal carries the bucket's real region in a region field.
  EXPECT_EQ(failure(put.error()).field("region"), "eu-west-2");
  EXPECT_TRUE(client(moto().keys(), "eu-west-2").put_object({b, "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt}));
}

// Through the real transport, a loopback server that sends its reply a byte every 0.9 s: the
// reader of an object and a failed request both end at the stall limit (2 s here), although no
// 2 s ever pass without a byte, as a stall there would end them.
TEST(S3ClientOverLoopback, ATrickleEndsAtTheStallLimit) {
  // Starts the loopback test server, which reports its port through ready_text.
  testing::PeerProcess::Options o;
  o.argv = {"python3", testing::support_file("http_test_server.py").string()};
  std::string error;
  auto server = testing::PeerProcess::start(o, &error);
  ASSERT_TRUE(server) << error;
  Config c(http::curl_client(), testing::system_clock(), testing::system_monotonic_clock(), random_jitter());
  c.region = "us-east-1";
  c.endpoint = Endpoint{"http", "127.0.0.1:" + server->ready_text(), ""};
  c.credentials_provider =
      std::make_shared<sigv4::StaticCredentialsProvider>(sigv4::AwsCredentials{"AKID", "SECRET", std::nullopt, std::nullopt, "t"});
  c.stall_timeout = std::chrono::seconds(2);
  // A single attempt means no retry stretches the timing being measured.
  c.retry.max_attempts = 1;
  const Client s3(c);

  auto start = std::chrono::steady_clock::now();
  auto object = s3.get_object({"trickle", "200/900", std::nullopt, std::nullopt});
  ASSERT_TRUE(object) << object.error().payload_text();
  auto body = object->body.collect();
  // Reading the body must fail, not return the whole trickled body.
  ASSERT_FALSE(body) << "read whole: " << *body;
  EXPECT_EQ(body.error().kind(), ErrorKind::Io);
  EXPECT_EQ(body.error().source()->message, "request or response body error");
  // The 10-second bound shows the reader gave up at the stall limit instead of trickling on to the
  // end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // The error body never arrives whole, so the status alone names the failure.
  start = std::chrono::steady_clock::now();
  auto failed = s3.get_object({"trickle", "500/900", std::nullopt, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failure(failed.error()).text, "service error");
  // The code comes from the status alone, because the error body never completes.
  EXPECT_EQ(failure(failed.error()).field("code"), "InternalServerError");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(S3ClientOffline, ARegionThatIsNoPlainNameNeverBecomesAHost) {
  // Any request that got out would meet a dead loopback proxy, never the network.
  testing::ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");
  // An empty NO_PROXY exempts no host, so any request that went out would reach the dead proxy.
  testing::ScopedEnv no_proxy("NO_PROXY", "");
  Config c(http::curl_client(), testing::system_clock(), testing::system_monotonic_clock(), random_jitter());
  c.credentials_provider =
      std::make_shared<sigv4::StaticCredentialsProvider>(sigv4::AwsCredentials{"AKID", "SECRET", std::nullopt, std::nullopt, "t"});
  // With one attempt, each region produces one error and no retries.
  c.retry.max_attempts = 1;
  // Every one of these regions contains a character or form that a plain region name rejects: a
  // slash, a dotted suffix, uppercase, an empty string, or '#'.
  for (const char* region : {"evil.example.com/x", "us-east-1.attacker", "US-EAST-1", "", "eu-west-2#"}) {
    c.region = region;
    auto get = Client(c).get_object({"bucket", "k", std::nullopt, std::nullopt});
    ASSERT_FALSE(get);
    // Each is refused while the request is built, before anything is sent.
    EXPECT_EQ(failure(get.error()).text, "failed to construct request") << region;
  }
  EXPECT_TRUE(is_plain_region("us-gov-west-1"));
  // A DNS-style bucket goes into the host name, and the key's space is encoded as %20 while its
  // slash is kept.
  EXPECT_EQ(object_url(std::nullopt, "eu-west-2", "my-bucket", "a b/c"), "https://my-bucket.s3.eu-west-2.amazonaws.com/a%20b/c");
  // A bucket with a dot is addressed path-style under the regional host.
  EXPECT_EQ(object_url(std::nullopt, "eu-west-2", "my.bucket", "k"), "https://s3.eu-west-2.amazonaws.com/my.bucket/k");
}

TEST(S3ClientOffline, EndpointVariablesFollowTheAwsConventions) {
  aws::MapEnvironment env;
  // With no variables set, the result is a successful empty optional, not an error.
  EXPECT_FALSE(*endpoint_from_environment(env));
  env.set("AWS_ENDPOINT_URL", "http://127.0.0.1:9000");
  EXPECT_EQ((*endpoint_from_environment(env))->url(), "http://127.0.0.1:9000");
  // AWS_ENDPOINT_URL_S3 takes precedence over AWS_ENDPOINT_URL, and its trailing slash is removed.
  env.set("AWS_ENDPOINT_URL_S3", "https://localhost:8443/prefix/");
  auto e = *endpoint_from_environment(env);
  EXPECT_EQ(e->url(), "https://localhost:8443/prefix");
  // With a custom endpoint, objects are addressed path-style under the endpoint's prefix.
  EXPECT_EQ(object_url(e, "us-east-1", "b", "k/x"), "https://localhost:8443/prefix/b/k/x");
  EXPECT_EQ(global_bucket_url(e, "b"), "https://localhost:8443/prefix/b");
  EXPECT_EQ(global_bucket_url(std::nullopt, "b"), "https://s3.amazonaws.com/b");
  // This flag disables both endpoint variables.
  env.set("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true");
  EXPECT_FALSE(*endpoint_from_environment(env));
  env.unset("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  // A scheme other than http or https is a URL parse error rather than an ignored setting.
  env.set("AWS_ENDPOINT_URL_S3", "ftp://x");
  EXPECT_EQ(endpoint_from_environment(env).error().kind(), ErrorKind::UrlParse);
}

TEST(S3ClientOffline, XmlRepliesAndTheCompletionBody) {
  // Leading whitespace, the declaration, the comment and the namespace attribute must all be
  // accepted.
  auto doc = xml::parse("  \n<?xml version=\"1.0\"?><!-- c --><Error xmlns=\"x\"><Code>A&amp;B</Code>"
                        "<Message><![CDATA[<raw>]]> &#x41;&#66;</Message></Error>");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->name, "Error");
  EXPECT_EQ(doc->child_text("Code"), "A&B");
  // CDATA content is kept raw, and both hex and decimal character references are decoded.
  EXPECT_EQ(doc->child_text("Message"), "<raw> AB");
  // A DOCTYPE that declares an entity is rejected outright.
  EXPECT_FALSE(xml::parse("<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>"));
  EXPECT_FALSE(xml::parse("<a><b></a>"));
  EXPECT_FALSE(xml::parse(""));
  // Fields are emitted in the order checksum, ETag, part number. Quotes in the ETag are escaped,
  // and empty values still produce empty elements.
  EXPECT_EQ(complete_multipart_upload_body({{"\"e1\"", "c1", 1}, {"", "", 2}}),
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><ChecksumSHA256>c1</ChecksumSHA256><ETag>&quot;e1&quot;</ETag><PartNumber>1</PartNumber></Part>"
            "<Part><ChecksumSHA256></ChecksumSHA256><ETag></ETag><PartNumber>2</PartNumber></Part>"
            "</CompleteMultipartUpload>");
}

TEST(S3ClientOffline, FileRangeBodiesAreMeasuredWhenMade) {
  testing::TempDir dir;
  const auto file = dir.path() / "ten";
  std::ofstream(file) << "0123456789";
  storage::DiskStorage disk_;
  // A zero-length range starting exactly at the end of the 10-byte file is allowed.
  EXPECT_TRUE(RequestBody::from_path_range(disk_, file, 10, 0));
  auto beyond = RequestBody::from_path_range(disk_, file, 11, 0);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "ByteStreamError: offset 11 lies beyond the end of the file (10 bytes)");
  auto longer = RequestBody::from_path_range(disk_, file, 4, 7);
  ASSERT_FALSE(longer);
  // Offset 4 leaves 10 - 4 = 6 bytes, so a length of 7 is refused when the body is created.
  EXPECT_EQ(longer.error().message(),
            "ByteStreamError: exact length 7 is larger than the 6 bytes that remain after offset 4");
  auto missing = RequestBody::from_path(disk_, dir.path() / "missing");
  ASSERT_FALSE(missing);
  // A missing file also fails when the body is created, with the OS error text inside.
  EXPECT_EQ(missing.error().message(), "ByteStreamError: IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zelto::s3
