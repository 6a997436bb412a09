#include "manifest/table.hpp"

#include <iterator>
#include <memory>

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
  RowBatch batch;
  batch.reserve(rows.size());
  for (Row& r : rows) batch.emplace_back(std::move(r));
  std::vector<RowBatch> batches;
  batches.push_back(std::move(batch));
  return from_batches(std::move(batches));
}

Table::Table(Header header, std::vector<Row> rows) : header_(std::move(header)) {
  for (Row& r : rows) insert_record(std::move(r));
}

RowStream Table::records() const {
  RowBatch batch;
  batch.reserve(records_.size());
  for (const auto& [key, row] : records_) batch.emplace_back(row);
  std::vector<RowBatch> batches;
  batches.push_back(std::move(batch));
  return RowStream::from_batches(std::move(batches));
}

std::optional<Row> Table::get_record(const LogicalPath& path) const {
  auto it = records_.find(path);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

bool Table::contains_record(const LogicalPath& path) const { return records_.find(path) != records_.end(); }

void Table::insert_record(Row row) {
  // Rows mostly arrive in path order (manifest files hold them so): one comparison with the last
  // key then places the row at the end, without descending the tree.
  auto hint = records_.end();
  if (!records_.empty()) {
    auto last = std::prev(records_.end());
    const int order = compare_paths(last->first.text(), row.name.text());
    if (order == 0) {
      records_.erase(last);  // the new row's own spelling of the key is kept
    } else if (order > 0) {
      auto it = records_.find(row.name);
      if (it != records_.end()) records_.erase(it);
      hint = records_.lower_bound(row.name);
    }
  }
  LogicalPath key = row.name;
  records_.emplace_hint(hint, std::move(key), std::move(row));
}

bool Table::remove_record(const LogicalPath& path) { return records_.erase(path) > 0; }

bool operator==(const Table& a, const Table& b) {
  if (!(a.header_ == b.header_) || a.records_.size() != b.records_.size()) return false;
  auto ia = a.records_.begin();
  auto ib = b.records_.begin();
  for (; ia != a.records_.end(); ++ia, ++ib) {
    if (!(ia->second == ib->second)) return false;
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
