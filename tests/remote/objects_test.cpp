// Object operations and tag objects against moto, read back with boto3.
#include "remote/manifest_objects.hpp"
#include "remote_fixture.hpp"
#include "silent_listener.hpp"

namespace zelto::remote::test {
namespace {

using zelto::log::Level;

// Adds nothing to RemoteTest; it only names the suite for these object and tag tests.
class ObjectsTest : public RemoteTest {};


// On failure it records a non-fatal failure and returns an empty string, so the caller's
// comparison still runs and reports as well.
std::string read_all(s3::ByteStream& s) {
  auto r = s.collect();
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::string();
}

// Two writes to one key give two versions: a read without a version is served the second and
// reports it, while a read naming the first version's id returns the old body.
TEST_F(ObjectsTest, ReadsLogAndPinTheVersionServed) {
  const std::string b = bucket(true);
  const std::string v1 = peer({{"op", "put_object"}, {"bucket", b}, {"key", "dir/a b.txt"}, {"body", "one"}})["version_id"];
  const std::string v2 = peer({{"op", "put_object"}, {"bucket", b}, {"key", "dir/a b.txt"}, {"body", "two"}})["version_id"];
  S3Remote r = remote();
  const uri::S3Uri current{b, "dir/a b.txt", std::nullopt};
  const uri::S3Uri old{b, "dir/a b.txt", v1};

  auto stream = get_object_stream(r, std::nullopt, current);
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(read_all(stream->first), "two");
  // The returned uri gains the version actually served, v2, although the request carried none.
  EXPECT_EQ(stream->second, (uri::S3Uri{b, "dir/a b.txt", v2}));
  // The logs show the uri as requested, without the version, and the host as None.
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "⏳ Getting object stream - host: None, uri: " + current.to_string()));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "✔️ Created stream for object " + current.to_string()));

  auto reader = get_object(r, std::nullopt, old);
  ASSERT_TRUE(reader);
  EXPECT_EQ(*reader->read_to_end(), "one");
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "⏳ Getting object - host: None, uri: " + old.to_string()));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "✔️ Successfully retrieved object from " + old.to_string()));

  // A uri without a version resolves to the current one; a uri that already names a version comes
  // back unchanged.
  EXPECT_EQ(*resolve_object_url(r, std::nullopt, current), (uri::S3Uri{b, "dir/a b.txt", v2}));
  EXPECT_EQ(*resolve_object_url(r, std::nullopt, old), old);
  EXPECT_TRUE(*object_exists(r, std::nullopt, old));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "✔️ Object exists at " + old.to_string()));
}

// Bytes cycle through i % 253 and the buffer holds 1000; since 1000 % 253 is 241, each read starts
// at a different point of the cycle, so a dropped, repeated or reordered chunk changes the result.
TEST_F(ObjectsTest, AReaderHandsOutTheBodyInSmallReads) {
  const std::string b = bucket();
  std::string data(300'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  S3Remote r = remote();
  ASSERT_TRUE(put_object(r, std::nullopt, uri::S3Uri{b, "k", std::nullopt}, data));
  auto reader = get_object(r, std::nullopt, uri::S3Uri{b, "k", std::nullopt});
  ASSERT_TRUE(reader);
  std::string got;
  std::uint8_t buf[1000];
  for (;;) {
    auto n = reader->read(buf);
    ASSERT_TRUE(n);
    // A read of zero bytes marks the end of the body.
    if (*n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, data);
}

TEST_F(ObjectsTest, AMissingKeyIsFalseForTheTestAndAFailureForTheRest) {
  const std::string b = bucket();
  S3Remote r = remote();
  const uri::S3Uri missing{b, "missing", std::nullopt};
  // A missing key is a successful answer of false with an Info log, not an error.
  auto exists = object_exists(r, std::nullopt, missing);
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "ℹ️ Object does not exist at " + missing.to_string()));

  auto get = get_object(r, std::nullopt, missing);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().s3_kind()->kind, S3ErrorKind::Kind::GetObject);
  const std::string message = get.error().message();
  // rfind from position 0 tests that the message starts with this text.
  EXPECT_EQ(message.rfind("S3 error for None: Failed to get object: S3 error: service error: NoSuchKey: ", 0), 0u) << message;
  const std::string facility = "service error: NoSuchKey: The specified key does not exist.";
  // Different first and last positions mean the service's text occurs at least twice in the
  // message.
  EXPECT_NE(message.find(facility), message.rfind(facility));  // the facility's text twice
  // Only the start of the Warn message is fixed, since the rest repeats the service's wording.
  bool warned = false;
  for (const auto& rec : logs_.records()) {
    warned |= rec.level == Level::Warn &&
              rec.message.starts_with("❌ Failed to get object from " + missing.to_string() + ": S3 error: service error");
  }
  EXPECT_TRUE(warned);

  // Each operation keeps its own S3 error kind, so a caller can tell a failed stream from a failed
  // plain get.
  auto stream = get_object_stream(r, std::nullopt, missing);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().s3_kind()->kind, S3ErrorKind::Kind::GetObjectStream);
  EXPECT_EQ(stream.error().message().rfind("S3 error for None: Failed to get object stream: S3 error: service error", 0), 0u);

  auto resolved = resolve_object_url(r, std::nullopt, missing);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().s3_kind()->kind, S3ErrorKind::Kind::ResolveUrl);

  // An unknown version id of a missing key is a failure as well.
  auto missing_version = get_object(r, std::nullopt, uri::S3Uri{b, "missing", "no-such-version"});
  ASSERT_FALSE(missing_version);
}

