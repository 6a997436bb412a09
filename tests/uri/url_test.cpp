// The URL module: parser failures, setters, percent-encode sets, form-urlencoded, UTF-8 and file URLs.
#include "uri/file_url.hpp"
#include "uri/host_parser.hpp"
#include "uri/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::uri {
namespace {

// Every parser failure has kind UrlParse and a message prefixed "Error parsing URL: ". Its source
// carries the bare reason, and url_parse_reason returns that same bare reason.
TEST(UrlParse, FailuresAreUrlParseErrorsWithTheParserText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"//h/p", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://u@/x", "empty host"},
      {"http://:80/", "empty host"},
      {"https://a b/", "invalid international domain name"},
      {"https://xn--a/", "invalid international domain name"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"s3://[x]/k", "invalid IPv6 address"},
      {"zelto+s3://b c#x", "invalid domain character"},
      {"s3://a^b/k", "invalid domain character"},
      {"https://a:65536/", "invalid port number"},
      {"https://a:1x/", "invalid port number"},
      {"zelto+s3://b:x#x", "invalid port number"},
  };
  for (const auto& [input, text] : cases) {
    auto url = Url::parse(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error().kind(), ErrorKind::UrlParse) << input;
    EXPECT_EQ(url.error().message(), "Error parsing URL: " + text) << input;
    ASSERT_NE(url.error().source(), nullptr);
    EXPECT_EQ(url.error().source()->message, text);
    EXPECT_EQ(url_parse_reason(url.error()), text) << input;
  }
  // Another kind has no parser reason: its own message stands in.
  EXPECT_EQ(url_parse_reason(Error::text(ErrorKind::S3Uri, "Missing bucket in s3://")), "Invalid S3 URI: Missing bucket in s3://");
  // debug names the error variant, not the human-readable reason.
  EXPECT_EQ(Url::parse("x").error().debug(), "UrlParse(RelativeUrlWithoutBase)");
  // A base with an opaque path, such as "mailto:x", cannot resolve a relative input.
  EXPECT_EQ(Url::parse("y", *Url::parse("mailto:x")).error().message(),
            "Error parsing URL: relative URL with a cannot-be-a-base base");
}

// For a special scheme, the parse lowercases the scheme and the domain but keeps the userinfo's
// case. It resolves "." and "..", percent-encodes spaces in the query and fragment, and drops no
// explicit non-default port.
TEST(UrlParse, Components) {
  auto url = *Url::parse("HTTPS://User:Pw@Example.COM:8443/a/./b/../c%20d?q=1 2#frag ment");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "User");
  EXPECT_EQ(url.password(), "Pw");
  EXPECT_EQ(url.host_kind(), Url::HostKind::Domain);
  EXPECT_EQ(url.host_str(), "example.com");
  EXPECT_EQ(url.host(), zelto::uri::host_from_text("example.com").value());
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/c%20d");
  // path_segments splits the path without decoding it, so "%20" stays as written.
  EXPECT_EQ(url.path_segments(), (std::vector<std::string>{"a", "c%20d"}));
  EXPECT_EQ(url.query(), "q=1%202");
  EXPECT_EQ(url.fragment(), "frag%20ment");
  EXPECT_EQ(url.href(), "https://User:Pw@example.com:8443/a/c%20d?q=1%202#frag%20ment");

  // A mailto URL has an opaque path: it has no host, path_segments is nullopt, and path returns
  // the text with its case kept.
  auto opaque = *Url::parse("mailto:Someone@Example.com?subject=x");
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_EQ(opaque.host_kind(), Url::HostKind::None);
  EXPECT_EQ(opaque.host_str(), std::nullopt);
  EXPECT_EQ(opaque.path(), "Someone@Example.com");
  EXPECT_EQ(opaque.path_segments(), std::nullopt);

  // An empty host gives "" from host_str rather than nullopt, so only host_kind or has_host tell
  // it apart from a missing host.
  auto s3 = *Url::parse("s3:///k");
  EXPECT_EQ(s3.host_kind(), Url::HostKind::Empty);
  EXPECT_EQ(s3.host_str(), "");
  EXPECT_FALSE(s3.has_host());
  // A non-special scheme gives an Opaque host, which keeps its case and has no Host value.
  EXPECT_EQ(Url::parse("s3://B/k")->host_kind(), Url::HostKind::Opaque);
  EXPECT_EQ(Url::parse("s3://B/k")->host(), std::nullopt);
  EXPECT_EQ(Url::parse("https://[::1]/")->host(), zelto::uri::host_from_text("[::1]").value());
  // https defaults to 443, so an explicit ":443" is dropped and port() is nullopt.
  EXPECT_EQ(Url::parse("https://a/")->port_or_known_default(), 443);
  EXPECT_EQ(Url::parse("https://a:443/")->port(), std::nullopt);
}

