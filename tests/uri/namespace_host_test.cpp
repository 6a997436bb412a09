// Namespaces and catalog hosts: parsing, text and debug forms, order, and every refusal text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/host.hpp"
#include "core/namespace.hpp"
#include "uri/host_parser.hpp"

namespace zelto {
namespace {

// One row of the split table. text is the input and also the expected to_string output, so every
// row must round-trip byte for byte.
struct NamespaceCase {
  std::string text;
  std::string prefix;
  std::string name;
};

// Each row checks that parse splits at the first '/' only, so "a/b/c" keeps "b/c" as the name.
// Blanks, letter case and non-ASCII bytes stay untouched, and "/" gives an empty prefix and an
// empty name. The value must print back to exactly the input, and try_from_string must give a
// value equal to parse's.
TEST(Namespace, SplitsAtTheFirstSlashAndKeepsEverythingElse) {
  const std::vector<NamespaceCase> cases = {
      {"a/b", "a", "b"},   {"a/b/c", "a", "b/c"}, {"/", "", ""},        {"a/", "a", ""},
      {"/b", "", "b"},     {" a / b ", " a ", " b "}, {"A/B", "A", "B"}, {"ü/€", "ü", "€"},
      {"a@b/c%d", "a@b", "c%d"},
  };
  for (const auto& c : cases) {
    auto ns = Namespace::parse(c.text);
    ASSERT_TRUE(ns) << c.text;
    EXPECT_EQ(ns->prefix, c.prefix) << c.text;
    EXPECT_EQ(ns->name, c.name) << c.text;
    EXPECT_EQ(ns->to_string(), c.text);
    auto again = Namespace::try_from_string(c.text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *ns);
  }
}

// Texts with no '/' are refused, including the empty text; a backslash does not count as a
// separator. The error has kind Namespace and a fixed payload, and message() puts "Invalid
// namespace: " before that payload.
TEST(Namespace, TextWithoutSlashIsRefused) {
  for (const std::string text : {"", "ab", "a\\b"}) {
    auto ns = Namespace::parse(text);
    ASSERT_FALSE(ns) << text;
    EXPECT_EQ(ns.error().kind(), ErrorKind::Namespace);
    EXPECT_EQ(ns.error().payload_text(), "Failed to parse namespace");
    EXPECT_EQ(ns.error().message(), "Invalid namespace: Failed to parse namespace");
  }
}

// Comparison goes by the prefix field first and then by name, so it can disagree with comparing
// the joined texts. As prefixes "a" < "a-c", but as strings "a/b" > "a-c/d" because '/' sorts
// after '-'.
TEST(Namespace, OrderIsByPrefixThenNameNotByText) {
  const Namespace ab{"a", "b"}, acd{"a-c", "d"}, abc{"a", "b/c"};
  EXPECT_LT(ab, acd);  // the prefix "a" is shorter than "a-c"
  EXPECT_GT(std::string("a/b"), std::string("a-c/d"));
  // Same prefix, and the name "b" is a proper prefix of "b/c", so the shorter name sorts first.
  EXPECT_LT(ab, abc);
  EXPECT_LT((Namespace{"a", "z"}), (Namespace{"b", "a"}));
  EXPECT_LT((Namespace{"a", "\x7f"}), (Namespace{"a", "\xc3\xbc"}));  // bytes compare unsigned
  EXPECT_EQ(ab, (Namespace{"a", "b"}));
}

// debug puts each field in double quotes and escapes an inner quote as \" and a backslash as \\;
// the second case checks both escapes.
TEST(Namespace, DebugFormQuotesAndEscapes) {
  EXPECT_EQ((Namespace{"a", "b"}).debug(), "Namespace { prefix: \"a\", name: \"b\" }");
  EXPECT_EQ((Namespace{"a\"q", "b\\c"}).debug(), "Namespace { prefix: \"a\\\"q\", name: \"b\\\\c\" }");
}

// Shared by the accepting and the refusing tables; the refusal test reads only input and text.
struct HostCase {
  std::string input;
  std::string text;   // text form, or the carried failure text
  std::string debug;  // debug form; empty for a refusal
};

// Domains are lowercased, full-width letters are folded, non-ASCII labels take their xn-- form,
// percent escapes are decoded before the checks, and a trailing dot is kept. If the last label
// reads as a number, the whole host is IPv4. Each part may be decimal, 0x hex or leading-zero
// octal, and the last part fills all the remaining bytes: "127.1" gives 127 then 1 spread over
// three bytes, 127.0.0.1. "0x" alone counts as zero, while "0xg" is no number and stays a domain.
TEST(HostParse, TextAndDebugForms) {
  const std::vector<HostCase> cases = {
      {"example.com", "example.com", "Host { inner: Domain(\"example.com\") }"},
      {"EXAMPLE.Com", "example.com", "Host { inner: Domain(\"example.com\") }"},
      {"example.com.", "example.com.", "Host { inner: Domain(\"example.com.\") }"},
      {"bücher.de", "xn--bcher-kva.de", "Host { inner: Domain(\"xn--bcher-kva.de\") }"},
      {"faß.de", "xn--fa-hia.de", "Host { inner: Domain(\"xn--fa-hia.de\") }"},
      {"ＥＸＡＭＰＬＥ.com", "example.com", "Host { inner: Domain(\"example.com\") }"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de", "Host { inner: Domain(\"xn--bcher-kva.de\") }"},
      {"%41.com", "a.com", "Host { inner: Domain(\"a.com\") }"},
      {"a%2Eb", "a.b", "Host { inner: Domain(\"a.b\") }"},
      {"a_b-c", "a_b-c", "Host { inner: Domain(\"a_b-c\") }"},
      {"-a-.com", "-a-.com", "Host { inner: Domain(\"-a-.com\") }"},
      {"localhost", "localhost", "Host { inner: Domain(\"localhost\") }"},
      {"127.1", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"127.0.0.1", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"0x7f.1", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"0X7F.0.0.1", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"0177.0.0.1", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"2130706433", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"0x7f000001", "127.0.0.1", "Host { inner: Ipv4(127.0.0.1) }"},
      {"1.2.3.4.", "1.2.3.4", "Host { inner: Ipv4(1.2.3.4) }"},
      {"0x", "0.0.0.0", "Host { inner: Ipv4(0.0.0.0) }"},
      {"4294967295", "255.255.255.255", "Host { inner: Ipv4(255.255.255.255) }"},
      {"1.16777215", "1.255.255.255", "Host { inner: Ipv4(1.255.255.255) }"},
      {"0xg", "0xg", "Host { inner: Domain(\"0xg\") }"},
      {"[::1]", "[::1]", "Host { inner: Ipv6(::1) }"},
      {"[0:0:0:0:0:0:0:1]", "[::1]", "Host { inner: Ipv6(::1) }"},
      {"[::]", "[::]", "Host { inner: Ipv6(::) }"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]", "Host { inner: Ipv6(1:0:0:2::3) }"},
      {"[1:0:0:0:2:0:0:3]", "[1::2:0:0:3]", "Host { inner: Ipv6(1::2:0:0:3) }"},
      {"[1:0:2:0:3:0:4:0]", "[1:0:2:0:3:0:4:0]", "Host { inner: Ipv6(1:0:2:0:3:0:4:0) }"},
      {"[ABCD::EF]", "[abcd::ef]", "Host { inner: Ipv6(abcd::ef) }"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]", "Host { inner: Ipv6(::ffff:192.168.0.1) }"},
      {"[::127.0.0.1]", "[::7f00:1]", "Host { inner: Ipv6(::7f00:1) }"},
  };
  // IPv6 prints in lowercase and compresses only a run of two or more zero groups to "::":
  // "[1:0:0:2:0:0:0:3]" compresses the run of three, and "[1:0:2:0:3:0:4:0]" keeps its single
  // zeros.
  for (const auto& c : cases) {
    auto host = zelto::uri::host_from_text(c.input);
    ASSERT_TRUE(host) << c.input << ": " << host.error().message();
    EXPECT_EQ(host->to_string(), c.text) << c.input;
    // Text and debug forms can differ. The text is bracketed and prints an IPv4-mapped tail as hex
    // groups (c0a8:1), while debug has no brackets and keeps the dotted form 192.168.0.1.
    EXPECT_EQ(host->debug(), c.debug) << c.input;
    // The text form parses to the same host.
    auto again = zelto::uri::host_from_text(host->to_string());
    ASSERT_TRUE(again) << c.input;
    EXPECT_EQ(*again, *host) << c.input;
  }
}

// Every refusal has kind Host, a payload from a small fixed set of parser texts, and a message
// prefixed "Invalid host: ". A lone soft hyphen maps to nothing and so counts as empty. "%25"
// decodes to '%', which is then refused. Once the last label looks numeric, the host must be valid
// IPv4, so "a.0x1" and "a.09" fail instead of becoming domains. Values beyond 32 bits fail too,
// and so do zone ids like %25eth0 inside brackets.
TEST(HostParse, RefusalsCarryTheParserText) {
  const std::vector<HostCase> cases = {
      {"", "empty host", ""},
      {"\u00AD", "empty host", ""},
      {"a b", "invalid international domain name", ""},
      {"a%20b", "invalid international domain name", ""},
      {"a%25b", "invalid international domain name", ""},
      {"a<b", "invalid international domain name", ""},
      {"a^b", "invalid international domain name", ""},
      {"a|b", "invalid international domain name", ""},
      {"a:b", "invalid international domain name", ""},
      {"a/b", "invalid international domain name", ""},
      {"a@b", "invalid international domain name", ""},
      {"a%00b", "invalid international domain name", ""},
      {"a\x7f" "b", "invalid international domain name", ""},
      {"xn--a.com", "invalid international domain name", ""},
      {"a\u200Db.com", "invalid international domain name", ""},
      {"%FF.com", "invalid international domain name", ""},
      {"\u05D0a", "invalid international domain name", ""},
      {"1.2.3.256", "invalid IPv4 address", ""},
      {"256.1.1.1", "invalid IPv4 address", ""},
      {"1.2.3.4.5", "invalid IPv4 address", ""},
      {"1..2", "invalid IPv4 address", ""},
      {"a.0x1", "invalid IPv4 address", ""},
      {"a.09", "invalid IPv4 address", ""},
      {"08", "invalid IPv4 address", ""},
      {"4294967296", "invalid IPv4 address", ""},
      {"1.16777216", "invalid IPv4 address", ""},
      {"999999999999999999999", "invalid IPv4 address", ""},
      {"[::1", "invalid IPv6 address", ""},
      {"[", "invalid IPv6 address", ""},
      {"[]", "invalid IPv6 address", ""},
      {"[:1]", "invalid IPv6 address", ""},
      {"[1:::2]", "invalid IPv6 address", ""},
      {"[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address", ""},
      {"[1:2:3:4:5:6:7]", "invalid IPv6 address", ""},
      {"[::1.2.3]", "invalid IPv6 address", ""},
      {"[::01.2.3.4]", "invalid IPv6 address", ""},
      {"[::1.2.3.256]", "invalid IPv6 address", ""},
      {"[fe80::1%25eth0]", "invalid IPv6 address", ""},
      {"[example.com]", "invalid IPv6 address", ""},
  };
  for (const auto& c : cases) {
    auto host = zelto::uri::host_from_text(c.input);
    ASSERT_FALSE(host) << c.input << " gave " << host->to_string();
    EXPECT_EQ(host.error().kind(), ErrorKind::Host) << c.input;
    EXPECT_EQ(host.error().payload_text(), c.text) << c.input;
    EXPECT_EQ(host.error().message(), "Invalid host: " + c.text) << c.input;
  }
}

// Equality is on the parsed value, not the text, so letter case, short or hex IPv4 forms and the
// spelling of IPv6 zeros all compare equal. An IPv4 address and its IPv4-mapped IPv6 form stay
// unequal because they are different host kinds.
TEST(HostParse, TextsThatParseToTheSameHostNameTheSameHost) {
  EXPECT_EQ(*zelto::uri::host_from_text("Example.COM"), *zelto::uri::host_from_text("example.com"));
  EXPECT_EQ(*zelto::uri::host_from_text("127.1"), *zelto::uri::host_from_text("0x7f.0.0.1"));
  EXPECT_EQ(*zelto::uri::host_from_text("[0::1]"), *zelto::uri::host_from_text("[::1]"));
  EXPECT_NE(*zelto::uri::host_from_text("127.0.0.1"), *zelto::uri::host_from_text("[::ffff:127.0.0.1]"));
}

// debug_optional_host wraps the host's debug form in Some(...) and prints None for an empty
// optional.
TEST(HostParse, OptionalHostDebugForm) {
  EXPECT_EQ(debug_optional_host(std::nullopt), "None");
  EXPECT_EQ(debug_optional_host(*zelto::uri::host_from_text("h.com")), "Some(Host { inner: Domain(\"h.com\") })");
  EXPECT_EQ(debug_optional_host(*zelto::uri::host_from_text("[::1]")), "Some(Host { inner: Ipv6(::1) })");
}

// Only the last label counts, after dropping one trailing dot. That label must be all decimal
// digits or "0x"/"0X" followed by hex digits, even none. "a.." still ends in an empty label and is
// false; "1a" and "a.0x1g" mix in other letters.
TEST(HostParser, EndsInANumber) {
  using uri::ends_in_a_number;
  for (const char* yes : {"1", "a.1", "a.1.", "a.0x", "a.0X1f", "09", "a.b.0x7f"}) EXPECT_TRUE(ends_in_a_number(yes)) << yes;
  for (const char* no : {"a", "1.a", ".", "a.", "a..", "0xg", "1a", "a.0x1g"}) EXPECT_FALSE(ends_in_a_number(no)) << no;
}

// With true as the second argument, parse_host takes the opaque path. It keeps letter case and
// leaves '%' sequences as written, even invalid ones like "%zz". Each byte outside printable ASCII
// becomes uppercase %XX, so ü gives two escapes and DEL gives %7F. Empty input yields kind Empty,
// and every character in the bad list is refused with InvalidDomainCharacter.
TEST(HostParser, OpaqueHostsKeepCaseAndEncodeOutsidePrintableAscii) {
  auto h = uri::parse_host("MyBucket", true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, uri::Url::HostKind::Opaque);
  EXPECT_EQ(h->serialized, "MyBucket");
  EXPECT_EQ(uri::parse_host("bü\x7f", true)->serialized, "b%C3%BC%7F");
  EXPECT_EQ(uri::parse_host("a%zz", true)->serialized, "a%zz");
  EXPECT_EQ(uri::parse_host("", true)->kind, uri::Url::HostKind::Empty);
  for (const char* bad : {"a b", "a#b", "a/b", "a:b", "a<b", "a>b", "a?b", "a@b", "a[b", "a\\b", "a]b", "a^b", "a|b"}) {
    auto r = uri::parse_host(bad, true);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), uri::UrlParseError::InvalidDomainCharacter) << bad;
  }
}

}  // namespace
}  // namespace zelto
