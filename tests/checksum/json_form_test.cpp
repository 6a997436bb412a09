// JSON forms of ContentHash and Multihash: written text, and reading with the exact failure texts.
#include <gtest/gtest.h>

#include "checksum/json_form.hpp"
#include "json/write.hpp"

using namespace zelto;
using namespace zelto::checksum;

// Each hash is written twice, appended directly and through a JSON value made compact, and both
// must give the same text with "type" before "value". The text and the value must each read back
// to an equal hash, and the multihash path must append that text after what the string already
// held.
TEST(ContentHashJson, WritesTypeThenValue) {
  auto plain = ContentHash::sha256("abcd");
  auto chunked = ContentHash::sha256_chunked("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  for (const auto& [hash, text] :
       {std::pair{plain, R"({"type":"SHA256","value":"abcd"})"},
        std::pair{chunked, R"({"type":"sha2-256-chunked","value":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="})"}}) {
    std::string direct;
    append_content_hash_json(direct, hash);
    EXPECT_EQ(direct, text);
    auto compact = json::to_compact(content_hash_to_json(hash));
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact, text);
    auto back = content_hash_from_json(direct);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, hash);
    auto from_value = content_hash_from_value(content_hash_to_json(hash));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, hash);
    // Written straight from the multihash, the same text after what was there.
    auto multihash = content_hash_to_multihash(hash);
    ASSERT_TRUE(multihash);
    std::string straight = "x";
    ASSERT_TRUE(append_multihash_content_json(straight, *multihash));
    EXPECT_EQ(straight, std::string("x") + text);
  }
  // A code without a text form: the conversion's failure, and nothing appended.
  const auto other = *Multihash::wrap(0x12, std::vector<std::uint8_t>{1, 2});
  std::string out = "x";
  auto refused = append_multihash_content_json(out, other);
  ASSERT_FALSE(refused);
  // The refusal is the conversion's own error, and on failure the output string keeps its earlier
  // contents.
  EXPECT_EQ(refused.error().message(), multihash_to_content_hash(other).error().message());
  EXPECT_EQ(out, "x");
}

// Reading takes the fields in any order and ignores unknown fields, even nested ones holding
// "type" or "value" keys. It also accepts whitespace around tokens, an empty value, and a
// two-element array of type and value.
TEST(ContentHashJson, ReadsEveryAcceptedShape) {
  struct Case {
    std::string_view text;
    ContentHash expected;
  } cases[] = {
      {R"({"value":"ab","other":1,"type":"SHA256"})", ContentHash::sha256("ab")},
      {R"({"type":"sha2-256-chunked","x":{"type":1},"value":"AA=="})", ContentHash::sha256_chunked("AA==")},
      {R"( { "type" : "SHA256" , "value" : "" , "z" : [1, {"value": 2}] } )", ContentHash::sha256("")},
      {R"(["SHA256","ab"])", ContentHash::sha256("ab")},
      {R"(["sha2-256-chunked", "AA=="])", ContentHash::sha256_chunked("AA==")},
  };
  for (const auto& c : cases) {
    auto got = content_hash_from_json(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

// Columns point at the last character that was read: a missing field is reported at the closing
// brace, as in column 15 of the 15-character {"value":"abc"}. A duplicate is reported at the end
// of the repeated key, so in {"type":"SHA256","type":"SHA256"} the second "type" spans columns 18
// to 23. Type names are case-sensitive, so "sha256" is an unknown variant. In the three-element
// array, the trailing error falls at column 15, the quote opening "b".
TEST(ContentHashJson, ReadFailures) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"({"value":"abc"})", "missing field `type` at line 1 column 15"},
      {R"({"type":"SHA256"})", "missing field `value` at line 1 column 17"},
      {R"({"type":"SHA256","type":"SHA256"})", "duplicate field `type` at line 1 column 23"},
      {R"({"value":"a","value":"b","type":"SHA256"})", "duplicate field `value` at line 1 column 20"},
      {R"({"type":"SHA256","value":"a","value":"b"})", "duplicate field `value` at line 1 column 36"},
      {R"({"type":"SHA256","value":"a","type":"SHA256"})", "duplicate field `type` at line 1 column 35"},
      {R"({"type":"sha256","value":"x"})",
       "unknown variant `sha256`, expected `SHA256` or `sha2-256-chunked` at line 1 column 16"},
      {R"({"type":"SHA256","value":5})", "invalid type: integer `5`, expected a string at line 1 column 26"},
      {R"({"value":5,"type":"SHA256"})", "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"value":null,"type":"SHA256"})", "invalid type: null, expected a string at line 1 column 30"},
      {R"(["SHA256"])", "invalid length 1, expected adjacently tagged enum ContentHash at line 1 column 10"},
      {R"([])", "invalid length 0, expected adjacently tagged enum ContentHash at line 1 column 2"},
      {R"(["SHA256","a","b"])", "trailing characters at line 1 column 15"},
      {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum ContentHash at line 1 column 1"},
      {R"("SHA256")",
       "invalid type: string \"SHA256\", expected adjacently tagged enum ContentHash at line 1 column 8"},
  };
  // Every failure is of the Json kind, and its message is the reader's text prefixed with "JSON
  // error: ".
  for (const auto& c : cases) {
    auto got = content_hash_from_json(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind(), ErrorKind::Json);
    EXPECT_EQ(got.error().message(), "JSON error: " + std::string(c.message)) << c.text;
  }
}

// A multihash as JSON is a string of the hex byte form: written in lowercase, read in either case.
TEST(MultihashJson, HexStringForm) {
  auto mh = *Multihash::wrap(kSha256Code, Bytes{0xaa, 0xbb});
  EXPECT_EQ(multihash_to_json(mh), json::Value("1602aabb"));
  auto back = json::from_slice<Multihash>(R"("1602AABB")", multihash_hex_reader());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, mh);
  // The failure texts are those of the hex decoder with the position appended, and a non-string
  // value is refused before any hex is decoded.
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {R"("160")", "JSON error: Odd number of digits at line 1 column 5"},
      {R"("1602aa")", "JSON error: failed to fill whole buffer at line 1 column 8"},
      {R"("1601aabb")", "JSON error: Invalid multihash size 1. at line 1 column 10"},
      {R"(12)", "JSON error: invalid type: integer `12`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto got = json::from_slice<Multihash>(c.text, multihash_hex_reader());
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}
