#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "json/compact.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace zelto::json {
namespace {

// Texts kept as they are must be exactly what the writer makes of what the reader makes of them;
// every other text must be refused, or rows read and written again would change by a byte.
TEST(CompactForm, KeepsOnlyTheWritersOwnBytes) {
  const std::vector<std::string> kept{
      "null", "true", "false", "0", "7", "-7", "18446744073709551615", "-9223372036854775808",
      "0.0", "-0.0", "1.5", "100.0", "1e21", "1.5e-7", "5e-324", "0.001234",
      R"("")", R"("plain")", R"("q\"b\\s\b\t\n\f\r")", R"("\u0000\u001f\u000b")", "\"/ \x7f \xc3\xa9 \xe2\x9c\x93\"",
      "[]", "{}", R"([1,[2,[3]],{"a":{}}])", R"({"z":1,"a":[true,null],"m":{"z":0,"a":0}})",
      R"({"a":{"k":1},"b":{"k":2}})", R"({"longer name than eight":"longer value than eight bytes"})",
  };
  for (const auto& text : kept) {
    EXPECT_TRUE(is_compact_form(text)) << text;
    auto v = parse_value(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(to_compact(*v).value(), text);
  }
  const std::vector<std::string> refused{
      "", " 1", "1 ", "nul", "[1,]", "{\"a\":1,}", "[1 ,2]", "{\"a\" :1}", "01", "-0", "+1", "1.", ".5", "1E2",
      "1e+2", "1e2", "1.50", "1e400", "18446744073709551616", "-9223372036854775809", "0.1e1",
      R"("\/")", R"("\u0041")", R"("\u001F")", R"("\u0009")", R"("\u00e9")", "\"tab\there\"", "\"\xff\"",
      "\"\xc3\"", "\"unterminated", R"({"a":1,"a":2})", R"({"a":{"b":1,"b":1}})", "{1:2}", "[1]]", "truex",
      std::string(65, '[') + std::string(65, ']'),
  };
  for (const auto& text : refused) EXPECT_FALSE(is_compact_form(text)) << text;
  // Names repeated in different objects are no duplicates.
  EXPECT_TRUE(is_compact_form(R"([{"a":1},{"a":1}])"));
  EXPECT_TRUE(is_compact_form(std::string(64, '[') + std::string(64, ']')));
}

TEST(CompactForm, PrefixStopsWhereTheValueEnds) {
  EXPECT_EQ(compact_prefix(R"({"a":1},"next")"), 7u);
  EXPECT_EQ(compact_prefix("12}"), 2u);
  EXPECT_EQ(compact_prefix("null,"), 4u);
  // A number is never cut short of the rest of it.
  EXPECT_FALSE(compact_prefix("1.0E5}"));
  EXPECT_FALSE(compact_prefix("1.0e+5}"));
  EXPECT_FALSE(compact_prefix(" 1"));
}

TEST(CompactValue, TextIsHandedOnAndParsedOnDemand) {
  auto v = CompactValue::from_compact(R"({"b":1,"a":[2.5,"x"]})");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->text().has_value());
  EXPECT_TRUE(v->is_object());
  EXPECT_FALSE(v->is_null());
  EXPECT_TRUE(v->has_member("a"));
  EXPECT_TRUE(v->has_member("b"));
  EXPECT_FALSE(v->has_member("x"));
  EXPECT_EQ(v->value()["a"][0].get<double>(), 2.5);
  EXPECT_EQ(v->to_compact().value(), R"({"b":1,"a":[2.5,"x"]})");

  CompactValue copy = *v;
  EXPECT_TRUE(equal(copy, *v));
  // A change drops the text; the value is written again from then on.
  copy.edit()["c"] = nullptr;
  EXPECT_FALSE(copy.text().has_value());
  EXPECT_EQ(copy.to_compact().value(), R"({"b":1,"a":[2.5,"x"],"c":null})");
  EXPECT_FALSE(equal(copy, *v));
  EXPECT_EQ(v->to_compact().value(), R"({"b":1,"a":[2.5,"x"]})");

  // Member order does not count, kinds of numbers do.
  EXPECT_TRUE(equal(*CompactValue::from_compact(R"({"a":1,"b":2})"), *CompactValue::from_compact(R"({"b":2,"a":1})")));
  EXPECT_FALSE(equal(*CompactValue::from_compact("1"), *CompactValue::from_compact("1.0")));
  EXPECT_FALSE(CompactValue::from_compact("[1, 2]").has_value());
}

