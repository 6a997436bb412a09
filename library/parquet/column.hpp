#pragma once
// Values of one column over a run of rows: what the writer takes and the reader hands out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parquet/encoding.hpp"
#include "parquet/types.hpp"

namespace zelto::parquet {

class Column final : public encoding::ByteArraySink {
 public:
  explicit Column(PhysicalType type = PhysicalType::ByteArray) : type_(type) {}

  PhysicalType type() const { return type_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool has_nulls() const { return !valid_.empty(); }
  bool is_null(std::size_t i) const { return !valid_.empty() && valid_[i] == 0; }
  std::size_t null_count() const;

  // BOOLEAN (0 or 1), INT32 and INT64 values; 0 at a null.
  std::int64_t int_value(std::size_t i) const { return ints_[i]; }
  std::uint64_t uint_value(std::size_t i) const { return static_cast<std::uint64_t>(ints_[i]); }
  // FLOAT and DOUBLE values; 0 at a null.
  double double_value(std::size_t i) const { return doubles_[i]; }
  // BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY and INT96 values; empty at a null.
  std::string_view bytes_value(std::size_t i) const {
    return std::string_view(bytes_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  // Total bytes of the byte values.
  std::size_t bytes_size() const { return bytes_.size(); }
  // Every byte value, one after another in row order.
  std::string_view all_bytes() const { return bytes_; }

  void reserve(std::size_t n);
  void append_null();
  void append_int(std::int64_t v);
  void append_uint(std::uint64_t v) { append_int(static_cast<std::int64_t>(v)); }
  void append_double(double v);
  void append(std::string_view v) override;  // a byte value
  // Appends row `i` of `other` (same physical type).
  void append_from(const Column& other, std::size_t i);
  // Appends rows [from, to) of `other` (same physical type).
  void append_range(const Column& other, std::size_t from, std::size_t to);
  void clear();

 private:
  void mark_valid();

  PhysicalType type_;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> valid_;  // empty while no null was appended; else 1 per row, 1 = value
  std::vector<std::int64_t> ints_;
  std::vector<double> doubles_;
  std::vector<std::size_t> offsets_{0};
  std::string bytes_;
};

}  // namespace zelto::parquet
