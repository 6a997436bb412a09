// Package and manifest URIs: the deep-link grammar, its refusals, printing, short forms, catalog
// links, conversions and the bucket keys of the key handles.
#include "uri/host_parser.hpp"
#include "uri/package.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelto::uri {
namespace {

// 64 hex characters, long enough to trigger the shortened display and used as the full hash in
// keys and catalog paths.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Namespace ns(std::string prefix, std::string name) { return Namespace{std::move(prefix), std::move(name)}; }
// Dereferences the parse result without a check, so it may be given only texts that parse.
Host host(std::string_view text) { return *zelto::uri::host_from_text(text); }

// With no '@', the revision is the latest tag, and path and catalog are absent. Printing returns
// the input unchanged, and from_str gives a value equal to parse's.
TEST(PackageUriParse, PlainLinkParsesAndPrintsBack) {
  auto uri = S3PackageUri::parse("zelto+s3://b#package=a/c");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->bucket, "b");
  EXPECT_EQ(uri->namespace_, ns("a", "c"));
  EXPECT_EQ(uri->revision, Revision::latest());
  EXPECT_EQ(uri->path, std::nullopt);
  EXPECT_EQ(uri->catalog, std::nullopt);
  EXPECT_EQ(uri->to_string(), "zelto+s3://b#package=a/c");
  EXPECT_EQ(*S3PackageUri::from_str("zelto+s3://b#package=a/c"), *uri);
}

// catalog is compared through the host's text form; printed is the canonical to_string, which may
// differ from text.
struct Accepted {
  std::string text;
  std::string bucket;
  Namespace namespace_;
  Revision revision;
  std::optional<std::string> path;
  std::optional<std::string> catalog;  // text form
  std::string printed;
};