TEST(CompactValue, MadeValuesAndNull) {
  CompactValue null;
  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(null.to_compact().value(), "null");
  CompactValue bad(Value(std::string("\xff")));
  EXPECT_FALSE(bad.to_compact().has_value());
  std::string out = "x";
  EXPECT_FALSE(bad.append_compact(out).has_value());
  EXPECT_EQ(out, "x");
  CompactValue made(Value{{"k", 1}});
  EXPECT_TRUE(made.has_member("k"));
  EXPECT_FALSE(made.members().has_value());
  CompactValue moved = std::move(made);
  EXPECT_EQ(moved.to_compact().value(), R"({"k":1})");
  EXPECT_EQ(std::move(moved).take(), Value({{"k", 1}}));
}

TEST(CompactValue, MembersAndObjectsMadeOfThem) {
  auto v = *CompactValue::from_compact(R"({"a":{"x":[1,"}"]},"b\"c":"v,w","d":-1.5})");
  auto members = v.members();
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, R"("a")");
  EXPECT_EQ((*members)[0].value, R"({"x":[1,"}"]})");
  EXPECT_EQ((*members)[1].name, R"("b\"c")");
  EXPECT_EQ((*members)[1].value, R"("v,w")");
  EXPECT_EQ((*members)[2].value, "-1.5");
  EXPECT_TRUE(v.has_member("b\\\"c"));
  std::vector<CompactMember> picked{(*members)[2], (*members)[0]};
  auto made = CompactValue::object_of(picked);
  EXPECT_EQ(*made.text(), R"({"d":-1.5,"a":{"x":[1,"}"]}})");
  EXPECT_TRUE(is_compact_form(*made.text()));
  EXPECT_EQ(*CompactValue::object_of({}).text(), "{}");
  EXPECT_TRUE(CompactValue::from_compact("{}")->members()->empty());
  EXPECT_FALSE(CompactValue::from_compact("[1]")->members().has_value());
}