// With keys that may not read, object_exists must fail with the Exists kind instead of answering
// false, because a denial says nothing about whether the key is there.
TEST_F(ObjectsTest, ATestThatMayNotReadFailsInsteadOfAnsweringFalse) {
  const std::string b = bucket();
  peer({{"op", "put_object"}, {"bucket", b}, {"key", "k"}, {"body", "x"}});
  S3Remote r = remote_as(moto().denied_keys());
  auto exists = object_exists(r, std::nullopt, uri::S3Uri{b, "k", std::nullopt});
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().s3_kind()->kind, S3ErrorKind::Kind::Exists);
  EXPECT_TRUE(logs_.contains(Level::Warn, kTarget,
                             "❌ Failed to check object existence at s3://" + b + "/k: service error"));
}

TEST_F(ObjectsTest, PutWritesTheBufferWithoutChecksumOrContentTypeAndIgnoresTheVersion) {
  const std::string b = bucket(true);
  S3Remote r = remote();
  // An empty buffer is written as a zero-sized object.
  ASSERT_TRUE(put_object(r, std::nullopt, uri::S3Uri{b, "empty", std::nullopt}, std::string()));
  // The version in the uri is dropped, since a write always makes a new version.
  ASSERT_TRUE(put_object(r, std::nullopt, uri::S3Uri{b, "k", "some-old-version"}, std::vector<std::uint8_t>{'h', 'i'}));
  auto empty = peer({{"op", "get_object"}, {"bucket", b}, {"key", "empty"}});
  EXPECT_EQ(empty["size"], 0);
  auto k = peer({{"op", "get_object"}, {"bucket", b}, {"key", "k"}});
  // This is the base64 of the two bytes written.
  EXPECT_EQ(k["body_b64"], "aGk=");
  // Every PUT the library sent is checked: no content type, no SHA-256 checksum header and no
  // query string.
  for (auto& req : library_requests()) {
    if (req["method"] != "PUT") continue;
    EXPECT_FALSE(req["headers"].contains("content-type"));
    EXPECT_FALSE(req["headers"].contains("x-amz-checksum-sha256"));
    EXPECT_TRUE(req["query"].empty()) << req.dump();  // no versionId on a write
  }
  // A denied write reports the service's AccessDenied after the put prefix.
  auto denied = put_object(remote_as(moto().denied_keys()), std::nullopt, uri::S3Uri{b, "k", std::nullopt}, std::string("x"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message().rfind("S3 error for None: Failed to put object client: service error: AccessDenied", 0), 0u)
      << denied.error().message();
}

// The fault cuts the GET body partway; opening the stream still succeeds, and only collecting the
// body reports Io.
TEST_F(ObjectsTest, ABodyThatBreaksOffMidwayIsAnIoErrorForTheReader) {
  const std::string b = bucket();
  S3Remote r = remote();
  ASSERT_TRUE(put_object(r, std::nullopt, uri::S3Uri{b, "big", std::nullopt}, std::string(1'000'000, 'q')));
  moto().add_fault({{"action", "drop_mid_body"}, {"method", "GET"}, {"key", "big"}});
  auto stream = get_object_stream(r, std::nullopt, uri::S3Uri{b, "big", std::nullopt});
  ASSERT_TRUE(stream);
  auto body = stream->first.collect();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), ErrorKind::Io);
}

