// The SigV4 signer: the published S3 examples, and agreement with botocore's signers.
#include "sigv4/sigv4.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "peer_process.hpp"

namespace zelto::sigv4 {
namespace {

UtcTime at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return UtcTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

const sigv4::AwsCredentials kExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt,
                                   std::nullopt, "test"};

TEST(SigV4Vectors, SigningKeyChain) {
  EXPECT_EQ(hex(signing_key(kExample.secret_access_key, "20130524", "us-east-1", "s3")),
            "dbb893acc010964918f1fd433add87c70e8b0db6be30c1fbeafefa5ec6ba8378");
  std::string k0 = "AWS4" + kExample.secret_access_key;
  auto k_date = hmac_sha256(std::span(reinterpret_cast<const std::uint8_t*>(k0.data()), k0.size()), "20130524");
  EXPECT_EQ(hex(k_date), "68896419206d6240ad4cd7dc8ba658efbf3b43b53041950083a10833824fcfbb");
  auto k_region = hmac_sha256(k_date, "us-east-1");
  EXPECT_EQ(hex(k_region), "0506335cc36b4a971f6beddf0adbd976ee71222cb42c131487e0c12c5c47a025");
  EXPECT_EQ(hex(hmac_sha256(k_region, "s3")), "05602c14e8b6aad30e7f6dec4b544071f6e4a742934bc5e36415733c47a67d44");
}

struct Vector {
  const char* name;
  http::Method method;
  const char* url;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::string body{};
  const char* canonical_hash;
  const char* signature;
};

TEST(SigV4Vectors, PublishedS3Examples) {
  const Vector vectors[] = {
      {"GET object with range", http::Method::Get, "https://examplebucket.s3.amazonaws.com/test.txt",
       {{"Range", "bytes=0-9"}}, "", "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object", http::Method::Put, "https://examplebucket.s3.amazonaws.com/test%24file.text",
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       "Welcome to Amazon S3.", "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle", http::Method::Get, "https://examplebucket.s3.amazonaws.com/?lifecycle", {}, "",
       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"List objects", http::Method::Get, "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", {}, "",
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& v : vectors) {
    http::Request r;
    r.method = v.method;
    r.url = v.url;
    for (const auto& [k, val] : v.extra_headers) r.headers.append(k, val);
    auto s = sign_request(r, sha256_hex(v.body), kExample, Scope{"us-east-1", "s3", at(2013, 5, 24)});
    ASSERT_TRUE(s) << v.name;
    EXPECT_EQ(sha256_hex(s->canonical_request), v.canonical_hash) << v.name << "\n" << s->canonical_request;
    EXPECT_EQ(s->signature, v.signature) << v.name;
    EXPECT_EQ(r.headers.get("authorization"), s->authorization);
  }
  // The first example's whole header, byte for byte.
  http::Request r;
  r.url = "https://examplebucket.s3.amazonaws.com/test.txt";
  r.headers.append("Range", "bytes=0-9");
  auto s = sign_request(r, kEmptyPayloadHash, kExample, Scope{"us-east-1", "s3", at(2013, 5, 24)});
  EXPECT_EQ(s->authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(r.headers.get("x-amz-content-sha256"), std::string(kEmptyPayloadHash));
  EXPECT_EQ(r.headers.get("host"), "examplebucket.s3.amazonaws.com");
}

TEST(SigV4Encoding, UriEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(uri_encode("a b/c~d-e_f.g", false), "a%20b/c~d-e_f.g");
  EXPECT_EQ(uri_encode("a b/c", true), "a%20b%2Fc");
  EXPECT_EQ(uri_encode("+%=&?#*", true), "%2B%25%3D%26%3F%23%2A");
  EXPECT_EQ(uri_encode("é", true), "%C3%A9");
  EXPECT_EQ(uri_decode("a%20b%2fc%zz+%"), "a b/c%zz+%");
  EXPECT_EQ(canonical_query({{"uploads", ""}, {"B", "2"}, {"a", "1"}, {"prefix", "a/b c"}}),
            "B=2&a=1&prefix=a%2Fb%20c&uploads=");
  EXPECT_EQ(encode_query({{"uploads", ""}}), "uploads");
  EXPECT_EQ(base64(sha256("Welcome to Amazon S3.")), "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI=");
}

// One row of the botocore comparison.
struct Case {
  std::string name{};
  std::string method = "GET";
  std::string scheme = "http";
  std::string host = "127.0.0.1:4566";
  std::string bucket = "bkt";
  std::string key{};
  std::vector<std::pair<std::string, std::string>> query{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool sign_payload = true;
  std::optional<std::string> token{};
  std::string region = "us-east-1";
  std::string service = "s3";
};

TEST(SigV4Botocore, AgreesOnATableOfAwkwardRequests) {
  const std::string long_token = "IQoJb3JpZ2luX2VjEJr//////////wEaCXVzLWVhc3QtMSJIMEYCIQD+abc/def+ghi==";
  std::vector<Case> cases = {
      {.name = "space", .key = "a b.txt"},
      {.name = "unicode", .key = "dir/ünïcødé/文件 😀.txt"},
      {.name = "plus and percent", .key = "+plus+and%percent%25"},
      {.name = "tilde and reserved", .key = "~tilde~/!$&'()*,;=:@"},
      {.name = "slash runs", .key = "a//b///c/"},
      {.name = "leading slash", .key = "/leading"},
      {.name = "dot segments stay", .key = "dots/./and/../x"},
      {.name = "query chars in key", .key = "what?is#this&x=y"},
      {.name = "bucket level", .key = ""},
      {.name = "version id", .key = "k", .query = {{"versionId", "3/L4kqtJl+cS0 EUE~x="}}},
      {.name = "upload part", .method = "PUT", .key = "big file.bin",
       .query = {{"uploadId", "VXBsb2FkIElE+/=="}, {"partNumber", "7"}},
       .headers = {{"x-amz-checksum-sha256", "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI="},
                   {"x-amz-sdk-checksum-algorithm", "SHA256"}},
       .body = "Welcome to Amazon S3."},
      {.name = "create upload", .method = "POST", .key = "k", .query = {{"uploads", ""}},
       .headers = {{"x-amz-checksum-algorithm", "SHA256"}}},
      {.name = "sorted query", .key = "", .query = {{"prefix", "a/b c"}, {"list-type", "2"}, {"Max", "1"}, {"max-keys", "2"}}},
      {.name = "session token", .key = "k", .token = long_token},
      {.name = "header whitespace", .method = "PUT", .key = "k",
       .headers = {{"Content-Type", "  text/plain;   charset=utf-8  "}, {"X-Amz-Meta-Note", "a   b\tc"}},
       .body = "x"},
      {.name = "unsigned payload over https", .method = "PUT", .scheme = "https", .host = "s3.eu-west-2.amazonaws.com",
       .key = "k", .headers = {{"x-amz-checksum-sha256", "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI="}},
       .body = "Welcome to Amazon S3.", .sign_payload = false, .token = "tok", .region = "eu-west-2"},
      {.name = "default port dropped", .scheme = "https", .host = "s3.amazonaws.com:443", .key = "k"},
      {.name = "other region", .host = "localhost:9000", .key = "k", .region = "ap-southeast-2"},
      {.name = "sts form post", .method = "POST", .scheme = "https", .host = "sts.us-east-1.amazonaws.com", .bucket = "",
       .key = "", .headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       .body = "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdemo",
       .token = "tok", .service = "sts"},
  };
  const std::string access = "AKIDEXAMPLE";
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const std::string time = "20240229T235959Z";
  const UtcTime when = at(2024, 2, 29, 23, 59, 59);

  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases) {
    nlohmann::json q = nlohmann::json::array();
    for (const auto& [k, v] : c.query) q.push_back({k, v});
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [k, v] : c.headers) h.push_back({k, v});
    input.push_back({{"method", c.method}, {"scheme", c.scheme}, {"host", c.host}, {"key", c.key},
                     {"bucket_path", c.bucket}, {"query", q}, {"headers", h}, {"body", c.body},
                     {"sign_payload", c.sign_payload}, {"access_key", access}, {"secret_key", secret},
                     {"token", c.token ? nlohmann::json(*c.token) : nlohmann::json(nullptr)}, {"region", c.region},
                     {"service", c.service}, {"time", time}});
  }
  std::string output;
  ASSERT_EQ(testing::run_capture({"python3", testing::support_file("sigv4_oracle.py").string()}, input.dump(), &output),
            0);
  auto expected = nlohmann::json::parse(output);
  ASSERT_EQ(expected.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string path = "/";
    if (!c.bucket.empty()) path += uri_encode(c.bucket, true) + (c.key.empty() ? "" : "/");
    path += uri_encode(c.key, false);
    EXPECT_EQ(path, expected[i]["path"].get<std::string>()) << c.name;

    http::Request r;
    r.method = c.method == "PUT" ? http::Method::Put : c.method == "POST" ? http::Method::Post : http::Method::Get;
    r.url = c.scheme + "://" + c.host + path;
    if (!c.query.empty()) r.url += "?" + encode_query(c.query);
    for (const auto& [k, v] : c.headers) r.headers.append(k, v);
    r.headers.append("User-Agent", "zelto-test");  // never signed
    sigv4::AwsCredentials creds{access, secret, c.token, std::nullopt, "test"};
    const std::string payload = c.sign_payload ? sha256_hex(c.body) : std::string(kUnsignedPayload);
    auto s = sign_request(r, payload, creds, Scope{c.region, c.service, when}, c.service == "s3");
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->canonical_request, expected[i]["canonical_request"].get<std::string>()) << c.name;
    EXPECT_EQ(s->string_to_sign, expected[i]["string_to_sign"].get<std::string>()) << c.name;
    EXPECT_EQ(s->authorization, expected[i]["authorization"].get<std::string>()) << c.name;
  }
}

TEST(SigV4Credentials, TheDebugFormHidesSecretAndToken) {
  sigv4::AwsCredentials c{"AKIDEXAMPLE", "very-secret-key", "very-secret-token", std::nullopt, "Environment"};
  const std::string d = c.debug();
  EXPECT_EQ(d.find("very-secret"), std::string::npos) << d;
  EXPECT_NE(d.find("AKIDEXAMPLE"), std::string::npos);
  EXPECT_NE(d.find("Environment"), std::string::npos);
}

}  // namespace
}  // namespace zelto::sigv4
