#pragma once
// A manifest in memory: a header and rows keyed by logical path, in path order.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
  // A stream of one batch holding these rows.
  static RowStream from_rows(std::vector<Row> rows);

  std::optional<RowBatch> next() { return next_ ? next_() : std::nullopt; }

 private:
  Next next_;
};

class Table {
 public:
  // Keyed by path identity, iterated in path order.
  using Records = std::map<LogicalPath, Row, std::less<>>;

  Table() = default;
  explicit Table(Header header) : header_(std::move(header)) {}
  // The key of each row is its name; of two rows with the same key the later one is kept.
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

  // Inserts a row under its name; a row already held under the same key is replaced.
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