// Everything after the first '@' in package is a hash, even "latest", empty or containing '@', so
// "@latest" is never the latest tag. The fragment is form-decoded: %2F becomes '/' and '+' a
// space, which prints back as %20. A repeated package keeps the last value. The scheme's case, the
// URL's path, query, user info and port, and empty '&' pairs are all dropped. The catalog is
// normalized as a host, and the bucket keeps its case but percent-encodes non-ASCII bytes.
TEST(PackageUriParse, AcceptedForms) {
  const std::vector<Accepted> cases = {
      {"zelto+s3://b#package=a/c@latest", "b", ns("a", "c"), Revision::hash("latest"), {}, {},
       "zelto+s3://b#package=a/c@latest"},
      {"zelto+s3://b#package=a/c@", "b", ns("a", "c"), Revision::hash(""), {}, {}, "zelto+s3://b#package=a/c@"},
      {"zelto+s3://b#package=a/c@x@y", "b", ns("a", "c"), Revision::hash("x@y"), {}, {},
       "zelto+s3://b#package=a/c@x@y"},
      {"zelto+s3://b#package=a/c/d@" + kHash + "&path=dir/f.csv&catalog=cat.example.com", "b", ns("a", "c/d"),
       Revision::hash(kHash), "dir/f.csv", "cat.example.com",
       "zelto+s3://b#package=a/c/d@" + kHash + "&path=dir/f.csv&catalog=cat.example.com"},
      {"zelto+s3://b#catalog=h.com&path=p&package=a/c", "b", ns("a", "c"), Revision::latest(), "p", "h.com",
       "zelto+s3://b#package=a/c&path=p&catalog=h.com"},
      {"zelto+s3://b#package=a%2Fc", "b", ns("a", "c"), Revision::latest(), {}, {}, "zelto+s3://b#package=a/c"},
      {"zelto+s3://b#package=a/c&path=x+y.csv", "b", ns("a", "c"), Revision::latest(), "x y.csv", {},
       "zelto+s3://b#package=a/c&path=x%20y.csv"},
      {"zelto+s3://b#package=x/y&package=a/c", "b", ns("a", "c"), Revision::latest(), {}, {},
       "zelto+s3://b#package=a/c"},
      {"zelto+s3://MyBucket#package=a/c&catalog=EXAMPLE.Com", "MyBucket", ns("a", "c"), Revision::latest(), {},
       "example.com", "zelto+s3://MyBucket#package=a/c&catalog=example.com"},
      {"ZELTO+S3://b#package=a/c", "b", ns("a", "c"), Revision::latest(), {}, {}, "zelto+s3://b#package=a/c"},
      {"zelto+s3://b/some/path?q=1#package=a/c", "b", ns("a", "c"), Revision::latest(), {}, {},
       "zelto+s3://b#package=a/c"},
      {"zelto+s3://u:p@b:5#&&package=a/c&", "b", ns("a", "c"), Revision::latest(), {}, {},
       "zelto+s3://b#package=a/c"},
      {"zelto+s3://b#package=a/c&catalog=127.1", "b", ns("a", "c"), Revision::latest(), {}, "127.0.0.1",
       "zelto+s3://b#package=a/c&catalog=127.0.0.1"},
      {"zelto+s3://b#package=a/c&catalog=[::1]", "b", ns("a", "c"), Revision::latest(), {}, "[::1]",
       "zelto+s3://b#package=a/c&catalog=[::1]"},
      {"zelto+s3://b#package=ü/c d&path=é", "b", ns("ü", "c d"), Revision::latest(), "é", {},
       "zelto+s3://b#package=ü/c%20d&path=é"},
      {"zelto+s3://bü#package=a/c", "b%C3%BC", ns("a", "c"), Revision::latest(), {}, {},
       "zelto+s3://b%C3%BC#package=a/c"},
      {"zelto+s3://b#package=/", "b", ns("", ""), Revision::latest(), {}, {}, "zelto+s3://b#package=/"},
  };
  for (const auto& c : cases) {
    auto uri = S3PackageUri::parse(c.text);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error().message();
    EXPECT_EQ(uri->bucket, c.bucket) << c.text;
    EXPECT_EQ(uri->namespace_, c.namespace_) << c.text;
    EXPECT_EQ(uri->revision, c.revision) << c.text;
    // Presence is compared first, so an absent path and a present empty one differ; the text is
    // compared only when both are set.
    EXPECT_EQ(uri->path.has_value(), c.path.has_value()) << c.text;
    if (uri->path && c.path) {
      EXPECT_EQ(uri->path->string(), *c.path) << c.text;
    }
    EXPECT_EQ(uri->catalog.has_value(), c.catalog.has_value()) << c.text;
    if (uri->catalog && c.catalog) {
      EXPECT_EQ(uri->catalog->to_string(), *c.catalog) << c.text;
    }
    // Parameters may come in any order but always print as package, then path, then catalog.
    EXPECT_EQ(uri->to_string(), c.printed) << c.text;
  }
}