// "../z" drops the query and fragment. "?n" keeps the path, replaces the query and drops the
// fragment. "//b/c" replaces the host. An absolute input replaces everything.
TEST(UrlParse, JoinResolvesAgainstTheBase) {
  auto base = *Url::parse("https://a/x/y?q#f");
  EXPECT_EQ(base.join("../z")->href(), "https://a/z");
  EXPECT_EQ(base.join("?n")->href(), "https://a/x/y?n");
  EXPECT_EQ(base.join("//b/c")->href(), "https://b/c");
  EXPECT_EQ(base.join("s3://b/k")->href(), "s3://b/k");
}

// The setter encodes "?", "#", "{", "}", "`", '"', "<", ">" and spaces, but keeps "^", "|" and a
// "%" that lacks two hex digits. It removes the tab, turns "\\" into "/" for the special scheme,
// and resolves "a b/..". The query and fragment are untouched.
TEST(UrlSetters, PathSetterEncodesResolvesAndDropsTabs) {
  auto url = *Url::parse("https://h/old?q=1#f");
  url.set_path("/dir/a b/../c?d#e%f\t{g}`\"<>^|\\h ü");
  EXPECT_EQ(url.path(), "/dir/c%3Fd%23e%f%7Bg%7D%60%22%3C%3E^|/h%20%C3%BC");
  EXPECT_EQ(url.href(), "https://h/dir/c%3Fd%23e%f%7Bg%7D%60%22%3C%3E^|/h%20%C3%BC?q=1#f");

  // A special URL gets the missing leading "/" added.
  url.set_path("no-leading-slash");
  EXPECT_EQ(url.href(), "https://h/no-leading-slash?q=1#f");

  // With a non-special scheme, "\\" stays literal. "%2e%2E" counts as a ".." segment and removes
  // "c". An empty path prints with no "/".
  auto s3 = *Url::parse("s3://b");
  s3.set_path("a\\b/./c/%2e%2E/d");
  EXPECT_EQ(s3.href(), "s3://b/a\\b/d");
  s3.set_path("");
  EXPECT_EQ(s3.href(), "s3://b");

  // Setting the path of an opaque-path URL changes nothing.
  auto mail = *Url::parse("mailto:x");
  mail.set_path("y");
  EXPECT_EQ(mail.href(), "mailto:x");
}

// A non-special host keeps its case. A failed set_host returns the UrlParseError and leaves the
// URL unchanged. https refuses an empty host and lowercases a domain.
TEST(UrlSetters, HostQueryFragmentAndPairs) {
  auto url = *Url::parse("s3://");
  ASSERT_TRUE(url.set_host("MyBucket"));
  EXPECT_EQ(url.href(), "s3://MyBucket");
  EXPECT_EQ(url.set_host("a b").error(), UrlParseError::InvalidDomainCharacter);
  EXPECT_EQ(url.href(), "s3://MyBucket");

  auto https = *Url::parse("https://h/p");
  EXPECT_EQ(https.set_host("").error(), UrlParseError::EmptyHost);
  ASSERT_TRUE(https.set_host("EXAMPLE.com"));
  EXPECT_EQ(https.href(), "https://example.com/p");

  // Pairs are form-encoded: space becomes "+", and "&", "=", "+", "%" and "/" are escaped. An
  // empty value still writes "x=". query_pairs decodes the pairs back to the original strings.
  https.append_query_pair("versionId", "a b&c=d+e%/ü");
  EXPECT_EQ(https.query(), "versionId=a+b%26c%3Dd%2Be%25%2F%C3%BC");
  https.append_query_pair("x", "");
  EXPECT_EQ(https.query(), "versionId=a+b%26c%3Dd%2Be%25%2F%C3%BC&x=");
  EXPECT_EQ(https.query_pairs(), (FormPairs{{"versionId", "a b&c=d+e%/ü"}, {"x", ""}}));

  // set_query encodes with the special-query set for https, so "'" becomes %27 and a space becomes
  // %20, not "+". set_fragment leaves "#" unescaped.
  https.set_query("a b'c");
  EXPECT_EQ(https.href(), "https://example.com/p?a%20b%27c");
  https.set_query(std::nullopt);
  https.set_fragment("x y`#");
  EXPECT_EQ(https.href(), "https://example.com/p#x%20y%60#");
  https.set_fragment(std::nullopt);
  EXPECT_EQ(https.href(), "https://example.com/p");
}

