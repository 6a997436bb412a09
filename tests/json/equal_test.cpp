// Equality of JSON values: member order does not count, number kinds do.
#include <gtest/gtest.h>

#include "json/equal.hpp"
#include "json/reader.hpp"

namespace zelto::json {
namespace {

// Two JSON texts and whether they must compare equal.
struct EqualCase {
  const char* a;
  const char* b;
  bool equal;
};

class Equality : public ::testing::TestWithParam<EqualCase> {};

// Each pair is checked in both argument orders, so equality must be symmetric.
TEST_P(Equality, OfParsedValues) {
  auto a = parse_value(GetParam().a);
  auto b = parse_value(GetParam().b);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(equal(*a, *b), GetParam().equal);
  EXPECT_EQ(equal(*b, *a), GetParam().equal);
}

// "1e2" and "100.0" both parse as floats, so they are equal, while "100" is an integer and differs
// from "1e2". 0.0 and -0.0 compare equal. Array order counts, but member order does not, at any
// depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, Equality,
    ::testing::Values(EqualCase{"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
                      EqualCase{"{\"n\":1}", "{\"n\":1.0}", false}, EqualCase{"1", "1", true},
                      EqualCase{"1.0", "1.0", true}, EqualCase{"1e2", "100.0", true}, EqualCase{"100", "1e2", false},
                      EqualCase{"0.0", "-0.0", true}, EqualCase{"-1", "-1", true}, EqualCase{"-1", "1", false},
                      EqualCase{"[1,2]", "[2,1]", false}, EqualCase{"[1,[2,{\"x\":null}]]", "[1,[2,{\"x\":null}]]", true},
                      EqualCase{"{\"a\":{\"x\":1,\"y\":[{\"p\":1,\"q\":2}]}}", "{\"a\":{\"y\":[{\"q\":2,\"p\":1}],\"x\":1}}", true},
                      EqualCase{"{\"a\":1}", "{\"a\":1,\"b\":null}", false}, EqualCase{"{\"a\":null}", "{\"b\":null}", false},
                      EqualCase{"null", "{}", false}, EqualCase{"[]", "{}", false}, EqualCase{"\"a\"", "\"a\"", true},
                      EqualCase{"\"a\"", "\"A\"", false}, EqualCase{"true", "1", false}, EqualCase{"\"1\"", "1", false}));

// Integers of the same value are equal whether signed or unsigned. -1 and 18446744073709551615
// share a 64-bit pattern but are not equal. An integer 1 never equals the float 1.0.
TEST(Equality, SignedAndUnsignedIntegersOfOneValueAreEqual) {
  EXPECT_TRUE(equal(Value(std::int64_t{5}), Value(std::uint64_t{5})));
  EXPECT_FALSE(equal(Value(std::int64_t{-1}), Value(std::uint64_t{18446744073709551615ULL})));
  EXPECT_FALSE(equal(Value(std::int64_t{1}), Value(1.0)));
}

}  // namespace
}  // namespace zelto::json