// The table follows the order of the checks. Errors come in this order: URL syntax, scheme,
// fragment present, package present, catalog host, leftover parameters, bucket host, and last the
// namespace. So "&foo=1&catalog=" reports the empty host, while a missing bucket loses to leftover
// parameters. The fragment error quotes the whole input with its blanks. Leftover parameters print
// as a map of quoted, escaped texts, with an empty value for a key that has no '='. The text is
// split at '@' before the namespace is read, so "ac@a/b" fails on "ac".
TEST(PackageUriParse, RefusalsInTheOrderOfTheChecks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b#package=a/c", "Error parsing URL: relative URL without a base"},
      {"zelto+s3://b c#package=a/c", "Error parsing URL: invalid domain character"},
      {"zelto+s3://b:x#package=a/c", "Error parsing URL: invalid port number"},
      {"https://b#package=a/c", "Invalid package URI: expected zelto+s3, got https"},
      {"s3://b/k#package=a/c", "Invalid package URI: expected zelto+s3, got s3"},
      {"zelto+s3://b", "Invalid package URI: S3 package URI must contain a fragment: zelto+s3://b"},
      {" zelto+s3://b?x ", "Invalid package URI: S3 package URI must contain a fragment:  zelto+s3://b?x "},
      {"zelto+s3://b#", "Invalid package URI: missing package in fragment"},
      {"zelto+s3://b#path=p&catalog=", "Invalid package URI: missing package in fragment"},
      {"zelto+s3://b#package=a/c&catalog=", "Invalid host: empty host"},
      {"zelto+s3://b#package=a/c&catalog=a b", "Invalid host: invalid international domain name"},
      {"zelto+s3://b#package=a/c&catalog=1.2.3.256", "Invalid host: invalid IPv4 address"},
      {"zelto+s3://b#package=a/c&catalog=[::1", "Invalid host: invalid IPv6 address"},
      {"zelto+s3://b#package=a/c&foo=1", "Invalid package URI: unexpected parameters in fragment: {\"foo\": \"1\"}"},
      {"zelto+s3://b#package=a/c&foo=1&catalog=", "Invalid host: empty host"},
      {"zelto+s3://b#package=a/c&x=\"&y", "Invalid package URI: unexpected parameters in fragment: {\"x\": \"\\\"\", \"y\": \"\"}"},
      {"zelto+s3:///#package=a/c", "Invalid package URI: expected host in S3 package URI, got "},
      {"zelto+s3:#package=a/c", "Invalid package URI: expected host in S3 package URI, got "},
      {"zelto+s3:#package=a/c&foo=1", "Invalid package URI: unexpected parameters in fragment: {\"foo\": \"1\"}"},
      {"zelto+s3:#package=ac", "Invalid package URI: expected host in S3 package URI, got "},
      {"zelto+s3://b#package=ac", "Invalid namespace: Failed to parse namespace"},
      {"zelto+s3://b#package=ac@a/b", "Invalid namespace: Failed to parse namespace"},
  };
  for (const auto& [text, message] : cases) {
    auto uri = S3PackageUri::parse(text);
    ASSERT_FALSE(uri) << text;
    EXPECT_EQ(uri.error().message(), message) << text;
  }
  // One input per stage shows the error kind of that stage: UrlParse, PackageURI, Host and
  // Namespace.
  EXPECT_EQ(S3PackageUri::parse("x").error().kind(), ErrorKind::UrlParse);
  EXPECT_EQ(S3PackageUri::parse("zelto+s3://b#").error().kind(), ErrorKind::PackageURI);
  EXPECT_EQ(S3PackageUri::parse("zelto+s3://b#package=a/c&catalog=").error().kind(), ErrorKind::Host);
  EXPECT_EQ(S3PackageUri::parse("zelto+s3://b#package=ac").error().kind(), ErrorKind::Namespace);
}

// Each value is printed, parsed back and compared, and the reprint must match the first print
// exactly. The values place '%', '&', '+', '#', blanks, control bytes and '=' in the namespace,
// hash, path and catalog.
TEST(PackageUriPrint, ValuesWithUriCharactersReadBackTheSame) {
  // The printed form percent-encodes what the fragment's decoding would read differently.
  const std::vector<S3PackageUri> values = {
      {std::nullopt, "b", ns("a%b", "c&d=e"), Revision::latest(), std::nullopt},
      {std::nullopt, "b", ns("p", "n"), Revision::hash("h@1=2"), std::nullopt},
      {std::nullopt, "b", ns("a+b", "c#d"), Revision::hash("%41"), std::filesystem::path("dir/a%20b&c=d#e+f.csv")},
      {std::nullopt, "b", ns(" lead", "trail "), Revision::latest(), std::filesystem::path(" x ")},
      {std::nullopt, "b", ns("tab\t", "nl\n"), Revision::hash("\x01"), std::filesystem::path("cr\r\x7f")},
      {host("a&b+c"), "b", ns("a", "b"), Revision::latest(), std::nullopt},
      {host("[::1]"), "B", ns("ü", "€ \"<>`"), Revision::hash(""), std::filesystem::path("")},
      {host("h.com"), "b", ns("a", "b"), Revision::hash("latest"), std::nullopt},
      {std::nullopt, "b", ns("", ""), Revision::hash(kHash), std::filesystem::path("path=x&catalog=y")},
  };
  for (const auto& value : values) {
    const std::string text = value.to_string();
    auto back = S3PackageUri::parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, value) << text;
    EXPECT_EQ(back->to_string(), text);
  }
  // '%', '&', '+' and '#' print as %25, %26, %2B and %23. '=' and a later '@' stay literal, and
  // the round trip above shows they still read back unchanged, as in hash "h@1=2".
  EXPECT_EQ(values[0].to_string(), "zelto+s3://b#package=a%25b/c%26d=e");
  EXPECT_EQ(values[1].to_string(), "zelto+s3://b#package=p/n@h@1=2");
  EXPECT_EQ(values[2].to_string(), "zelto+s3://b#package=a%2Bb/c%23d@%2541&path=dir/a%2520b%26c=d%23e%2Bf.csv");
  EXPECT_EQ(values[5].to_string(), "zelto+s3://b#package=a/b&catalog=a%26b%2Bc");
}