// The rows show Query ⊂ Path ⊂ Userinfo ⊂ Component ⊂ FormUrlencoded. Fragment ⊂ Path, and
// SpecialQuery is Query plus "'". No printable ASCII row is in the C0 set.
TEST(PercentEncoding, SetsNestAsTheStandardSays) {
  struct Row {
    char c;
    // An empty string means c is literal in every set; for example, "*" stays literal even in form
    // encoding.
    std::string sets;  // one letter per set in which c is encoded: C0 F Q S P U M W (form)
  };
  const std::vector<Row> rows = {
      {' ', "FQSPUMW"}, {'"', "FQSPUMW"}, {'#', "QSPUMW"}, {'<', "FQSPUMW"}, {'>', "FQSPUMW"},
      {'`', "FPUMW"},   {'\'', "SW"},     {'?', "PUMW"},   {'{', "PUMW"},   {'}', "PUMW"},
      {'/', "UMW"},     {':', "UMW"},     {';', "UMW"},    {'=', "UMW"},    {'@', "UMW"},
      {'[', "UMW"},     {'\\', "UMW"},    {']', "UMW"},    {'^', "UMW"},    {'|', "UMW"},
      {'$', "MW"},      {'%', "MW"},      {'&', "MW"},     {'+', "MW"},     {',', "MW"},
      {'!', "W"},       {'(', "W"},       {')', "W"},      {'~', "W"},      {'*', ""},
      {'-', ""},        {'.', ""},        {'_', ""},       {'a', ""},       {'Z', ""},
      {'0', ""},
  };
  const std::vector<std::pair<char, EncodeSet>> sets = {
      {'F', EncodeSet::Fragment}, {'Q', EncodeSet::Query},    {'S', EncodeSet::SpecialQuery},
      {'P', EncodeSet::Path},     {'U', EncodeSet::Userinfo}, {'M', EncodeSet::Component},
      {'W', EncodeSet::FormUrlencoded},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(in_encode_set(static_cast<unsigned char>(row.c), EncodeSet::C0Control)) << row.c;
    for (const auto& [letter, set] : sets) {
      const bool expected = row.sets.find(letter) != std::string::npos;
      EXPECT_EQ(in_encode_set(static_cast<unsigned char>(row.c), set), expected) << row.c << " in " << letter;
    }
  }
  // Control bytes, DEL and bytes from 0x80 are in the C0 set, and also in Fragment.
  for (unsigned char c : {0x00, 0x09, 0x1f, 0x7f, 0x80, 0xff}) {
    EXPECT_TRUE(in_encode_set(c, EncodeSet::C0Control)) << int(c);
    EXPECT_TRUE(in_encode_set(c, EncodeSet::Fragment)) << int(c);
  }
  // PathSegment also encodes "/", "%", "|" and "\\", which the Path set leaves alone, so a segment
  // cannot add a separator or an escape.
  EXPECT_EQ(percent_encode("a b/ü%", EncodeSet::PathSegment), "a%20b%2F%C3%BC%25");
  EXPECT_EQ(percent_encode("C|\\x", EncodeSet::PathSegment), "C%7C%5Cx");
}

// Only "%" followed by two hex digits of either case is decoded. "%zz", "%4" and a trailing "%"
// are copied as is. The result is raw bytes ("%ff" gives 0xFF), and "+" is not turned into a
// space.
TEST(PercentEncoding, DecodeLeavesBadEscapesAlone) {
  EXPECT_EQ(percent_decode("a%20b%2fc%zz%4%"), "a b/c%zz%4%");
  EXPECT_EQ(percent_decode("%C3%BC%ff"), "ü\xff");
  EXPECT_EQ(percent_decode("+"), "+");
}

// The input splits on "&" and empty pieces are skipped. Each piece splits at its first "=", and a
// missing "=" gives an empty value. "+" becomes a space before percent-decoding, so "%2B+" gives
// "+ ". Invalid UTF-8 becomes U+FFFD.
TEST(FormUrlencoded, ParseSplitsDecodesAndReplaces) {
  EXPECT_EQ(form_urlencoded_parse("a=1&&b=2&c&=x&d=e=f&g+h=i+j&%zz=%41&u=%FF&"),
            (FormPairs{{"a", "1"}, {"b", "2"}, {"c", ""}, {"", "x"}, {"d", "e=f"}, {"g h", "i j"}, {"%zz", "A"},
                       {"u", "\uFFFD"}}));
  EXPECT_EQ(form_urlencoded_parse(""), FormPairs{});
  EXPECT_EQ(form_urlencoded_parse("&&&"), FormPairs{});
  EXPECT_EQ(form_urlencoded_parse("k=%2B+"), (FormPairs{{"k", "+ "}}));
}