TEST(CompactValue, ReadKeepsTheReadersFailures) {
  EXPECT_TRUE(CompactValue::read(R"({"a":1})")->text().has_value());
  auto spaced = CompactValue::read(R"({ "a" : 1 })");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_FALSE(spaced->text().has_value());
  EXPECT_EQ(spaced->to_compact().value(), R"({"a":1})");
  auto bad = CompactValue::read(R"({"a":1)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), parse_value(R"({"a":1)").error().to_string());
}

// Inside a record the reader takes the text where it stands, and a value in another form is read
// (and refused) by the reader itself, at the same place.
struct Holder {
  CompactValue meta;
  std::uint64_t n = 0;
};
struct PlainHolder {
  Value meta;
  std::uint64_t n = 0;
};

TEST(CompactValue, ReaderInsideARecord) {
  static const auto record = Record<Holder>("Holder")
                                 .required("meta", &Holder::meta, compact_value())
                                 .required("n", &Holder::n, u64());
  auto kept = record.from_slice(R"({"meta":{"k":[1,2]},"n":3})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept->meta.text(), R"({"k":[1,2]})");
  EXPECT_EQ(kept->n, 3u);
  auto spaced = record.from_slice(R"({"meta": {"k": 1.0E0},"n":3})");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->meta.to_compact().value(), R"({"k":1.0})");
  static const auto plain = Record<PlainHolder>("Holder")
                                .required("meta", &PlainHolder::meta, value())
                                .required("n", &PlainHolder::n, u64());
  for (const std::string text : {R"({"meta":{"k":1}x,"n":3})", R"({"meta":"\ud800","n":3})", R"({"meta":1.0E,"n":3})",
                                 R"({"meta":[1,2],"n":-1})", R"({"meta":{"a":1,"a":2},"n":3)"}) {
    auto ours = record.from_slice(text);
    auto theirs = plain.from_slice(text);
    ASSERT_FALSE(ours.has_value()) << text;
    ASSERT_FALSE(theirs.has_value()) << text;
    EXPECT_EQ(ours.error().message(), theirs.error().message()) << text;
  }
}

// Values kept in shared blocks hold their own text for as long as they live, whatever becomes of
// the store, of the other values in their block, and of the value they were a part of.
TEST(CompactTexts, ValuesOutliveTheirStoreAndEachOther) {
  std::vector<CompactValue> kept;
  std::vector<std::string> texts;
  std::optional<CompactValue> user;
  {
    CompactTexts store;
    // Enough values, and one larger than a block's share, to fill several blocks.
    for (int i = 0; i < 3000; ++i) {
      std::string text = R"({"n":)" + std::to_string(i) + R"(,"s":")" + std::string(static_cast<std::size_t>(i % 40), 'x') + R"("})";
      if (i == 1500) text = "[\"" + std::string(20000, 'y') + "\"]";
      texts.push_back(text);
      kept.push_back(*store.read(text));
    }
    const auto spaced = store.read(R"({ "a" : 1.50 })");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_FALSE(spaced->text().has_value());
    EXPECT_EQ(spaced->value()["a"], 1.5);
    EXPECT_FALSE(store.read("{").has_value());

    const CompactValue whole = store.keep(R"({"k":[1,2],"user_meta":{"u":"é"}})");
    const auto members = *whole.members();
    user = whole.part(members[1].value);
    kept.push_back(store.object_of(std::span(members).first(1)));
    texts.push_back(R"({"k":[1,2]})");
  }
  // Every other value dropped: the rest still read right.
  std::vector<CompactValue> copies;
  for (std::size_t i = 0; i < kept.size(); i += 2) copies.push_back(kept[i]);
  const std::size_t count = kept.size();
  kept.clear();
  for (std::size_t i = 0, k = 0; i < count; i += 2, ++k) {
    ASSERT_TRUE(copies[k].text().has_value()) << i;
    EXPECT_EQ(*copies[k].text(), texts[i]) << i;
    EXPECT_EQ(copies[k].has_member("n"), texts[i].starts_with("{\"n\"")) << i;
    EXPECT_EQ(*copies[k].to_compact(), *to_compact(copies[k].value())) << i;
  }
  ASSERT_TRUE(user && user->text());
  EXPECT_EQ(*user->text(), R"({"u":"é"})");
  EXPECT_EQ(user->value()["u"], "é");
  // Changing a value lets go of its text; the copy keeps its own.
  CompactValue edited = copies.back();
  edited.edit()["k"] = 3;
  EXPECT_FALSE(edited.text().has_value());
  EXPECT_EQ(*copies.back().text(), R"({"k":[1,2]})");
}

// A member found in the text: what stands before it, its value, and whether it closes the object;
// names inside values, and values that only hold the name as text, are not members.
TEST(CompactValue, FindMemberInTheText) {
  struct Case {
    const char* text;
    std::optional<std::string> before;
    std::string value;
    bool last;
  };
  const Case cases[] = {
      {R"({"k":1})", "{", "1", true},
      {R"({"k":[1,{"k":2}],"z":null})", "{", R"([1,{"k":2}])", false},
      {R"({"a":"k","b":{"k":1},"k":"x,}"})", R"({"a":"k","b":{"k":1})", R"("x,}")", true},
      {R"({"a":1,"k":2,"z":3})", R"({"a":1)", "2", false},
      {R"({"a":"k","b":{"k":1}})", std::nullopt, "", false},
      {R"({"kk":12})", std::nullopt, "", false},
      {"{}", std::nullopt, "", false},
      {R"(["k"])", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    const auto v = *CompactValue::from_compact(c.text);
    const auto at = v.find_member("k");
    EXPECT_EQ(v.has_member("k"), c.before.has_value()) << c.text;
    ASSERT_EQ(at.has_value(), c.before.has_value()) << c.text;
    if (!at) continue;
    EXPECT_EQ(at->before, *c.before) << c.text;
    EXPECT_EQ(at->value, c.value) << c.text;
    EXPECT_EQ(at->last, c.last) << c.text;
  }
  // A value held parsed has no text to point into.
  EXPECT_FALSE(CompactValue(*parse(R"({"k":1})")).find_member("k").has_value());
  EXPECT_TRUE(CompactValue(*parse(R"({"k":1})")).has_member("k"));
}

TEST(CompactValue, ParsedOnceUnderSeveralReaders) {
  const auto v = *CompactValue::from_compact(R"({"a":[1,2,3],"b":"text"})");
  std::vector<const Value*> seen(4, nullptr);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&, i] { seen[i] = &v.value(); });
  }
  for (auto& t : readers) t.join();
  for (const Value* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ((*seen[0])["b"], "text");
}

}  // namespace
}  // namespace zelto::json