// Only hash revisions longer than 12 characters are shortened, to the first six, "...", then the
// last six: 12 characters print whole and 13 are shortened. Tags print whole at any length. The
// count is in characters rather than bytes, as the 14-character ä hash shows. Manifest URIs apply
// the same rule and append the catalog.
TEST(PackageUriPrint, ShortFormShortensLongHashesOnly) {
  S3PackageUri uri{std::nullopt, "b", ns("a", "c"), Revision::hash(kHash), std::nullopt};
  EXPECT_EQ(uri.display_short(), "zelto+s3://b#package=a/c@012345...abcdef");
  uri.revision = Revision::hash("123456789012");
  EXPECT_EQ(uri.display_short(), "zelto+s3://b#package=a/c@123456789012");
  uri.revision = Revision::hash("1234567890123");
  EXPECT_EQ(uri.display_short(), "zelto+s3://b#package=a/c@123456...890123");
  uri.revision = Revision::tag("some-very-long-tag-name");
  EXPECT_EQ(uri.display_short(), "zelto+s3://b#package=a/c@some-very-long-tag-name");
  uri.revision = Revision::latest();
  uri.path = "f.csv";
  uri.catalog = host("h.com");
  EXPECT_EQ(uri.display_short(), "zelto+s3://b#package=a/c&path=f.csv&catalog=h.com");
  uri.revision = Revision::hash("ääääääääääääää");  // 14 characters, 28 bytes
  EXPECT_EQ(uri.display_short(), "zelto+s3://b#package=a/c@ääääää...ääääää&path=f.csv&catalog=h.com");

  // A manifest hash always prints after '@', and a 3-character hash such as "abc" stays whole.
  const ManifestUri m{host("h.com"), "b", ns("a", "c"), kHash};
  EXPECT_EQ(m.display_short(), "zelto+s3://b#package=a/c@012345...abcdef&catalog=h.com");
  EXPECT_EQ((ManifestUri{std::nullopt, "b", ns("a", "c"), "abc"}).display_short(), "zelto+s3://b#package=a/c@abc");
}

// catalog_url builds an https URL on the given host whose path runs through the bucket, then
// packages/<prefix>/<name>/tree/<revision>, with the file path appended when set. Each piece is
// percent-encoded, so blanks, '%', '?' and '#' stay inside the path, while '/' in the file path
// still separates segments. The latest tag appears as "latest".
TEST(PackageUriCatalogUrl, LinksTheRevisionAndFile) {
  const Host cat = host("catalog.example.com");
  S3PackageUri uri{std::nullopt, "b", ns("a", "c"), Revision::latest(), std::nullopt};
  EXPECT_EQ(uri.catalog_url(cat)->href(), "https://catalog.example.com/b/b/packages/a/c/tree/latest");
  uri.revision = Revision::hash(kHash);
  uri.path = "dir/my file.csv";
  EXPECT_EQ(uri.catalog_url(cat)->href(),
            "https://catalog.example.com/b/b/packages/a/c/tree/" + kHash + "/dir/my%20file.csv");
  uri.path = "50%/q?#x.csv";
  EXPECT_EQ(uri.catalog_url(cat)->href(),
            "https://catalog.example.com/b/b/packages/a/c/tree/" + kHash + "/50%25/q%3F%23x.csv");
  const S3PackageUri odd{std::nullopt, "b", ns("a?x", "c#y%"), Revision::latest(), std::nullopt};
  EXPECT_EQ(odd.catalog_url(host("[::1]"))->href(), "https://[::1]/b/b/packages/a%3Fx/c%23y%25/tree/latest");
}

