#include "manifest/table.hpp"

#include <algorithm>
#include <iterator>
#include <memory>

#include "core/memory.hpp"

namespace zelto::manifest {

RowStream RowStream::from_batches(std::vector<RowBatch> batches) {
  auto state = std::make_shared<std::vector<RowBatch>>(std::move(batches));
  auto index = std::make_shared<std::size_t>(0);
  return RowStream([state, index]() -> std::optional<RowBatch> {
    if (*index >= state->size()) return std::nullopt;
    return std::move((*state)[(*index)++]);
  });
}

RowStream RowStream::from_rows(std::vector<Row> rows) {
  // The rows are moved out a batch at a time as they are asked for, so that a large manifest's
  // rows are never held twice; a stream of no rows still gives one (empty) batch.
  constexpr std::size_t kBatchRows = 16'384;
  struct State {
    std::vector<Row> rows;
    std::size_t next = 0;
    bool started = false;
  };
  auto state = std::make_shared<State>(State{std::move(rows)});
  return RowStream([state]() -> std::optional<RowBatch> {
    auto& [rows, next, started] = *state;
    if (started && next >= rows.size()) {
      std::vector<Row>().swap(rows);  // every row is gone: the array is no longer needed
      return std::nullopt;
    }
    started = true;
    const std::size_t end = std::min(rows.size(), next + kBatchRows);
    RowBatch batch;
    batch.reserve(end - next);
    for (; next < end; ++next) batch.emplace_back(std::move(rows[next]));
    return batch;
  });
}

namespace {

bool row_before(const Row& a, const Row& b) { return LogicalPath::compare(a.name, b.name) < 0; }

}  // namespace

TableRecords::TableRecords(std::vector<Row> rows) : rows_(std::move(rows)) {
  // Manifest files and flows hand rows over in path order: one pass checks it.
  bool ordered = true;
  for (std::size_t i = 1; i < rows_.size() && ordered; ++i) ordered = row_before(rows_[i - 1], rows_[i]);
  if (ordered) return;
  // Otherwise sort once. Stable, so that of the rows under one key the last given comes last,
  // and that one is kept, spelling of its name included.
  std::stable_sort(rows_.begin(), rows_.end(), row_before);
  auto kept = rows_.begin();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    auto next = std::next(it);
    if (next != rows_.end() && !row_before(*it, *next)) continue;  // a later row has this key
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  rows_.erase(kept, rows_.end());
}

std::vector<Row>::iterator TableRecords::lower_bound(const LogicalPath& path) {
  return std::lower_bound(rows_.begin(), rows_.end(), path,
                          [](const Row& r, const LogicalPath& p) { return LogicalPath::compare(r.name, p) < 0; });
}

std::vector<Row>::const_iterator TableRecords::lower_bound(const LogicalPath& path) const {
  return std::lower_bound(rows_.begin(), rows_.end(), path,
                          [](const Row& r, const LogicalPath& p) { return LogicalPath::compare(r.name, p) < 0; });
}

TableRecords::const_iterator TableRecords::find(const LogicalPath& path) const {
  auto it = lower_bound(path);
  if (it == rows_.end() || !(it->name == path)) return end();
  return const_iterator(it);
}

void TableRecords::insert(Row row) {
  // Rows mostly arrive in path order: each then takes one comparison with the last row.
  if (rows_.empty() || LogicalPath::compare(rows_.back().name, row.name) < 0) {
    rows_.push_back(std::move(row));
    return;
  }
  auto it = lower_bound(row.name);
  if (it != rows_.end() && it->name == row.name) {
    // The new row, with its own spelling of the key, replaces the one held.
    *it = std::move(row);
    return;
  }
  rows_.insert(it, std::move(row));
}

bool TableRecords::erase(const LogicalPath& path) {
  auto it = lower_bound(path);
  if (it == rows_.end() || !(it->name == path)) return false;
  rows_.erase(it);
  return true;
}

Table::Table(Header header, std::vector<Row> rows) : header_(std::move(header)), records_(std::move(rows)) {}

RowStream Table::records() const {
  RowBatch batch;
  batch.reserve(records_.size());
  advise_huge_pages(batch);
  for (const Row& row : records_.row_vector()) batch.emplace_back(row);
  std::vector<RowBatch> batches;
  batches.push_back(std::move(batch));
  return RowStream::from_batches(std::move(batches));
}

std::optional<Row> Table::get_record(const LogicalPath& path) const {
  auto it = records_.find(path);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

bool Table::contains_record(const LogicalPath& path) const { return records_.contains(path); }

void Table::insert_record(Row row) { records_.insert(std::move(row)); }

bool Table::remove_record(const LogicalPath& path) { return records_.erase(path); }

bool operator==(const Table& a, const Table& b) {
  if (!(a.header_ == b.header_) || a.records_.size() != b.records_.size()) return false;
  const auto& ra = a.records_.row_vector();
  const auto& rb = b.records_.row_vector();
  for (std::size_t i = 0; i < ra.size(); ++i) {
    if (!(ra[i] == rb[i])) return false;
  }
  return true;
}

std::string Table::debug() const {
  std::string out = "Table { header: " + header_.debug() + ", records: {";
  bool first = true;
  for (const auto& [key, row] : records_) {
    if (!first) out += ", ";
    first = false;
    out += key.debug() + ": " + row.debug();
  }
  return out + "} }";
}

}  // namespace zelto::manifest