// Only ASCII letters, digits and "*-._" are kept. A space becomes "+", and everything else, "~"
// included, is escaped.
TEST(FormUrlencoded, SerializeKeepsOnlyTheUnreservedFew) {
  EXPECT_EQ(form_urlencoded_byte_serialize("aZ09*-._ ~!'()+&=%/ü"), "aZ09*-._+%7E%21%27%28%29%2B%26%3D%25%2F%C3%BC");
  EXPECT_EQ(form_urlencoded_serialize({{"refresh_token", " code "}, {"a", "b"}}), "refresh_token=+code+&a=b");
  EXPECT_EQ(form_urlencoded_serialize({{"refresh_token", "a b+c/d~é*"}, {"x", ""}}),
            "refresh_token=a+b%2Bc%2Fd%7E%C3%A9*&x=");
  // What is written reads back unchanged.
  const FormPairs pairs{{"x y", "1+2=3&4%"}, {"ü", ""}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

// Each maximal invalid subpart becomes one U+FFFD. "\xF0\x9F\x98" is a valid but truncated start,
// so it gives one replacement. The overlong "\xC0\xAF", the surrogate "\xED\xA0\x80" and the
// out-of-range F4 90 sequence give one per byte. A byte-order mark is kept.
TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"a\x80" "b", "a\uFFFDb"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F\x98" "a", "\uFFFD" "a"},
      {"\xE2\x82" "a", "\uFFFD" "a"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"😀€ü", "😀€ü"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_decode_lossy(in), out);
}

// nullopt means valid. valid_up_to is the index of the first bad byte. error_len is the length of
// the invalid run, or None when the input ends mid-sequence: "\xE2\x82" then "c" gives 2, but at
// the end of input it gives incomplete.
TEST(Utf8, CheckReportsWhereAndHowTheTextBreaks) {
  EXPECT_EQ(utf8_check("ok ü"), std::nullopt);
  auto bad = utf8_check("ab\xFF");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->message(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(bad->debug(), "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
  EXPECT_EQ(utf8_check("ab\xE2\x82" "c")->message(), "invalid utf-8 sequence of 2 bytes from index 2");
  EXPECT_EQ(utf8_check("\xED\xA0\x80")->message(), "invalid utf-8 sequence of 1 bytes from index 0");
  auto incomplete = utf8_check("xy\xE2\x82");
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->message(), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(incomplete->debug(), "Utf8Error { valid_up_to: 2, error_len: None }");
  // utf8_error wraps the check result with kind Utf8 and the "UTF-8 error: " prefix.
  const Error e = utf8_error(*bad);
  EXPECT_EQ(e.kind(), ErrorKind::Utf8);
  EXPECT_EQ(e.message(), "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2");
}

// Accepted: file URLs whose host is empty or "localhost" in any case, with the path
// percent-decoded. "C:" gets no drive-letter handling.
TEST(FileUrl, ToPathTakesNoHostOrLocalhost) {
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"file:///a/b%20c/%C3%BC", "/a/b c/ü"},
      {"file://localhost/x/y", "/x/y"},
      {"file://LOCALHOST/x", "/x"},
      {"file:///", "/"},
      {"file:///C:/x", "/C:/x"},
      {"file:///a/b/", "/a/b/"},
  };
  for (const auto& [text, path] : ok) {
    auto p = file_url_to_path(*Url::parse(text));
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->string(), path) << text;
  }
  // Refused: other hosts (IP addresses included), other schemes, a decoded path that is not UTF-8
  // or holds a NUL byte, and an escaped "/" in either case. Each refusal has kind FileUri and
  // quotes the URL's href.
  for (const std::string text : {"file://host/x", "file://127.0.0.1/x", "file://[::1]/x", "s3://b/k",
                                 "https://h/x", "file:///a/%FF", "file:///a%00b", "file:///objects/..%2F..%2Fetc",
                                 "file:///a/x%2f."}) {
    auto url = *Url::parse(text);
    auto p = file_url_to_path(url);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().kind(), ErrorKind::FileUri) << text;
    EXPECT_EQ(p.error().message(), "Invalid file:// URI: " + url.href()) << text;
  }
}

// Each component is encoded so that "#", "%", "?", "\\", "|" and spaces decode back unchanged.
// "C|" is not taken as a drive letter. A relative path is refused with kind FileUri.
TEST(FileUrl, FromPathEncodesEachComponentAndRoundTrips) {
  const std::string weird = "/tmp/a b/c#d%e?f\\g|h/ü/C|";
  auto url = file_url_from_path(weird);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "file:///tmp/a%20b/c%23d%25e%3Ff%5Cg%7Ch/%C3%BC/C%7C");
  EXPECT_EQ(file_url_to_path(*url)->string(), weird);
  EXPECT_EQ(file_url_from_path("/")->href(), "file:///");
  EXPECT_EQ(file_url_from_path("/C|")->href(), "file:///C%7C");
  EXPECT_EQ(file_url_to_path(*file_url_from_path("/C|"))->string(), "/C|");
  auto relative = file_url_from_path("a/b");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind(), ErrorKind::FileUri);
}

}  // namespace
}  // namespace zelto::uri