// Fields print in a fixed order: catalog, bucket, namespace, revision, path. Optional fields print
// as None or Some(...), and the revision prints as Hash(...) or Tag(...), with latest as
// Tag("latest").
TEST(PackageUriDebug, Forms) {
  const S3PackageUri uri{host("h.com"), "b", ns("a", "c"), Revision::hash("h"), std::filesystem::path("p/q")};
  EXPECT_EQ(uri.debug(),
            "S3PackageUri { catalog: Some(Host { inner: Domain(\"h.com\") }), bucket: \"b\", namespace: Namespace { "
            "prefix: \"a\", name: \"c\" }, revision: Hash(\"h\"), path: Some(\"p/q\") }");
  const S3PackageUri plain{std::nullopt, "b", ns("a", "c"), Revision::latest(), std::nullopt};
  EXPECT_EQ(plain.debug(),
            "S3PackageUri { catalog: None, bucket: \"b\", namespace: Namespace { prefix: \"a\", name: \"c\" }, "
            "revision: Tag(\"latest\"), path: None }");
  const ManifestUri m{host("[::1]"), "b", ns("a", "c"), "h"};
  EXPECT_EQ(m.debug(),
            "ManifestUri { catalog: Some(Host { inner: Ipv6(::1) }), bucket: \"b\", namespace: Namespace { prefix: "
            "\"a\", name: \"c\" }, hash: \"h\" }");
}

// The conversion needs a hash revision. "@latest" parses as a hash and converts with hash
// "latest", while the latest tag is refused with kind PackageURI. The conversion keeps catalog,
// bucket, namespace and hash but drops path, so converting back gives no path.
TEST(ManifestUriConversion, HashRevisionsOnly) {
  auto from_latest_text = ManifestUri::try_from_package_uri(*S3PackageUri::parse("zelto+s3://b#package=a/c@latest"));
  ASSERT_TRUE(from_latest_text);
  EXPECT_EQ(from_latest_text->hash, "latest");

  auto full = ManifestUri::try_from_package_uri(
      *S3PackageUri::parse("zelto+s3://b#package=a/c@" + kHash + "&path=x&catalog=h.com"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ManifestUri{host("h.com"), "b", ns("a", "c"), kHash}));

  auto tag = ManifestUri::try_from_package_uri(*S3PackageUri::parse("zelto+s3://b#package=a/c"));
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().kind(), ErrorKind::PackageURI);
  EXPECT_EQ(tag.error().message(), "Invalid package URI: Hash is required for that conversion");

  const auto back = S3PackageUri::from_manifest_uri(*full);
  EXPECT_EQ(back, (S3PackageUri{host("h.com"), "b", ns("a", "c"), Revision::hash(kHash), std::nullopt}));
}

