// S3 URIs: parsing with every refusal text, the printed form, round trips and catalog links.
#include "uri/host_parser.hpp"
#include "uri/s3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::uri {
namespace {

struct ParseCase {
  std::string text;
  std::string bucket;
  std::string key;
  std::optional<std::string> version;
  std::string printed;  // the text form of the parsed value
};

// Parsing decodes the key: "%20" becomes a space, and "%2F" becomes "/", which is then printed as
// a plain "/". A bare "?", a fragment, userinfo and a port are dropped from the printed form. The
// scheme matches case-insensitively while the bucket keeps its case, and blanks around the input
// are trimmed.
TEST(S3UriParse, Accepted) {
  const std::vector<ParseCase> cases = {
      {"s3://b/dir/file.csv", "b", "dir/file.csv", std::nullopt, "s3://b/dir/file.csv"},
      {"s3://b/a%20b.csv", "b", "a b.csv", std::nullopt, "s3://b/a%20b.csv"},
      {"s3://b/a+b", "b", "a+b", std::nullopt, "s3://b/a+b"},
      {"s3://b/k?versionId=abc", "b", "k", "abc", "s3://b/k?versionId=abc"},
      {"s3://b/k?", "b", "k", std::nullopt, "s3://b/k"},
      {"s3://b/k", "b", "k", std::nullopt, "s3://b/k"},
      {"s3://b/k?versionId=", "b", "k", "", "s3://b/k?versionId="},
      {"s3://b/k?versionId=a+b%2B", "b", "k", "a b+", "s3://b/k?versionId=a+b%2B"},
      {"s3://b/k?&versionId=v&", "b", "k", "v", "s3://b/k?versionId=v"},
      {"S3://b/k", "b", "k", std::nullopt, "s3://b/k"},
      {"s3://MyBucket/K", "MyBucket", "K", std::nullopt, "s3://MyBucket/K"},
      {"s3://b/k#x", "b", "k", std::nullopt, "s3://b/k"},
      {"s3://u:p@b:99/k", "b", "k", std::nullopt, "s3://b/k"},
      {"s3://b//k", "b", "/k", std::nullopt, "s3://b//k"},
      {"s3://b//", "b", "/", std::nullopt, "s3://b//"},
      {"s3://b/a/../c", "b", "c", std::nullopt, "s3://b/c"},
      {"s3://b/dir/", "b", "dir/", std::nullopt, "s3://b/dir/"},
      {"s3://b/ü €", "b", "ü €", std::nullopt, "s3://b/%C3%BC%20%E2%82%AC"},
      {"s3://b/a%2Fb", "b", "a/b", std::nullopt, "s3://b/a/b"},
      {"s3://b/50%25", "b", "50%", std::nullopt, "s3://b/50%25"},
      {"  s3://b/k\t\n ", "b", "k", std::nullopt, "s3://b/k"},
  };
  for (const auto& c : cases) {
    auto uri = S3Uri::parse(c.text);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error().message();
    EXPECT_EQ(uri->bucket, c.bucket) << c.text;
    EXPECT_EQ(uri->key, c.key) << c.text;
    EXPECT_EQ(uri->version, c.version) << c.text;
    EXPECT_EQ(uri->to_string(), c.printed) << c.text;
    // from_str must give the same value as parse for every accepted text.
    EXPECT_EQ(*S3Uri::from_str(c.text), *uri);
  }
}

// Scheme and S3 refusals quote the whole input in their message. URL-parser failures carry only
// the parser's reason, and UTF-8 failures carry a byte index.
TEST(S3UriParse, RefusedWithTheInputQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b/k", "Error parsing URL: relative URL without a base"},
      {"s3://b c/k", "Error parsing URL: invalid domain character"},
      {"s3://b:x/k", "Error parsing URL: invalid port number"},
      {"https://b/k", "Invalid URI scheme: Expected s3:// scheme in https://b/k"},
      {"s3a://b/k", "Invalid URI scheme: Expected s3:// scheme in s3a://b/k"},
      {"s3:///k", "Invalid S3 URI: Missing bucket in s3:///k"},
      {"s3:k", "Invalid S3 URI: Missing bucket in s3:k"},
      {"s3:/k", "Invalid S3 URI: Missing bucket in s3:/k"},
      {"s3://b", "Invalid S3 URI: Path does not exist in s3://b"},
      {"s3://b/", "Invalid S3 URI: Path does not exist in s3://b/"},
      {"s3://b/?versionId=1", "Invalid S3 URI: Path does not exist in s3://b/?versionId=1"},
      {"s3://b/k?versionId=1&versionId=2",
       "Invalid S3 URI: Too many query parameters in s3://b/k?versionId=1&versionId=2. Only single versionId is allowed"},
      {"s3://b/k?a&b", "Invalid S3 URI: Too many query parameters in s3://b/k?a&b. Only single versionId is allowed"},
      {"s3://b/k?versionid=1",
       "Invalid S3 URI: Unknown query parameter in s3://b/k?versionid=1. Only single versionId is allowed"},
      {"s3://b/k?version", "Invalid S3 URI: Unknown query parameter in s3://b/k?version. Only single versionId is allowed"},
      {"s3://b/%FF", "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
      {"s3://b/ab%E2%82", "UTF-8 error: incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& [text, message] : cases) {
    auto uri = S3Uri::parse(text);
    ASSERT_FALSE(uri) << text;
    EXPECT_EQ(uri.error().message(), message) << text;
  }
  // Each refusal family has its own ErrorKind, so a caller can branch on the kind instead of
  // matching message text.
  EXPECT_EQ(S3Uri::parse("https://b/k").error().kind(), ErrorKind::InvalidScheme);
  EXPECT_EQ(S3Uri::parse("s3:///k").error().kind(), ErrorKind::S3Uri);
  EXPECT_EQ(S3Uri::parse("s3://b/%FF").error().kind(), ErrorKind::Utf8);
  EXPECT_EQ(S3Uri::parse("b/k").error().kind(), ErrorKind::UrlParse);
}

// Each value is built directly, printed and parsed back; both the value and its text must survive
// the trip. Example: key "50%.csv" prints as "50%25.csv" and decodes back to "50%.csv".
TEST(S3UriPrint, EveryKeyAndVersionReadsBackTheSame) {
  // A "%" in a key is written "%25", so that the decoding of the parse gives the same key back;
  // characters with meaning in a URL are encoded by the path setter, tabs and line breaks by us.
  const std::vector<S3Uri> values = {
      {"b", "50%.csv", std::nullopt},
      {"b", "a%20b", std::nullopt},
      {"b", "%zz%", std::nullopt},
      {"b", "a+b&c=d", "v+1&x=%"},
      {"b", "q?x#frag", std::nullopt},
      {"b", "sp ace/ü/{}`\"<>^|\\", "ver sion"},
      {"b", "tab\there\nnl\rcr", std::nullopt},
      {"b", "dir/.hidden/..x/file.", std::nullopt},
      {"b", "k", ""},
      {"my-bucket.1", "a//b", std::nullopt},
      {"b", "/leading", std::nullopt},
      {"b", "//", "v"},
  };
  for (const auto& value : values) {
    const std::string text = value.to_string();
    auto back = S3Uri::parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, value) << text;
    EXPECT_EQ(back->to_string(), text);
  }
  EXPECT_EQ((S3Uri{"b", "50%.csv", std::nullopt}).to_string(), "s3://b/50%25.csv");
  // In the version, "+", "&", "=" and "%" are escaped so the query stays a single versionId pair.
  // The key's "+&=" stay literal in the path.
  EXPECT_EQ((S3Uri{"b", "a+b&c=d", "v+1&x=%"}).to_string(), "s3://b/a+b&c=d?versionId=v%2B1%26x%3D%25");
  // "?" and "#" in a key are escaped; left bare, they would start a query or a fragment.
  EXPECT_EQ((S3Uri{"b", "q?x#frag", std::nullopt}).to_string(), "s3://b/q%3Fx%23frag");
}

TEST(S3UriPrint, KeysTheTextFormNormalises) {
  // "." and ".." segments follow the URL path rules; a leading "/" of a key is kept, so that the
  // text reads back to the same key.
  EXPECT_EQ((S3Uri{"b", "a/./b/../c", std::nullopt}).to_string(), "s3://b/a/c");
  EXPECT_EQ((S3Uri{"b", "/k", std::nullopt}).to_string(), "s3://b//k");
  // Key "///" prints as four slashes: one that separates the bucket and the key's own three.
  EXPECT_EQ((S3Uri{"b", "///", std::nullopt}).to_string(), "s3://b////");
  EXPECT_EQ(S3Uri::parse((S3Uri{"b", "//k", "v"}).to_string())->key, "//k");
  // An empty key prints as the bare bucket with no "/".
  EXPECT_EQ((S3Uri{"b", "", std::nullopt}).to_string(), "s3://b");
}

// A bucket holding "/" and a space cannot be a host as written, so it is percent-encoded into the
// host ("/" as %2F, space as %20), and the printed text still parses.
TEST(S3UriPrint, BucketThatIsNoHostStillGivesOneUrl) {
  const S3Uri odd{"a/b c", "k", std::nullopt};
  EXPECT_EQ(odd.to_string(), "s3://a%2Fb%20c/k");
  EXPECT_TRUE(S3Uri::parse(odd.to_string()));
}

// Every bucket that is no URL host still gives one URL whose host holds the whole bucket,
// escaped, and whose text reads back as the same key: never a URL without its bucket.
TEST(S3UriPrint, EveryBucketRefusedAsAHostIsEscapedIntoOne) {
  // A bucket that the host parser refuses, paired with the exact escaped text that both
  // to_url().href() and to_string() must produce.
  struct Case {
    std::string bucket;
    std::string text;
  };
  // The escapes cover brackets, which would otherwise be read as an IPv6 literal (as with the
  // unclosed "[::1"). They also cover ":" and "@", which would split off a port or userinfo.
  // Control bytes and non-ASCII text are escaped byte by byte ("\xc3\xbc" gives %C3%BC).
  const std::vector<Case> cases{
      {"a b", "s3://a%20b/k"},          {"[zz]", "s3://%5Bzz%5D/k"},    {"[", "s3://%5B/k"},
      {"a]b", "s3://a%5Db/k"},          {"x:y@z", "s3://x%3Ay%40z/k"},  {"#?", "s3://%23%3F/k"},
      {"t\tn\n", "s3://t%09n%0A/k"},  {"c\x01\x7f", "s3://c%01%7F/k"}, {"\xc3\xbc|^", "s3://%C3%BC%7C%5E/k"},
      {"a\\b", "s3://a%5Cb/k"},       {"<>", "s3://%3C%3E/k"},        {"[::1", "s3://%5B%3A%3A1/k"},
  };
  // Each case is checked three ways: to_url succeeds with a non-empty host, href and to_string
  // agree, and the text parses back to key "k".
  for (const auto& c : cases) {
    const S3Uri uri{c.bucket, "k", std::nullopt};
    auto url = uri.to_url();
    ASSERT_TRUE(url) << c.text << ": " << url.error().message();
    EXPECT_TRUE(url->has_host()) << c.text;
    EXPECT_EQ(url->href(), c.text);
    EXPECT_EQ(uri.to_string(), c.text);
    auto back = S3Uri::parse(uri.to_string());
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(back->key, "k");
  }
}

TEST(S3UriCatalogUrl, LinksTheObjectPage) {
  const Host host = *zelto::uri::host_from_text("catalog.example.com");
  EXPECT_EQ((S3Uri{"b", "dir/f.csv", "abc"}).catalog_url(host)->href(),
            "https://catalog.example.com/b/b/tree/dir/f.csv?version=abc");
  EXPECT_EQ((S3Uri{"b", "dir/f.csv", std::nullopt}).catalog_url(host)->href(),
            "https://catalog.example.com/b/b/tree/dir/f.csv");
  EXPECT_EQ((S3Uri{"b", "a b/ü", "v 1&"}).catalog_url(*zelto::uri::host_from_text("[::1]"))->href(),
            "https://[::1]/b/b/tree/a%20b/%C3%BC?version=v+1%26");
  // "?", "#", "%", "\\" and blanks at the end stay part of the linked key.
  EXPECT_EQ((S3Uri{"b", "q?x#y%z\\w\t ", std::nullopt}).catalog_url(host)->href(),
            "https://catalog.example.com/b/b/tree/q%3Fx%23y%25z%5Cw%09%20");
}

// Debug prints a struct-like form: quotes inside strings are escaped with a backslash, and the
// version is shown as None or Some("...").
TEST(S3UriDebug, Form) {
  EXPECT_EQ((S3Uri{"b", "k", std::nullopt}).debug(), "S3Uri { bucket: \"b\", key: \"k\", version: None }");
  EXPECT_EQ((S3Uri{"b", "k\"", "v"}).debug(), "S3Uri { bucket: \"b\", key: \"k\\\"\", version: Some(\"v\") }");
}

}  // namespace
}  // namespace zelto::uri
