// The multipart upload of a package file and the upload of one manifest row, against moto.
#include <fcntl.h>
#include <unistd.h>

#include "checksum/checksum.hpp"
#include "remote/manifest_objects.hpp"
#include "sigv4/sigv4.hpp"
#include "remote_fixture.hpp"
#include "uri/file_url.hpp"
#include "uri/url.hpp"

namespace zelto::remote::test {
namespace {

using zelto::log::Level;
// A mebibyte; the part sizes and file lengths below are multiples of it.
constexpr std::uint64_t MiB = 1024 * 1024;

// Each test holds one remote_ built with the fixture. Regions and clients cached by one call are
// reused by later calls in the same test.
class UploadTest : public RemoteTest {
 protected:
  // Returns n pseudo-random bytes from an xorshift generator, each byte the low 8 bits of the
  // state after one shift-xor round. The same n and seed always give the same bytes, so a test can
  // rebuild the expected data instead of reading the file back.
  std::string pattern(std::uint64_t n, int seed = 1) {
    std::string s(static_cast<std::size_t>(n), '\0');
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
    for (auto& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }
  S3Client client_for(const std::string& b) {
    // Gets the no-catalog client for the bucket from remote_'s caches. If none comes back, the
    // test failure records the error message.
    auto c = get_bucket_client(remote_, std::nullopt, b);
    EXPECT_TRUE(c) << c.error().message();
    return *c;
  }
  // S3 reports SHA-256 checksums as base64 of the raw digest, so our multihash digest is put in
  // that form before comparing.
  std::string b64_digest(const checksum::Multihash& h) { return sigv4::base64(h.digest()); }
  S3Remote remote_ = remote();
  storage::DiskStorage disk_;
};

TEST_F(UploadTest, PartSizeBoundariesGiveOurChunkedHashAndS3sCompositeChecksum) {
  const std::string b = bucket(true);
  // Sizes 1, 8 MiB and 8 MiB + 1 sit on either side of the part size. The first two give one part
  // and the last gives two, which the PUT count below checks.
  for (std::uint64_t size : {std::uint64_t{1}, 8 * MiB, 8 * MiB + 1}) {
    SCOPED_TRACE(size);
    const auto file = write_file("f" + std::to_string(size), pattern(size));
    const uri::S3Uri dest{b, "big/" + std::to_string(size), std::nullopt};
    auto up = multipart_upload(client_for(b), disk_, file, dest, size);
    ASSERT_TRUE(up) << up.error().message();
    auto ours = checksum::hash_file_sha256_chunked(disk_, file);
    ASSERT_TRUE(ours);
    // The upload returns its own hash. It must equal the chunked SHA-256 computed locally over the
    // file and carry the chunked code.
    EXPECT_EQ(up->second, *ours);
    EXPECT_EQ(up->second.code(), checksum::kSha256ChunkedCode);

    auto back = peer({{"op", "get_object"}, {"bucket", b}, {"key", dest.key}});
    auto attributes = peer({{"op", "object_attributes"}, {"bucket", b}, {"key", dest.key}});
    EXPECT_EQ(back["size"], size);
    EXPECT_EQ(back["sha256"], sigv4::sha256_hex(pattern(size)));
    // S3's composite checksum over the parts must equal the base64 of our chunked digest.
    EXPECT_EQ(attributes["checksum_sha256"], b64_digest(up->second));
    EXPECT_EQ(attributes["checksum_type"], "COMPOSITE");
    // The bucket is versioned, so the upload must return a version id. That id must match the
    // stored object's.
    ASSERT_TRUE(up->first.version);
    EXPECT_EQ(back["version_id"], *up->first.version);
    EXPECT_EQ(up->first.bucket, b);
    EXPECT_EQ(up->first.key, dest.key);

    // This counts PUTs to this key. Each uploaded part is one PUT, and each size has its own key.
    int parts = 0;
    for (auto& req : library_requests()) {
      if (req["method"] == "PUT" && req["key"] == dest.key) ++parts;
    }
    EXPECT_EQ(parts, size > 8 * MiB ? 2 : 1);
  }
}

TEST_F(UploadTest, ASparseFileLargeEnoughToDoubleThePartSizeIsPlannedWithoutUploading) {
  // 10,000 parts of 8 MiB make 83,886,080,000 bytes, and one more byte would need part 10,001. So
  // the part size doubles to 16 MiB: 5,000 full parts cover the same bytes, and part 5,001 holds
  // the last one.
  const std::uint64_t size = 83'886'080'001ULL;
  const auto file = root_.path() / "sparse.bin";
  // ftruncate extends the file without writing data, so the sparse file has the full size while
  // using little disk.
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  auto plan = plan_parts(size);
  ASSERT_EQ(plan.size(), 5001u);
  // A PartRange holds a part number, an offset and a length. The first part starts at 0 with the
  // doubled length.
  EXPECT_EQ(plan.front(), (PartRange{1, 0, 16 * MiB}));
  EXPECT_EQ(plan.back(), (PartRange{5001, 5000 * 16 * MiB, 1}));
  std::uint64_t covered = 0;
  // The parts must follow each other from offset 0 with no gap or overlap and end exactly at the
  // file size.
  for (const auto& p : plan) {
    EXPECT_EQ(p.offset, covered);
    covered += p.length;
  }
  EXPECT_EQ(covered, size);
  // A body for the last part can be opened at offset 5000 × 16 MiB, inside the sparse file.
  EXPECT_TRUE(s3::RequestBody::from_path_range(disk_, file, plan.back().offset, plan.back().length));
  // Exactly 10,000 parts of 8 MiB need no doubling. A 1-byte file is one part of length 1.
  EXPECT_EQ(plan_parts(83'886'080'000ULL).size(), 10'000u);
  EXPECT_EQ(plan_parts(83'886'080'000ULL).back().length, 8 * MiB);
  EXPECT_EQ(plan_parts(1), (std::vector<PartRange>{{1, 0, 1}}));
}

// A fault swaps the checksum moto returns when the upload completes, once per case, to test how
// that value is parsed.
TEST_F(UploadTest, CompletionChecksumRowsOfTheFailureTable) {
  const std::string b = bucket();
  const auto file = write_file("two-parts", pattern(8 * MiB + 5));
  // composite is the base64 chunked digest of this two-part file, without the "-N" part count S3
  // appends.
  const std::string composite = b64_digest(*checksum::hash_file_sha256_chunked(disk_, file));
  struct Case {
    std::string name;
    nlohmann::json value;
    std::optional<std::string> error;  // the message, or success
  };
  // A missing checksum is refused, and so is one without a dash. With a dash, anything after the
  // first dash is ignored, even a wrong count or a second dash. Text that is not base64 fails when
  // the digest is decoded.
  const Case cases[] = {
      {"missing", nullptr, "Checksum error: missing checksum"},
      {"full-object form", composite, "Checksum error: unexpected checksum"},
      {"count ignored", composite + "-3", std::nullopt},
      {"several dashes", composite + "-2-x", std::nullopt},
      {"not base64", "!!!-2", std::string("Invalid multihash: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "times" of 1 limits the fault to the completion POST of this case's upload.
    moto().add_fault({{"action", "complete_checksum"}, {"value", c.value}, {"method", "POST"}, {"query", "uploadId"}, {"times", 1}});
    auto up = multipart_upload(client_for(b), disk_, file, uri::S3Uri{b, "k", std::nullopt}, 8 * MiB + 5);
    if (!c.error) {
      ASSERT_TRUE(up) << up.error().message();
      EXPECT_EQ(b64_digest(up->second), composite);
      EXPECT_FALSE(up->first.version);  // a bucket without versioning
    } else {
      ASSERT_FALSE(up);
      // Only the start of the message is fixed, since the multihash error adds its own detail.
      EXPECT_EQ(up.error().message().rfind(*c.error, 0), 0u) << up.error().message();
    }
  }
}

TEST_F(UploadTest, RequestFailuresAreS3RawAndAMissingUploadIdIsItsOwnError) {
  const std::string b = bucket();
  const auto file = write_file("f", "hello");
  // The fake's create-upload reply leaves out the UploadId, which gives its own error kind and
  // text.
  moto().add_fault({{"action", "omit_upload_id"}, {"times", 1}});
  auto no_id = multipart_upload(client_for(b), disk_, file, uri::S3Uri{b, "k", std::nullopt}, 5);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message(), "Error with upload id: failed to get an UploadId");

  // This remote's environment holds keys the fake denies. The client is still built, and the
  // refusal arrives with the first request.
  auto denied_remote = remote_as(moto().denied_keys());
  auto denied_client = get_bucket_client(denied_remote, std::nullopt, b);
  ASSERT_TRUE(denied_client);
  auto denied = multipart_upload(*denied_client, disk_, file, uri::S3Uri{b, "k", std::nullopt}, 5);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::S3Raw);
  EXPECT_EQ(denied.error().message().rfind("S3 error: service error: AccessDenied", 0), 0u) << denied.error().message();
  // A single put words its failure without the cause: the short text and the debug form alone.
  auto denied_put = put_file(*denied_client, disk_, file, uri::S3Uri{b, "k", std::nullopt});
  ASSERT_FALSE(denied_put);
  EXPECT_EQ(denied_put.error().kind(), ErrorKind::S3Raw);
  // The debug form is checked only up to the error code, since its later fields are not fixed.
  EXPECT_EQ(denied_put.error().message().rfind(
                "S3 error: service error (ServiceError { operation: \"PutObject\", status: 403, code: \"AccessDenied\", ", 0),
            0u)
      << denied_put.error().message();

  // The fault matches PUTs carrying partNumber, so creating the upload succeeds and the part
  // upload gets the 400.
  moto().add_fault({{"action", "status"}, {"status", 400}, {"code", "InvalidRequest"}, {"message", "no"},
                    {"method", "PUT"}, {"query", "partNumber"}});
  auto part = multipart_upload(client_for(b), disk_, file, uri::S3Uri{b, "k", std::nullopt}, 5);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().message().rfind("S3 error: service error: InvalidRequest: no (ServiceError {", 0), 0u);
}

TEST_F(UploadTest, AFileShorterThanItsSizeFailsAtThePartThatPassesItsEndAndLeavesTheUploadOpen) {
  const std::string b = bucket();
  const auto file = write_file("short", pattern(10 * MiB));
  // A size of 20 MiB plans 8 MiB parts, but the file holds 10 MiB. Part 1 succeeds, and part 2 at
  // offset 8,388,608 asks for 8,388,608 bytes where only 2,097,152 remain.
  auto up = multipart_upload(client_for(b), disk_, file, uri::S3Uri{b, "short", std::nullopt}, 20 * MiB);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().kind(), ErrorKind::ByteStreamError);
  EXPECT_EQ(up.error().message(),
            "ByteStreamError: exact length 8388608 is larger than the 2097152 bytes that remain after offset 8388608");
  int parts = 0;
  for (auto& req : library_requests()) parts += req["method"] == "PUT" ? 1 : 0;
  // Only the first part reached the server.
  EXPECT_EQ(parts, 1);
  auto uploads = peer({{"op", "list_uploads"}, {"bucket", b}});
  // The upload is neither completed nor aborted, so it is still listed, and its first field is the
  // key "short".
  ASSERT_EQ(uploads["uploads"].size(), 1u);
  EXPECT_EQ(uploads["uploads"][0][0], "short");
}

TEST_F(UploadTest, AFileLongerThanItsSizeHasOnlyItsFirstBytesUploadedAndHashed) {
  const std::string b = bucket();
  const std::string data = pattern(8 * MiB + 100);
  const auto file = write_file("long", data);
  // Only the first size bytes are read. With 8 MiB + 1 that is two parts, and both the returned
  // hash and the stored object match this prefix rather than the whole file.
  auto up = multipart_upload(client_for(b), disk_, file, uri::S3Uri{b, "long", std::nullopt}, 8 * MiB + 1);
  ASSERT_TRUE(up) << up.error().message();
  const auto prefix = write_file("prefix", data.substr(0, 8 * MiB + 1));
  EXPECT_EQ(up->second, *checksum::hash_file_sha256_chunked(disk_, prefix));
  auto back = peer({{"op", "get_object"}, {"bucket", b}, {"key", "long"}});
  EXPECT_EQ(back["sha256"], sigv4::sha256_hex(std::string_view(data).substr(0, 8 * MiB + 1)));
}

TEST_F(UploadTest, APartReplyWithoutETagIsStillListedWithAnEmptyETag) {
  const std::string b = bucket();
  const auto file = write_file("f", "hello");
  // The fake drops ETag from each part reply. The completion request must still list part 1, with
  // an empty ETag element.
  moto().add_fault({{"action", "omit_header"}, {"header", "ETag"}, {"method", "PUT"}, {"query", "partNumber"}});
  (void)multipart_upload(client_for(b), disk_, file, uri::S3Uri{b, "k", std::nullopt}, 5);
  bool completed = false;
  for (auto& req : library_requests()) {
    // The completion is the POST that carries a string body.
    if (req["method"] == "POST" && req["body"].is_string()) {
      completed = true;
      EXPECT_NE(req["body"].get<std::string>().find("<ETag></ETag><PartNumber>1</PartNumber>"), std::string::npos)
          << req["body"];
    }
  }
  EXPECT_TRUE(completed);
}

// --- One manifest row ---------------------------------------------------------------------

zelto::manifest::Row row(const std::string& name, const std::string& place, std::uint64_t size) {
  // Fills every field upload_to_s3 passes on, so the tests can see info and meta carried into the
  // rebuilt row.
  zelto::manifest::Row r;
  r.name = name;
  r.place = place;
  r.size = size;
  r.info = zelto::json::Value::object({{"k", 1}});
  r.meta = zelto::json::Value::object({{"m", "v"}});
  return r;
}

std::string file_url(const std::filesystem::path& p) { return uri::file_url_from_path(p)->to_string(); }

// The S3 key is the namespace followed by the logical name. The space is percent-encoded in the
// logged URL but kept raw in the stored key.
TEST_F(UploadTest, ARowIsUploadedUnderThePackagePrefixAndRebuiltFromS3sAnswer) {
  const std::string b = bucket(true);
  const auto file = write_file("data file.csv", pattern(1000));
  const uri::S3PackageHandle package{b, Namespace{"team", "pkg"}};
  auto uploaded = remote::upload_to_s3(package, row("dir/data file.csv", file_url(file), 1000), remote_, std::nullopt);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_TRUE(logs_.contains(Level::Info, "zelto_core::io::manifest", "Uploading to S3: s3://" + b + "/team/pkg/dir/data%20file.csv"));
  auto back = peer({{"op", "get_object"}, {"bucket", b}, {"key", "team/pkg/dir/data file.csv"}});
  EXPECT_EQ(back["sha256"], sigv4::sha256_hex(pattern(1000)));
  // The bucket is versioned, so the returned place carries the version id S3 gave.
  EXPECT_EQ(uploaded->place, (uri::S3Uri{b, "team/pkg/dir/data file.csv", back["version_id"].get<std::string>()}.to_string()));
  EXPECT_EQ(uploaded->hash, *checksum::hash_file_sha256_chunked(disk_, file));
  EXPECT_EQ(uploaded->name, zelto::manifest::LogicalPath("dir/data file.csv"));
  EXPECT_EQ(uploaded->size, 1000u);
  EXPECT_EQ(uploaded->info.value(), zelto::json::Value::object({{"k", 1}}));
  ASSERT_TRUE(uploaded->meta.has_value());
  EXPECT_EQ(uploaded->meta->value(), zelto::json::Value::object({{"m", "v"}}));
}

// A row of size 0 is sent as a single PutObject even if the file has since grown. Its size stays
// 0, while the hash is of the bytes actually sent.
TEST_F(UploadTest, AnEmptyFileIsOnePutObjectWhateverItHoldsNow) {
  const std::string b = bucket();
  const uri::S3PackageHandle package{b, Namespace{"p", "n"}};
  const auto empty = write_file("empty", "");
  auto up = remote::upload_to_s3(package, row("empty", file_url(empty), 0), remote_, std::nullopt);
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->place, "s3://" + b + "/p/n/empty");  // no versioning: no version
  EXPECT_EQ(up->hash.code(), checksum::kSha256ChunkedCode);
  // For an empty body the chunked hash equals the plain SHA-256 of no bytes, which sigv4 holds as
  // kEmptyPayloadHash.
  EXPECT_EQ(sigv4::hex(up->hash.digest()), std::string(sigv4::kEmptyPayloadHash));
  EXPECT_EQ(up->hash, *checksum::hash_file_sha256_chunked(disk_, empty));

  const auto grown = write_file("grown", "now it has bytes");
  auto g = remote::upload_to_s3(package, row("grown", file_url(grown), 0), remote_, std::nullopt);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->size, 0u);
  EXPECT_EQ(g->hash, *checksum::hash_file_sha256_chunked(disk_, grown));  // the hash of what was sent, truly chunked
  // 16 is the length of "now it has bytes", so the whole current file was stored.
  EXPECT_EQ(peer({{"op", "get_object"}, {"bucket", b}, {"key", "p/n/grown"}})["size"], 16);
  // Two PUTs and no POST show that no multipart upload was started for either row.
  int puts = 0, posts = 0;
  for (auto& req : library_requests()) {
    puts += req["method"] == "PUT";
    posts += req["method"] == "POST";
    if (req["method"] == "PUT") {
      // Each single put asks S3 for a SHA-256 checksum and sends no content-type header.
      EXPECT_EQ(req["headers"].value("x-amz-sdk-checksum-algorithm", ""), "SHA256");
      EXPECT_FALSE(req["headers"].contains("content-type"));
    }
  }
  EXPECT_EQ(puts, 2);
  EXPECT_EQ(posts, 0);
  // The stored object has a SHA-256 checksum, which S3 computed because of the algorithm header.
  EXPECT_FALSE(peer({{"op", "head_object"}, {"bucket", b}, {"key", "p/n/grown"}})["checksum_sha256"].is_null());
}

// One PutObject gives S3's plain SHA-256: reported as the chunked hash where that follows from it
// (an empty body, a body of one part), else as the plain hash it is.
TEST_F(UploadTest, ASinglePutReportsAHashOfTheKindItIs) {
  const std::string b = bucket();
  // The sizes 0, 1, 8 MiB and 8 MiB + 1 cover an empty body, one chunk, exactly one full chunk and
  // one byte past it.
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, 8 * MiB, 8 * MiB + 1}) {
    SCOPED_TRACE(size);
    const auto file = write_file("one" + std::to_string(size), pattern(size));
    auto up = put_file(client_for(b), disk_, file, uri::S3Uri{b, "one/" + std::to_string(size), std::nullopt});
    ASSERT_TRUE(up) << up.error().message();
    const std::string sent = peer({{"op", "get_object"}, {"bucket", b}, {"key", "one/" + std::to_string(size)}})["sha256"];
    EXPECT_EQ(sent, sigv4::sha256_hex(pattern(size)));
    // Up to 8 MiB the file is one chunk, so S3's plain SHA-256 also gives the chunked hash. Past
    // that, the upload reports the plain hash with the plain code.
    if (size <= 8 * MiB) {
      EXPECT_EQ(up->second, *checksum::hash_file_sha256_chunked(disk_, file));
    } else {
      EXPECT_EQ(up->second, *checksum::hash_file_sha256(disk_, file));
      EXPECT_EQ(up->second.code(), checksum::kSha256Code);
    }
  }
}