// kCatalog has no stored login here, so every operation stops with LoginRequired, carrying that
// host, before reaching the server.
TEST_F(ObjectsTest, AHostWithoutLoginFailsEveryOperationWithLoginRequired) {
  const std::string b = bucket();
  S3Remote r = remote();
  const uri::S3Uri u{b, "k", std::nullopt};
  std::vector<Error> errors;
  errors.push_back(get_object(r, kCatalog, u).error());
  errors.push_back(get_object_stream(r, kCatalog, u).error());
  errors.push_back(object_exists(r, kCatalog, u).error());
  errors.push_back(put_object(r, kCatalog, u, std::string("x")).error());
  errors.push_back(resolve_object_url(r, kCatalog, u).error());
  for (const auto& e : errors) {
    EXPECT_EQ(e.kind(), ErrorKind::LoginRequired);
    EXPECT_EQ(e.host(), kCatalog);
  }
  // A missing login is expected and is never logged as a warning.
  for (const auto& rec : logs_.records()) {
    if (rec.target == kTarget) {
      EXPECT_NE(rec.level, Level::Warn) << rec.message;
    }
  }
}

// With credentials stored, the request reaches the server and fails there, and the error still
// carries the host.
TEST_F(ObjectsTest, FailuresOfTheClientStepCarryTheHostInTheS3Error) {
  const std::string b = bucket();
  store_credentials(kCatalog, moto().session_keys());
  S3Remote r = remote();
  auto get = get_object(r, kCatalog, uri::S3Uri{b, "missing", std::nullopt});
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().host(), kCatalog);
  // The Debug log prints the host in its debug form.
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget,
                             "⏳ Getting object - host: Some(Host { inner: Domain(\"catalog.zelto.test\") }), uri: s3://" + b +
                                 "/missing"));
}

// Once the server is down, every object operation's error says so first, in plain words.
TEST_F(ObjectsTest, AServerThatIsDownIsSaidFirstThroughEachObjectOperation) {
  const std::string b = bucket();
  auto env = environment_as(moto().keys());
  S3Remote r = remote_over(env);
  ASSERT_TRUE(bucket_region(r, b));  // the region is known, then the server goes away
  // A port with nothing listening; rewriting the endpoint after the region lookup sends every
  // later request there.
  const std::string closed_at = "127.0.0.1:" + std::to_string(zelto::testing::closed_port());
  env->set("AWS_ENDPOINT_URL_S3", "http://" + closed_at);
  const uri::S3Uri u{b, "k", std::nullopt};
  const auto file = write_file("f.bin", "abc");
  // Turns any result into its error, or nullopt on success, so results of different types fit one
  // table.
  auto error_of = [](const auto& result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  // upload_file is tried with 0 and with 3 as its last argument, the two cases its labels name.
  const std::pair<const char*, std::optional<Error>> cases[] = {
      {"get_object", error_of(get_object(r, std::nullopt, u))},
      {"get_object_stream", error_of(get_object_stream(r, std::nullopt, u))},
      {"object_exists", error_of(object_exists(r, std::nullopt, u))},
      {"put_object", error_of(put_object(r, std::nullopt, u, std::string("x")))},
      {"resolve_object_url", error_of(resolve_object_url(r, std::nullopt, u))},
      {"upload_file (empty)", error_of(upload_file(r, std::nullopt, file, u, 0))},
      {"upload_file (parts)", error_of(upload_file(r, std::nullopt, file, u, 3))},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::S3);
    // The summary names the unreachable address rather than passing on a service error.
    EXPECT_EQ(error->summary(), "Could not reach the server at " + closed_at);
  }
}

