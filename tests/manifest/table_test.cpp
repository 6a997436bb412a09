// The table: rows in path order, one-batch row stream, lookups by path identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "checksum/multihash.hpp"
#include "json/reader.hpp"
#include "manifest/table.hpp"

namespace zelto::manifest {
namespace {

// Place and hash are fixed and size is a parameter, so tests can tell which of several rows
// sharing a path was kept.
Row row(std::string name, std::uint64_t size = 1) {
  Row r;
  r.name = std::move(name);
  r.place = "p";
  r.size = size;
  r.hash = *checksum::Multihash::wrap(checksum::kSha256Code, std::vector<std::uint8_t>(32, 7));
  r.info = json::Value::object();
  return r;
}

// Each batch item is a result; a failed item is reported as a test failure and left out of the
// names.
std::vector<std::string> names(const RowBatch& batch) {
  std::vector<std::string> out;
  for (const auto& item : batch) {
    EXPECT_TRUE(item.has_value());
    if (item) out.push_back(item->name.text());
  }
  return out;
}

TEST(Table, RecordsYieldOneBatchInPathOrder) {
  // "a/c" must come before "a-c", so path order is not the byte order of the text, where '-' sorts
  // before '/'.
  const Table t(Header{}, {row("b"), row("a/c"), row("a-c")});
  auto stream = t.records();
  auto batch = stream.next();
  ASSERT_TRUE(batch);
  EXPECT_EQ(names(*batch), (std::vector<std::string>{"a/c", "a-c", "b"}));
  EXPECT_FALSE(stream.next());
}

TEST(Table, EmptyTableYieldsOneEmptyBatch) {
  // An empty table yields one empty batch and then the end, not an immediate end.
  const Table t;
  auto stream = t.records();
  auto batch = stream.next();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->empty());
  EXPECT_FALSE(stream.next());
}

TEST(Table, RecordsAreCopies) {
  // Changing a row taken from the stream leaves the table's own row untouched.
  Table t(Header{}, {row("a")});
  auto batch = *t.records().next();
  (*batch[0]).size = 99;
  EXPECT_EQ(t.get_record("a")->size, 1u);
}

TEST(Table, LookupsUsePathIdentity) {
  // Lookups take any spelling of the path: a backslash, a doubled slash or a trailing slash all
  // find "a/c", and the found row keeps the spelling it was stored under; "a" and "a-c" are other
  // paths.
  Table t(Header{}, {row("a/c", 5), row("b")});
  auto found = t.get_record("a\\c");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name.text(), "a/c");
  EXPECT_EQ(found->size, 5u);
  EXPECT_TRUE(t.contains_record("a//c/"));
  EXPECT_TRUE(t.contains_record("b"));
  EXPECT_FALSE(t.contains_record("a"));
  EXPECT_FALSE(t.get_record("a-c"));
}

TEST(Table, OneRowPerKeyLaterWins) {
  // The two names share one path identity, so the table keeps one row, the later one, with its own
  // spelling; insert_record replaces the same way and remove_record accepts any spelling.
  Table t(Header{}, {row("a/b", 1), row("a//b", 2)});
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.get_record("a/b")->size, 2u);
  EXPECT_EQ(t.get_record("a/b")->name.text(), "a//b");
  t.insert_record(row("a\\b", 3));
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.get_record("a/b")->size, 3u);
  EXPECT_TRUE(t.remove_record("a/b/"));
  EXPECT_TRUE(t.empty());
}

// Whatever order rows come in, built at once or inserted and removed one by one, the table holds
// what an ordered map keyed by path identity would: one row per key, the last one given, in path
// order.
TEST(Table, AgreesWithAnOrderedMapWhateverTheOrder) {
  const std::vector<std::string> spellings{"a/b", "a//b", "a\\b", "a-b", "a", "a/b/c", "b", "./a", "a/./b/", "A",
                                           "a b", "\xc3\xa9", "z/y", "z//y/"};
  // A fixed seed makes every round repeatable.
  std::mt19937 random(15);
  for (int round = 0; round < 20; ++round) {
    std::vector<Row> given;
    // Forty draws from fourteen spellings force repeats, and the size i records which draw a kept
    // row came from.
    for (std::size_t i = 0; i < 40; ++i) given.push_back(row(spellings[random() % spellings.size()], i));
    std::map<LogicalPath, Row> expected;
    // insert_or_assign gives the model the same last-one-wins rule the table must follow.
    for (const Row& r : given) expected.insert_or_assign(r.name, r);

    const Table built(Header{}, given);
    Table inserted;
    for (const Row& r : given) inserted.insert_record(r);
    for (const Table* t : std::vector<const Table*>{&built, &inserted}) {
      ASSERT_EQ(t->size(), expected.size()) << round;
      auto it = t->rows().begin();
      for (const auto& [key, r] : expected) {
        EXPECT_EQ((*it).first.text(), r.name.text()) << round;  // the kept row's own spelling
        EXPECT_EQ(it->second.size, r.size) << round;
        ++it;
      }
      EXPECT_EQ(it, t->rows().end());
    }
    // Building at once and inserting one by one must give equal tables.
    EXPECT_TRUE(built == inserted);

    // Lookups by any spelling, and removals in any order, keep the rest in order.
    for (const std::string& s : spellings) {
      // rows().find takes a plain string and must find a row exactly when the model finds one
      // under the same spelling.
      const auto found = inserted.rows().find(s);
      const auto want = expected.find(s);
      ASSERT_EQ(found == inserted.rows().end(), want == expected.end()) << s;
      if (want != expected.end()) {
        EXPECT_EQ(found->second.size, want->second.size) << s;
      }
      if (random() % 2 == 0) {
        // remove_record reports true exactly when the model held the key.
        EXPECT_EQ(inserted.remove_record(s), expected.erase(s) > 0) << s;
      }
    }
    std::vector<std::uint64_t> left, want_left;
    for (const auto& [key, r] : inserted.rows()) left.push_back(r.size);
    for (const auto& [key, r] : expected) want_left.push_back(r.size);
    EXPECT_EQ(left, want_left) << round;
  }
}

TEST(Table, HeaderIsACopy) {
  Header h;
  h.info = *json::parse(R"({"message":"m","version":"v0"})");
  const Table t(h);
  Header copy = t.header();
  // header() hands out a copy, so changing it leaves the table's header message as it was.
  copy.info["message"] = "changed";
  EXPECT_EQ(*t.header().message(), "m");
}

TEST(RowStream, YieldsBatchesInOrderWithFailures) {
  // from_batches replays the batches in order; a failed item stays inside its batch rather than
  // ending the stream, and after the last batch next() gives nothing.
  std::vector<RowBatch> batches(2);
  batches[0].emplace_back(row("x"));
  batches[1].emplace_back(fail(Error::text(ErrorKind::Table, "boom")));
  auto s = RowStream::from_batches(std::move(batches));
  auto first = s.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(names(*first), std::vector<std::string>{"x"});
  auto second = s.next();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_FALSE((*second)[0].has_value());
  EXPECT_FALSE(s.next());
}

}  // namespace
}  // namespace zelto::manifest