// Checks on the place, the logical name and the namespace all fail before any manifest log line or
// request.
TEST_F(UploadTest, RowsThatCannotBeUploadedAreRefusedBeforeAnyRequestOrLogLine) {
  const std::string b = bucket();
  const auto file = write_file("f", "x");
  const uri::S3PackageHandle package{b, Namespace{"p", "n"}};
  struct Case {
    std::string name;
    std::string place;
    ErrorKind kind;
  };
  const std::string local = file_url(file);
  // An s3 URL, or a file URL with another host, is not a local file, and text that is not a URL
  // fails parsing. Names with dot segments, empty segments, a leading or trailing slash,
  // backslashes, or no name at all are bad manifest paths.
  const Case cases[] = {
      {"f", "s3://" + b + "/p/n/f", ErrorKind::FileUri},
      {"f", "not a url", ErrorKind::UrlParse},
      {"f", "file://elsewhere" + file.string(), ErrorKind::FileUri},
      {"../escape", local, ErrorKind::ManifestPath},
      {"a/../../b", local, ErrorKind::ManifestPath},
      {"./f", local, ErrorKind::ManifestPath},
      {"a//b", local, ErrorKind::ManifestPath},
      {"a/", local, ErrorKind::ManifestPath},
      {"/abs", local, ErrorKind::ManifestPath},
      {"a\\..\\b", local, ErrorKind::ManifestPath},
      {"", local, ErrorKind::ManifestPath},
  };
  for (const auto& c : cases) {
    auto up = remote::upload_to_s3(package, row(c.name, c.place, 1), remote_, std::nullopt);
    ASSERT_FALSE(up) << c.name << " " << c.place;
    EXPECT_EQ(up.error().kind(), c.kind) << c.name << " " << c.place << ": " << up.error().message();
  }
  // A namespace component of ".." is refused the same way as a bad logical name.
  auto bad_ns = remote::upload_to_s3(uri::S3PackageHandle{b, Namespace{"..", "n"}}, row("f", local, 1), remote_, std::nullopt);
  ASSERT_FALSE(bad_ns);
  EXPECT_EQ(bad_ns.error().kind(), ErrorKind::ManifestPath);
  // None of the refused rows logged a manifest line or sent a request.
  EXPECT_TRUE(logs_.messages("zelto_core::io::manifest").empty());
  EXPECT_TRUE(library_requests().empty());

  // "localhost" is accepted as a file URL host, unlike the host in the third case.
  auto with_localhost = remote::upload_to_s3(package, row("f", "file://localhost" + file.string(), 1), remote_, std::nullopt);
  EXPECT_TRUE(with_localhost) << with_localhost.error().message();
}

