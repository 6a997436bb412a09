// Logical paths: identity and order as paths, not as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manifest/path.hpp"

namespace zelto::manifest {
namespace {

TEST(LogicalPath, SpellingsOfOneKeyAreEqual) {
  const std::vector<std::string> same = {"a/b", "a//b", "a/b/", "a\\b", "a/./b", "a\\\\b\\", "a/b/.", "a/\\b"};
  for (const auto& s : same) {
    EXPECT_EQ(LogicalPath(s), LogicalPath("a/b")) << s;
    EXPECT_EQ(std::hash<LogicalPath>{}(LogicalPath(s)), std::hash<LogicalPath>{}(LogicalPath("a/b"))) << s;
  }
}

TEST(LogicalPath, DifferentKeys) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"a/b", "a/b/c"},  // a prefix is another key
      {"./a", "a"},      // a leading "." counts
      {"a/..", "a"},     // ".." is an ordinary component here
      {"A", "a"},        // bytes, no case folding
      {"a b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_NE(LogicalPath(c.a), LogicalPath(c.b)) << c.a << " vs " << c.b;
}

TEST(LogicalPath, OrderIsByComponents) {
  std::vector<LogicalPath> paths = {"b", "a-c", "a/c", "z", "a", "A", "a/b/c", "a/b", "\xc3\xa9", "a.c", "a\\d"};
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> got;
  for (const auto& p : paths) got.push_back(p.text());
  // "a/c" before "a-c": component "a" comes before "a-c", though '-' sorts before '/' as text.
  const std::vector<std::string> want = {"A", "a", "a/b", "a/b/c", "a/c", "a\\d", "a-c", "a.c", "b", "z", "\xc3\xa9"};
  EXPECT_EQ(got, want);
}

// Every pair of a set of spellings, plain ones (compared as text with "/" lowest) and others
// (compared component by component), orders as their component lists do.
TEST(LogicalPath, OrderOfAnyTwoPathsIsTheOrderOfTheirComponents) {
  const std::vector<std::string> paths = {
      "a", "a/b", "a/b/c", "a-b", "a.b", "ab", "a/bc", "a/b/", "a//b", "a\\b", "./a", ".", "./a/b", "a/.", "a/./b",
      "a/.b", "a/..", "/a", "a\x01b", std::string("a\0b", 3), "\xc3\xa9/x", "data/part-10/file-12.csv",
      "data/part-10/file-123.csv", "data/part-1/file-9.csv", "data/part-10", ""};
  for (const auto& x : paths) {
    for (const auto& y : paths) {
      const auto cx = LogicalPath(x).components(), cy = LogicalPath(y).components();
      const int want = cx < cy ? -1 : (cy < cx ? 1 : 0);
      const int got = compare_paths(x, y);
      EXPECT_EQ((got > 0) - (got < 0), want) << "'" << x << "' vs '" << y << "'";
    }
  }
}

TEST(LogicalPath, ComponentsThatCount) {
  const auto comps = LogicalPath("./x//y\\./z/").components();
  const std::vector<std::string> want = {".", "x", "y", "z"};
  EXPECT_EQ(comps, want);
  EXPECT_TRUE(LogicalPath("").components().empty());
  EXPECT_TRUE(LogicalPath("//").components().empty());
  EXPECT_EQ(LogicalPath(""), LogicalPath("/"));
}

TEST(LogicalPath, TextIsKeptAsGiven) {
  EXPECT_EQ(LogicalPath("a\\b//c").text(), "a\\b//c");
}

TEST(LogicalPath, DisplayReplacesBytesThatAreNotUtf8) {
  const LogicalPath p(std::string("dir/f\xff\xfe.txt"));
  EXPECT_FALSE(p.is_valid_utf8());
  EXPECT_EQ(p.display(), "dir/f\xef\xbf\xbd\xef\xbf\xbd.txt");
  EXPECT_EQ(p.debug(), "\"dir/f\xef\xbf\xbd\xef\xbf\xbd.txt\"");
  EXPECT_TRUE(LogicalPath("d\xc3\xa9j\xc3\xa0").is_valid_utf8());
}

}  // namespace
}  // namespace zelto::manifest
