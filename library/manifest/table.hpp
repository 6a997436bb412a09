#pragma once
// A manifest in memory: a header and rows keyed by logical path, in path order.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "manifest/path.hpp"
#include "manifest/row.hpp"

namespace zelto::manifest {

// A batch of rows as a row stream yields it: each item a row or the failure that replaced it.
using RowBatch = std::vector<Result<Row>>;

// A stream of row batches, read with next() until it ends. The manifest build procedure and the
// JSON Lines conversion read one; tables and flows make them.
class RowStream {
 public:
  // Gives the next batch, or none at the end.
  using Next = std::function<std::optional<RowBatch>()>;

  explicit RowStream(Next next) : next_(std::move(next)) {}
  // A stream that yields these batches in order.
  static RowStream from_batches(std::vector<RowBatch> batches);
  // A stream of these rows in order, moved out a batch at a time as they are asked for.
  static RowStream from_rows(std::vector<Row> rows);

  std::optional<RowBatch> next() { return next_ ? next_() : std::nullopt; }

 private:
  Next next_;
};

// The rows of a table: one row per path identity, in path order, held in one sorted vector (a
// manifest of a million rows is read, walked and dropped as one block, not a million tree nodes).
// Iterated and looked up like a map from path to row: each item is a pair of the row's name and
// the row.
class TableRecords {
 public:
  using key_type = LogicalPath;
  using mapped_type = Row;
  using value_type = std::pair<const LogicalPath&, const Row&>;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TableRecords::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What operator-> gives: the pair held by value, reached through a pointer.
    struct pointer {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    const_iterator() = default;
    reference operator*() const { return {it_->name, *it_}; }
    pointer operator->() const { return pointer{**this}; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++it_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++it_; return old; }
    const_iterator& operator--() { --it_; return *this; }
    const_iterator operator--(int) { auto old = *this; --it_; return old; }
    const_iterator& operator+=(difference_type n) { it_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.it_ <=> b.it_; }

   private:
    friend class TableRecords;
    explicit const_iterator(std::vector<Row>::const_iterator it) : it_(it) {}
    std::vector<Row>::const_iterator it_;
  };
  using iterator = const_iterator;

  TableRecords() = default;
  // Rows in any order; of two rows with the same key the later one is kept.
  explicit TableRecords(std::vector<Row> rows);

  const_iterator begin() const { return const_iterator(rows_.begin()); }
  const_iterator end() const { return const_iterator(rows_.end()); }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The item whose key equals the path (path identity), or end().
  const_iterator find(const LogicalPath& path) const;
  bool contains(const LogicalPath& path) const { return find(path) != end(); }
  std::size_t count(const LogicalPath& path) const { return contains(path) ? 1 : 0; }

  // The rows themselves, in path order.
  const std::vector<Row>& row_vector() const { return rows_; }

 private:
  friend class Table;
  // Where a row with this key is or would go.
  std::vector<Row>::iterator lower_bound(const LogicalPath& path);
  std::vector<Row>::const_iterator lower_bound(const LogicalPath& path) const;
  void insert(Row row);
  bool erase(const LogicalPath& path);

  std::vector<Row> rows_;
};

class Table {
 public:
  // Keyed by path identity, iterated in path order.
  using Records = TableRecords;

  Table() = default;
  explicit Table(Header header) : header_(std::move(header)) {}
  // The key of each row is its name; of two rows with the same key the later one is kept. Rows
  // that already stand in path order (as manifest files hold them) are taken as they are; any
  // others are sorted once.
  Table(Header header, std::vector<Row> rows);


  // A copy of the header.
  Header header() const { return header_; }
  const Header& header_ref() const { return header_; }

  // The row stream: exactly one batch, copies of every row in path order (an empty table yields
  // one empty batch), then the end.
  RowStream records() const;

  // A copy of the row whose key equals the path (path identity), or none.
  std::optional<Row> get_record(const LogicalPath& path) const;
  bool contains_record(const LogicalPath& path) const;

  // Inserts a row under its name; a row already held under the same key is replaced. A row that
  // comes after every held row is appended at once; any other moves the rows after it.
  void insert_record(Row row);
  // Removes the row under the path; true when there was one.
  bool remove_record(const LogicalPath& path);
  void set_header(Header header) { header_ = std::move(header); }

  const Records& rows() const { return records_; }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  friend bool operator==(const Table& a, const Table& b);
  std::string debug() const;

 private:
  Header header_;
  Records records_;
};

}  // namespace zelto::manifest