// The parquet key is ".zelto/packages/1220" + hash + ".parquet" with no encoding or check, so
// empty hashes and hashes with blanks pass through unchanged. The JSONL key is ".zelto/packages/"
// + hash with no 1220. Named tags sit under ".zelto/named_packages/<prefix>/<name>/", and a '/' in
// the name makes deeper keys.
TEST(KeyHandles, BucketKeys) {
  const ManifestUri m{host("h.com"), "bkt", ns("a", "c/d"), kHash};
  EXPECT_EQ(m.parquet_s3_uri(), (S3Uri{"bkt", ".zelto/packages/1220" + kHash + ".parquet", std::nullopt}));
  EXPECT_EQ(ManifestUri(m).into_parquet_s3_uri(), m.parquet_s3_uri());
  EXPECT_EQ(parquet_manifest_key("x y%"), ".zelto/packages/1220x y%.parquet");
  EXPECT_EQ(parquet_manifest_key(""), ".zelto/packages/1220.parquet");

  const auto manifest = S3ManifestHandle::from_manifest_uri(m);
  EXPECT_EQ(manifest, (S3ManifestHandle{"bkt", ns("a", "c/d"), kHash}));
  EXPECT_EQ(manifest.jsonl_s3_uri().to_string(), "s3://bkt/.zelto/packages/" + kHash);

  const auto package = S3PackageHandle::from_manifest_uri_ref(m);
  EXPECT_EQ(package, (S3PackageHandle{"bkt", ns("a", "c/d")}));
  // The by-value and by-reference constructors give equal handles, each keeping only bucket and
  // namespace.
  EXPECT_EQ(S3PackageHandle::from_manifest_uri(ManifestUri(m)), package);
  EXPECT_EQ(NamedPackageTag::latest(package).s3_uri().to_string(), "s3://bkt/.zelto/named_packages/a/c/d/latest");

  const S3ObjectHandle object{"bkt", ns("a", "c"), "dir/my file%.csv", "v1"};
  EXPECT_EQ(object.s3_uri(), (S3Uri{"bkt", "a/c/dir/my file%.csv", "v1"}));
  EXPECT_EQ(object.to_string(), "s3://bkt/a/c/dir/my%20file%25.csv?versionId=v1");
  EXPECT_EQ((S3ObjectHandle{"bkt", ns("a", "c"), "f", std::nullopt}).to_string(), "s3://bkt/a/c/f");
}

// Timestamp tags hold whole Unix seconds rounded toward negative infinity. The 900 ms fraction is
// dropped, -100 ms gives -1 rather than 0, and 999 ms gives 0. The decimal text becomes the last
// key segment.
TEST(KeyHandles, TimestampTagsDropTheFraction) {
  using namespace std::chrono;
  const ManifestUri m{host("h.com"), "bkt", ns("a", "c"), kHash};
  const UtcTime t = sys_days{2024y / 3 / 1} + 12h + 900ms;
  const auto tag = NamedPackageTag::timestamp(m, t);
  EXPECT_EQ(tag.tag, PackageTag::timestamp(1709294400));
  EXPECT_EQ(tag.bucket, "bkt");
  EXPECT_EQ(tag.namespace_, ns("a", "c"));
  EXPECT_EQ(tag.s3_uri(), (S3Uri{"bkt", ".zelto/named_packages/a/c/1709294400", std::nullopt}));
  EXPECT_EQ(NamedPackageTag::timestamp(m, UtcTime(-1s)).tag.to_string(), "-1");
  EXPECT_EQ(NamedPackageTag::timestamp(m, UtcTime(-100ms)).tag.to_string(), "-1");
  EXPECT_EQ(NamedPackageTag::timestamp(m, UtcTime(999ms)).tag.to_string(), "0");
  EXPECT_EQ(PackageTag::latest().to_string(), "latest");
}

// A hash revision prints only its text. A hash named "latest" is not the latest tag and does not
// equal it, because revisions differ by kind as well as by text.
TEST(Revision, TextAndDebug) {
  EXPECT_EQ(Revision::hash("x").to_string(), "x");
  EXPECT_EQ(Revision::hash("x").debug(), "Hash(\"x\")");
  EXPECT_EQ(Revision::latest().debug(), "Tag(\"latest\")");
  EXPECT_TRUE(Revision::latest().is_latest_tag());
  EXPECT_FALSE(Revision::hash("latest").is_latest_tag());
  EXPECT_NE(Revision::hash("latest"), Revision::latest());
}

}  // namespace
}  // namespace zelto::uri
