// JSON forms of namespaces, hosts and manifest URIs: writing, reading, and the reader's texts.
#include "uri/host_parser.hpp"
#include "uri/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/write.hpp"

namespace zelto::uri {
namespace {

// A 64-character hex string, used to show that a full-length hash is written unchanged.
const std::string kTopHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Writes a value as compact JSON text, which the tests compare byte for byte.
std::string compact(const json::Value& v) { return *json::to_compact(v); }

// Hosts are written lowercased, and an IPv6 literal keeps its brackets.
TEST(NamespaceJson, WritesTheTextForm) {
  EXPECT_EQ(compact(to_json(Namespace{"a", "b/c"})), "\"a/b/c\"");
  EXPECT_EQ(compact(to_json(*zelto::uri::host_from_text("EXAMPLE.com"))), "\"example.com\"");
  EXPECT_EQ(compact(to_json(*zelto::uri::host_from_text("[::1]"))), "\"[::1]\"");
}

// The reader skips the white space around the string and splits at the first slash, so "a/b/c"
// gives prefix "a" and name "b/c".
TEST(NamespaceJson, ReadsAndRefuses) {
  auto ns = json::from_slice(" \"a/b/c\" ", namespace_reader());
  ASSERT_TRUE(ns);
  EXPECT_EQ(*ns, (Namespace{"a", "b/c"}));

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", "invalid type: integer `5`, expected a string prefix and a string name divided with / at line 1 column 1"},
      {"null", "invalid type: null, expected a string prefix and a string name divided with / at line 1 column 4"},
      {"\"ab\"", "Failed parse namespace Invalid namespace: Failed to parse namespace at line 1 column 4"},
      {"\n  \"\"", "Failed parse namespace Invalid namespace: Failed to parse namespace at line 2 column 4"},
  };
  for (const auto& [text, message] : cases) {
    auto r = json::from_slice(text, namespace_reader());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json) << text;
    EXPECT_EQ(r.error().message(), "JSON error: " + message) << text;
  }
  EXPECT_EQ(namespace_from_key("ab").error(), "Failed parse namespace Invalid namespace: Failed to parse namespace");
  // A trailing slash is accepted and gives an empty name, while a key with no slash is refused.
  EXPECT_EQ(*namespace_from_key("a/"), (Namespace{"a", ""}));
}

// Reading lowercases the host, so "Example.COM" equals the host parsed from "example.com".
TEST(HostJson, ReadsAndRefuses) {
  auto host = json::from_slice("\"Example.COM\"", host_reader());
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, *zelto::uri::host_from_text("example.com"));
  // The column points at the closing quote of the bad string; "a b" with its quotes is five
  // characters, so column 5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\"", "Invalid host: empty host at line 1 column 2"},
      {"\"a b\"", "Invalid host: invalid international domain name at line 1 column 5"},
      {"\"[::1\"", "Invalid host: invalid IPv6 address at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
  };
  for (const auto& [text, message] : cases) {
    auto r = json::from_slice(text, host_reader());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "JSON error: " + message) << text;
  }
}

// Written objects list catalog, bucket, namespace and hash in that order, with null for an absent
// catalog; the hash length is not checked, as "h" shows.
TEST(ManifestUriJson, WritesCatalogFirstAndNullWhenAbsent) {
  const ManifestUri with{*zelto::uri::host_from_text("H.com"), "b", Namespace{"a", "c"}, kTopHash};
  EXPECT_EQ(compact(to_json(with)),
            "{\"catalog\":\"h.com\",\"bucket\":\"b\",\"namespace\":\"a/c\",\"hash\":\"" + kTopHash + "\"}");
  const ManifestUri without{std::nullopt, "b", Namespace{"a", "c"}, "h"};
  EXPECT_EQ(compact(to_json(without)), "{\"catalog\":null,\"bucket\":\"b\",\"namespace\":\"a/c\",\"hash\":\"h\"}");
  EXPECT_EQ(compact(catalog_to_json(std::nullopt)), "null");
}

TEST(ManifestUriJson, ReadsObjectsAndArrays) {
  const std::vector<std::pair<std::string, ManifestUri>> cases = {
      {R"({"bucket":"b","namespace":"a/c","hash":"h"})", {std::nullopt, "b", Namespace{"a", "c"}, "h"}},
      {R"({"hash":"h","namespace":"a/c","catalog":null,"bucket":"b"})", {std::nullopt, "b", Namespace{"a", "c"}, "h"}},
      {R"({"catalog":"EXAMPLE.com","bucket":"B","namespace":"a/c/d","hash":"h","other":[1,{"x":2}]})",
       {*zelto::uri::host_from_text("example.com"), "B", Namespace{"a", "c/d"}, "h"}},
      {R"(["127.1","b","a/c","h"])", {*zelto::uri::host_from_text("127.0.0.1"), "b", Namespace{"a", "c"}, "h"}},
      {R"([null,"b","a/c","h"])", {std::nullopt, "b", Namespace{"a", "c"}, "h"}},
  };
  for (const auto& [text, expected] : cases) {
    auto uri = manifest_uri_from_json(text);
    // On failure the reader's message is printed before the test stops.
    ASSERT_TRUE(uri) << text << ": " << uri.error().message();
    EXPECT_EQ(*uri, expected) << text;
  }
  // Read without a catalog, written back with "catalog": null as the first member.
  auto uri = manifest_uri_from_json(R"({"bucket":"b","namespace":"a/c","hash":"h"})");
  // The catalog member missing from the input is written back as null at the front.
  EXPECT_EQ(compact(to_json(*uri)), R"({"catalog":null,"bucket":"b","namespace":"a/c","hash":"h"})");
}

// A missing field is reported at the closing brace, e.g. column 30 for the 30-character first
// text; a repeated key at the end of that key, column 22; a short array at its closing bracket,
// column 16.
TEST(ManifestUriJson, RefusalTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"namespace":"a/c","hash":"h"})", "missing field `bucket` at line 1 column 30"},
      {R"({"bucket":"b","hash":"h"})", "missing field `namespace` at line 1 column 25"},
      {R"({"bucket":"b","namespace":"a/c"})", "missing field `hash` at line 1 column 32"},
      {R"({})", "missing field `bucket` at line 1 column 2"},
      {R"({"bucket":"b","bucket":"c","namespace":"a/c","hash":"h"})", "duplicate field `bucket` at line 1 column 22"},
      {R"({"bucket":"b","namespace":"ac","hash":"h"})",
       "Failed parse namespace Invalid namespace: Failed to parse namespace at line 1 column 30"},
      {R"({"catalog":"","bucket":"b","namespace":"a/c","hash":"h"})", "Invalid host: empty host at line 1 column 13"},
      {R"({"bucket":1,"namespace":"a/c","hash":"h"})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"(1)", "invalid type: integer `1`, expected struct ManifestUri at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct ManifestUri at line 1 column 3"},
      {R"([null,"b","a/c"])", "invalid length 3, expected struct ManifestUri with 4 elements at line 1 column 16"},
      {R"([])", "invalid length 0, expected struct ManifestUri with 4 elements at line 1 column 2"},
  };
  // Every refusal must have kind Json and carry the "JSON error: " prefix before the reader's
  // text.
  for (const auto& [text, message] : cases) {
    auto r = manifest_uri_from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json) << text;
    EXPECT_EQ(r.error().message(), "JSON error: " + message) << text;
  }
}

}  // namespace
}  // namespace zelto::uri
