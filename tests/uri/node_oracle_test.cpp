// Our URL parser and host parser against Node's built-in WHATWG URL on the same inputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "uri/host_parser.hpp"
#include "uri/url.hpp"
#include "url_oracle.hpp"

namespace zelto::uri {
namespace {

using Outcome = zelto::testing::UrlOutcome;
using Case = zelto::testing::UrlCase;
using zelto::testing::find_node;

// Each row is an input plus an optional base, and an empty second field means no base. No expected
// value is stored: Node's outcome at run time is the expectation, so a new row needs only its
// input. The static local builds the table once, so index i names the same case on every call,
// which the comparison loop depends on.
const std::vector<Case>& url_cases() {
  static const std::vector<Case> cases = {
      // Hosts of special URLs: letter case, IDN, IPv4 forms, IPv6 forms, forbidden code points.
      {"https://EXAMPLE.com/", {}},
      {"https://ExAmPlE.CoM./x", {}},
      {"https://bücher.de/", {}},
      {"https://faß.de/", {}},
      {"https://ＥＸＡＭＰＬＥ.com/", {}},
      {"https://xn--nxasmq6b.com/", {}},
      {"https://XN--NXASMQ6B.com/", {}},
      {"https://xn--a.com/", {}},
      {"https://a\u200Db.com/", {}},
      {"https://\u0627\u0644\u0639\u0631\u0628\u064A\u0629.com/", {}},
      {"https://a\u00ADb.com/", {}},
      {"https://\u00AD/", {}},
      {"https://-a-.com/", {}},
      {"https://ab--c.com/", {}},
      {"https://a_b.com/", {}},
      {"https://a..b/", {}},
      {"https://./", {}},
      {"https://127.1/", {}},
      {"https://0x7f.1/", {}},
      {"https://0X7F.0.0.1/", {}},
      {"https://0177.0.0.1/", {}},
      {"https://0x7f000001/", {}},
      {"https://2130706433/", {}},
      {"https://1.2.3.4./", {}},
      {"https://1.2.3.256/", {}},
      {"https://256.1.1.1/", {}},
      {"https://1.2.3.4.5/", {}},
      {"https://1..2/", {}},
      {"https://0x/", {}},
      {"https://0xg/", {}},
      {"https://a.0x1/", {}},
      {"https://a.09/", {}},
      {"https://08/", {}},
      {"https://4294967295/", {}},
      {"https://4294967296/", {}},
      {"https://1.16777215/", {}},
      {"https://1.16777216/", {}},
      {"https://999999999999999999999/", {}},
      {"https://%31%32%37.1/", {}},
      {"https://[::1]/", {}},
      {"https://[0:0:0:0:0:0:0:1]/", {}},
      {"https://[1:0:0:2:0:0:0:3]/", {}},
      {"https://[1:0:0:0:2:0:0:3]/", {}},
      {"https://[1:0:2:0:3:0:4:0]/", {}},
      {"https://[::]/", {}},
      {"https://[::ffff:192.168.0.1]/", {}},
      {"https://[::127.0.0.1]/", {}},
      {"https://[1::2:3:4:5:6:7]/", {}},
      {"https://[1:2:3:4:5:6:7:8]/", {}},
      {"https://[ABCD::EF]/", {}},
      {"https://[1:2:3:4:5:6:7:8:9]/", {}},
      {"https://[::1/", {}},
      {"https://[:1]/", {}},
      {"https://[1:::2]/", {}},
      {"https://[::1.2.3]/", {}},
      {"https://[::01.2.3.4]/", {}},
      {"https://[::1.2.3.256]/", {}},
      {"https://[fe80::1%25eth0]/", {}},
      {"https://[]/", {}},
      {"https://[::1]:8080/", {}},
      {"https://a b/", {}},
      {"https://a<b/", {}},
      {"https://a%25b/", {}},
      {"https://a%2541/", {}},
      {"https://a^b/", {}},
      {"https://a|b/", {}},
      {"https://a%00b/", {}},
      {"https://a%7Fb/", {}},
      {"https://%41.com/", {}},
      {"https://a%2Eb/", {}},
      {"https://a%2fb/", {}},
      {"https://%zz/", {}},
      {"https://%C3%BC.de/", {}},
      {"https://%FF.de/", {}},
      {"https://a&b+c=d!$/", {}},
      // Empty hosts, ports, user info.
      {"https:///x", {}},
      {"https://", {}},
      {"https://@/", {}},
      {"https://u@/x", {}},
      {"http://:80/", {}},
      {"https://a:443/", {}},
      {"https://a:0443/", {}},
      {"http://a:80/", {}},
      {"http://a:443/", {}},
      {"https://a:65535/", {}},
      {"https://a:65536/", {}},
      {"https://a:99999999999999999999/", {}},
      {"https://a:1x/", {}},
      {"https://a:/", {}},
      {"https://user:pa ss@host/", {}},
      {"https://u@v@host/", {}},
      {"https://:@host/", {}},
      {"https://u:p:q@host/", {}},
      // Paths: dot segments, blanks, unicode, "%", backslashes.
      {"https://a/b/../c", {}},
      {"https://a/b/./c", {}},
      {"https://a/b/%2e%2E/c", {}},
      {"https://a/b/.%2e", {}},
      {"https://a/b/%2E", {}},
      {"https://a/./", {}},
      {"https://a/..", {}},
      {"https://a/../../x", {}},
      {"https://a/b c", {}},
      {"https://a/ü/€/😀", {}},
      {"https://a/%", {}},
      {"https://a/%zz", {}},
      {"https://a/a%2Fb", {}},
      {"https://a\\b\\c", {}},
      {"https://a/b\\c", {}},
      {"https://a/{}`^|", {}},
      {"https://a/\"<>'", {}},
      {"https://a/\x01\x1f\x7f", {}},
      {"https://a/\xff\xfe", {}},
      {"https://a/\xed\xa0\x80", {}},
      {"https://a/\tb\nc\r", {}},
      {"  https://a/  ", {}},
      {"\x01https://a/\x1f", {}},
      // Query and fragment encode sets.
      {"https://a/?q=a b'c\"<>`", {}},
      {"https://a/?", {}},
      {"https://a/#", {}},
      {"https://a/?#", {}},
      {"https://a/?a#b#c", {}},
      {"https://a/#f g`\"<>'", {}},
      {"https://a/?ü#ü", {}},
      // File URLs.
      {"file:///C:/x", {}},
      {"file://localhost/etc/passwd", {}},
      {"file://LOCALHOST/x", {}},
      {"file://host/x", {}},
      {"file:///a/b/../../..", {}},
      {"file:c:\\x", {}},
      {"file:/x", {}},
      {"file:x", {}},
      {"file://C|/x", {}},
      {"file:///C|/x/..", {}},
      {"file:///C:/..", {}},
      {"file://h:1/", {}},
      {"file://[::1]/x", {}},
      {"file:///a%20b/c%2Fd", {}},
      {"file:", {}},
      {"file://", {}},
      // Non-special schemes: package and S3 URIs and other opaque forms.
      {"zelto+s3://b#package=a/c", {}},
      {"zelto+s3://B#package=a/c", {}},
      {"zelto+s3://b#package=a/c@latest&path=dir/x y.csv&catalog=Ex.com", {}},
      {"zelto+s3://b#package=a%2Fc&path=a+b%25c", {}},
      {"zelto+s3://b#package=a/c\"<>`ü", {}},
      {"zelto+s3:#package=a/c", {}},
      {"zelto+s3:///#package=a/c", {}},
      {"zelto+s3://b/p?q#package=a/c", {}},
      {"ZELTO+S3://b#package=a/c", {}},
      {"zelto+s3://bü#package=a/c", {}},
      {"zelto+s3://b c#x", {}},
      {"zelto+s3://b%20c#x", {}},
      {"zelto+s3://b:x#x", {}},
      {"zelto+s3://b:12#x", {}},
      {"zelto+s3://u:p@b#x", {}},
      {"zelto+s3://[::1]#x", {}},
      {"zelto+s3://[x]#x", {}},
      {"zelto+s3://b^#x", {}},
      {"zelto+s3://b|#x", {}},
      {"zelto+s3://a%b#x", {}},
      {"zelto+s3://0x7f.1#x", {}},
      {"s3://b/dir/file.csv", {}},
      {"S3://b/k", {}},
      {"s3:///k", {}},
      {"s3://b", {}},
      {"s3://b/", {}},
      {"s3://b/a%20b.csv", {}},
      {"s3://b/a+b", {}},
      {"s3://b/a\\c", {}},
      {"s3://b/a/../c", {}},
      {"s3://b/a/%2e%2e/c", {}},
      {"s3://b//x", {}},
      {"s3://b/k?versionId=a b", {}},
      {"s3://b/k?q='x'", {}},
      {"s3://b/k#x y", {}},
      {"s3://b:99/k", {}},
      {"s3://[::1]/k", {}},
      {"s3:k", {}},
      {"s3:/k", {}},
      {"s3://b/ ü", {}},
      {"mailto:a@b", {}},
      {"a: b c ?x", {}},
      {"sc://ñ", {}},
      {"sc://%/", {}},
      {"sc:/.//p", {}},
      {"sc:/..//p", {}},
      {"sc:\\a", {}},
      {"web+demo:/x/../y", {}},
      // No scheme, bad schemes.
      {"//a/b", {}},
      {"/x", {}},
      {"", {}},
      {"1http://a/", {}},
      {"h@://a", {}},
      {":x", {}},
      {"a.b-c+d:x", {}},
      // Relative references against a base.
      {"b/c", "https://a/x/y"},
      {"../z", "https://a/x/y/"},
      {"?q", "https://a/p?x#f"},
      {"#g", "https://a/p?x#f"},
      {"", "https://a/p?x#f"},
      {"#f", "mailto:x"},
      {"y", "mailto:x"},
      {"//h/p", "https://a/"},
      {"\\\\h\\p", "https://a/"},
      {"/p", "s3://b/k"},
      {"q", "s3://b/k/l"},
      {"x", "file:///C:/a/b"},
      {"/x", "file:///C:/a/b"},
      {"C|/y", "file:///C:/a/b"},
      {"..", "file:///C:/"},
      {"//h/p", "file:///x"},
      {"https:q", "https://a/b/c"},
      {"http:q", "https://a/b/c"},
  };
  return cases;
}

// Host texts for Host::parse; each is compared with the host of "https://" + text + "/" in Node.
const std::vector<std::string>& host_cases() {
  // Holds texts Node accepts and texts it refuses, including labels with non-ASCII letters beside
  // ASCII or digit labels. Built once, so repeated calls in the host test index the same order.
  static const std::vector<std::string> cases = {
      "EXAMPLE.com", "example.COM.", "bücher.de", "faß.de", "ＥＸＡＭＰＬＥ.com", "xn--nxasmq6b.com", "xn--a.com",
      "a\u200Db.com", "a b", "a%20b", "a%25b", "%41.com", "a^b", "a|b", "a<b", "a%2Eb", "a%7Cb", "a_b",
      "127.1", "0x7f.1", "0177.0.0.1", "1.2.3.256", "1.2.3.4.5", "4294967295", "4294967296", "a.0x1", "1..2",
      "[::1]", "[::ffff:1.2.3.4]", "[1:0:0:2:0:0:0:3]", "[::1", "[1:::2]", "[::1.2.3]", "\u00AD", "\u05D0a",
      "a.\u05D0", "a1.\u05D0", "\u05D0.1",
  };
  return cases;
}

// Runs our parser on one case and reduces the result to an Outcome that can be compared with
// Node's. Any failure, whether of the base or of the input, returns a default Outcome, so the
// comparison tells only success from failure and does not say which part failed.
Outcome ours(const Case& c) {
  // The initial error only gives url a value; both branches below assign it before it is read.
  std::expected<Url, UrlParseError> url = std::unexpected(UrlParseError::RelativeUrlWithoutBase);
  if (c.base) {
    auto base = Url::parse_raw(*c.base);
    if (!base) return {};
    // The input is resolved against the parsed base through a pointer; without a base, the
    // one-argument overload is used.
    url = Url::parse_raw(c.input, &*base);
  } else {
    url = Url::parse_raw(c.input);
  }
  if (!url) return {};
  return zelto::testing::url_outcome(*url);
}

// Returns one outcome per case, index-aligned with the input; callers check this by comparing
// sizes before indexing.
std::vector<Outcome> node_outcomes(const std::vector<Case>& cases) { return zelto::testing::node_url_outcomes(cases); }

// Skipped when node cannot be found. The two counts check the table itself: more than half of
// Node's outcomes must parse and at least one must fail. A Node run that refused or accepted
// everything is therefore caught before the per-case comparison.
TEST(UrlAgainstNode, EveryInputGivesTheSameUrlOrFailure) {
  if (!find_node()) GTEST_SKIP() << "node is not on PATH";
  const auto& cases = url_cases();
  const auto theirs = node_outcomes(cases);
  ASSERT_EQ(theirs.size(), cases.size());
  std::size_t parsed = 0;
  for (const auto& o : theirs) parsed += o.ok;
  EXPECT_GT(parsed, cases.size() / 2);  // the table holds mostly URLs, and some failures
  EXPECT_LT(parsed, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The input is printed as JSON without ASCII escaping and with invalid UTF-8 replaced, so raw
    // bytes like \xff or control characters stay readable in a failure message. The base is added
    // only when present.
    EXPECT_EQ(ours(cases[i]), theirs[i]) << "input " << nlohmann::json(cases[i].input).dump(-1, ' ', false,
                                                                                          nlohmann::json::error_handler_t::replace)
                                         << (cases[i].base ? " base " + *cases[i].base : std::string());
  }
}

TEST(HostAgainstNode, HostParseAgreesWithTheHostOfAnHttpsUrl) {
  if (!find_node()) GTEST_SKIP() << "node is not on PATH";
  std::vector<Case> cases;
  for (const auto& h : host_cases()) cases.push_back({"https://" + h + "/", std::nullopt});
  const auto theirs = node_outcomes(cases);
  ASSERT_EQ(theirs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // host_cases() returns the same static vector, so index i here names the text that was wrapped
    // into cases[i].
    const auto host = zelto::uri::host_from_text(host_cases()[i]);
    EXPECT_EQ(host.has_value(), theirs[i].ok) << host_cases()[i];
    if (host && theirs[i].ok) {
      EXPECT_EQ(host->to_string(), theirs[i].host) << host_cases()[i];
    }
  }
}

}  // namespace
}  // namespace zelto::uri