// --- Tag objects -------------------------------------------------------------------------

TEST_F(ObjectsTest, TagsAreWrittenAsTheHashAloneAndResolvedBack) {
  const std::string b = bucket();
  S3Remote r = remote();
  const std::string hash(64, 'a');
  const Namespace ns{"team", "pkg"};
  const uri::ManifestUri revision{std::nullopt, b, ns, hash};
  // The timestamp tag is stored under its number and latest under the word latest, both below
  // .zelto/named_packages/team/pkg.
  ASSERT_TRUE(remote::upload_tag(r, revision, uri::NamedPackageTag{uri::PackageTag::timestamp(1700000000), b, ns}));
  ASSERT_TRUE(remote::upload_tag(r, revision, uri::NamedPackageTag{uri::PackageTag::latest(), b, ns}));
  auto stamp = peer({{"op", "get_object"}, {"bucket", b}, {"key", ".zelto/named_packages/team/pkg/1700000000"}});
  // The tag object holds just the 64-character hash.
  EXPECT_EQ(stamp["size"], 64);
  auto latest = peer({{"op", "head_object"}, {"bucket", b}, {"key", ".zelto/named_packages/team/pkg/latest"}});
  EXPECT_TRUE(latest["exists"]);

  // This read needs kCatalog's login, which is absent, so it fails with LoginRequired.
  auto resolved = remote::resolve_latest(r, kCatalog, uri::S3PackageHandle{b, ns});
  // The host without login: the read fails with LoginRequired; without a host it works.
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), ErrorKind::LoginRequired);
  auto plain = remote::resolve_latest(r, std::nullopt, uri::S3PackageHandle{b, ns});
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, (uri::ManifestUri{std::nullopt, b, ns, hash}));

  // A later "latest" replaces the earlier one.
  ASSERT_TRUE(remote::upload_tag(r, uri::ManifestUri{std::nullopt, b, ns, std::string(64, 'b')},
                                   uri::NamedPackageTag{uri::PackageTag::latest(), b, ns}));
  // The second latest overwrites the first, so resolving now gives the b hash.
  EXPECT_EQ(remote::resolve_latest(r, std::nullopt, uri::S3PackageHandle{b, ns})->hash, std::string(64, 'b'));
}

TEST_F(ObjectsTest, LatestIsReadAsStoredAndMustBeUtf8) {
  const std::string b = bucket();
  const Namespace ns{"p", "n"};
  S3Remote r = remote();
  struct Case {
    std::string body_b64;
    std::optional<std::string> hash;
  };
  // Each body is given in base64 together with the hash expected from it: the first keeps its
  // trailing newline, an empty body gives an empty hash, and nullopt marks bytes that are not
  // valid UTF-8.
  const Case cases[] = {{"YWJjCg==", "abc\n"}, {"", ""}, {"YWL/Yw==", std::nullopt}};
  for (const auto& c : cases) {
    peer({{"op", "put_object"}, {"bucket", b}, {"key", ".zelto/named_packages/p/n/latest"}, {"body_b64", c.body_b64}});
    auto latest = remote::resolve_latest(r, std::nullopt, uri::S3PackageHandle{b, ns});
    if (c.hash) {
      ASSERT_TRUE(latest) << latest.error().message();
      EXPECT_EQ(latest->hash, *c.hash);
    } else {
      ASSERT_FALSE(latest);
      EXPECT_EQ(latest.error().kind(), ErrorKind::Utf8);
    }
  }
  // With no latest object at all, the failure comes from the stream read, with the GetObjectStream
  // kind.
  auto none = remote::resolve_latest(r, std::nullopt, uri::S3PackageHandle{b, Namespace{"no", "tag"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().s3_kind()->kind, S3ErrorKind::Kind::GetObjectStream);
}

}  // namespace
}  // namespace zelto::remote::test
