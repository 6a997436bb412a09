#include "manifest/table.hpp"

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
  // Hinted at the end: rows mostly arrive in path order (manifest files hold them so), and each
  // then takes one comparison instead of a descent of the tree.
  LogicalPath key = row.name;
  const std::size_t before = records_.size();
  auto it = records_.try_emplace(records_.end(), std::move(key), std::move(row));
  if (records_.size() != before) return;
  // A row under the same key: the new row, with its own spelling of the key, replaces it. (The
  // refused try_emplace has moved neither the key nor the row.)
  auto next = records_.erase(it);
  records_.try_emplace(next, std::move(key), std::move(row));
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