// An unreadable file is wrapped as an UploadFile S3 error, while login and region failures keep
// their own kinds.
TEST_F(UploadTest, TransferFailuresAreUploadFileAndClientFailuresKeepTheirKind) {
  const std::string b = bucket();
  const uri::S3PackageHandle package{b, Namespace{"p", "n"}};
  auto missing = remote::upload_to_s3(package, row("gone", file_url(root_.path() / "gone"), 5), remote_, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().s3_kind()->kind, S3ErrorKind::Kind::UploadFile);
  // The message ends with the debug form of the IO error, including the path and OS error code 2.
  EXPECT_EQ(missing.error().message(),
            "S3 error for None: Failed to upload object: ByteStreamError: IO error: No such file or directory (os error 2) "
            "(ByteStreamError(IoError { path: \"" + (root_.path() / "gone").string() +
                "\", source: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }))");

  const Host host = Host::domain("catalog.zelto.test");
  // No credentials were stored for this host in this test, so the upload needs a login.
  auto login = remote::upload_to_s3(package, row("f", file_url(write_file("f", "x")), 1), remote_, host);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().kind(), ErrorKind::LoginRequired);

  // The bucket does not exist, so the region lookup gets no region header. That kind comes back
  // from upload_file unchanged.
  auto no_bucket = upload_file(remote_, std::nullopt, write_file("g", "x"), uri::S3Uri{"zelto-missing-bucket", "k", std::nullopt}, 1);
  ASSERT_FALSE(no_bucket);
  EXPECT_EQ(no_bucket.error().kind(), ErrorKind::MissingHTTPHeader);
}

}  // namespace
}  // namespace zelto::remote::test
