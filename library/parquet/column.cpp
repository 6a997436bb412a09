/*
 * Keeps one column's values in one of three backing stores chosen from the physical type: 64-bit
 * integers, doubles, or a byte string with an offsets table. The validity vector is built only
 * when the first null arrives. Until then, every row counts as a value. Every append advances
 * size_ and the chosen store together, so row i is always index i in ints_ or doubles_, and spans
 * offsets_[i] to offsets_[i+1] in bytes_.
 */
#include "parquet/column.hpp"

#include <algorithm>

namespace zelto::parquet {
namespace {

enum class Storage { Ints, Doubles, Bytes };

// Boolean, Int32 and Int64 go to the integer store, Float and Double to the double store, and
// every other physical type to the byte store.
Storage storage_of(PhysicalType t) {
  switch (t) {
    case PhysicalType::Boolean:
    case PhysicalType::Int32:
    case PhysicalType::Int64:
      return Storage::Ints;
    case PhysicalType::Float:
    case PhysicalType::Double:
      return Storage::Doubles;
    default:
      return Storage::Bytes;
  }
}

}  // namespace

std::size_t Column::null_count() const {
  // An empty valid_ means no null was ever appended, so the count is 0 without a scan. Otherwise
  // each 0 entry is a null row.
  return valid_.empty() ? 0 : static_cast<std::size_t>(std::count(valid_.begin(), valid_.end(), std::uint8_t{0}));
}

void Column::reserve(std::size_t n) {
  switch (storage_of(type_)) {
    case Storage::Ints: ints_.reserve(n); break;
    case Storage::Doubles: doubles_.reserve(n); break;
    // The offsets table already holds a leading 0, so n values need n + 1 entries.
    case Storage::Bytes: offsets_.reserve(n + 1); break;
  }
}

void Column::mark_valid() {
  // valid_ is extended only once it exists, which keeps it at exactly one entry per row.
  if (!valid_.empty()) valid_.push_back(1);
  ++size_;
}

void Column::append_null() {
  // The first null back-fills a 1 for each earlier row. For example, at size 3 valid_ becomes
  // {1,1,1}, and then {1,1,1,0} after the push below.
  if (valid_.empty()) valid_.assign(size_, 1);
  valid_.push_back(0);
  ++size_;
  switch (storage_of(type_)) {
    case Storage::Ints: ints_.push_back(0); break;
    case Storage::Doubles: doubles_.push_back(0); break;
    // A null still takes a slot so indexes stay aligned. Numeric stores get a 0, and the byte
    // store repeats the current end offset, which gives an empty value.
    case Storage::Bytes: offsets_.push_back(bytes_.size()); break;
  }
}

void Column::append_int(std::int64_t v) {
  ints_.push_back(v);
  mark_valid();
}

void Column::append_double(double v) {
  doubles_.push_back(v);
  mark_valid();
}

void Column::append(std::string_view v) {
  bytes_.append(v);
  offsets_.push_back(bytes_.size());
  mark_valid();
}

void Column::append_from(const Column& other, std::size_t i) {
  if (other.is_null(i)) {
    append_null();
    return;
  }
  switch (storage_of(type_)) {
    case Storage::Ints: append_int(other.ints_[i]); break;
    case Storage::Doubles: append_double(other.doubles_[i]); break;
    case Storage::Bytes: append(other.bytes_value(i)); break;
  }
}

void Column::append_range(const Column& other, std::size_t from, std::size_t to) {
  // The bulk path cannot update valid_, so if either side tracks nulls, rows go one at a time
  // through append_from.
  if (has_nulls() || other.has_nulls()) {
    for (std::size_t i = from; i < to; ++i) append_from(other, i);
    return;
  }
  const auto first = static_cast<std::ptrdiff_t>(from), last = static_cast<std::ptrdiff_t>(to);
  switch (storage_of(type_)) {
    case Storage::Ints: ints_.insert(ints_.end(), other.ints_.begin() + first, other.ints_.begin() + last); break;
    case Storage::Doubles:
      doubles_.insert(doubles_.end(), other.doubles_.begin() + first, other.doubles_.begin() + last);
      break;
    case Storage::Bytes: {
      // One copy of the values' bytes; the offsets shifted to where they now start.
      const std::size_t base = bytes_.size(), start = other.offsets_[from];
      bytes_.append(other.bytes_, start, other.offsets_[to] - start);
      // For example, if other's offsets are {0,2,5,9} and rows [1,3) are copied, then start = 2
      // and bytes 2..9 are copied. With base 4, the offsets pushed are 4+5-2 = 7 and 4+9-2 = 11.
      for (std::size_t i = from + 1; i <= to; ++i) offsets_.push_back(base + other.offsets_[i] - start);
      break;
    }
  }
  size_ += to - from;
}

void Column::clear() {
  size_ = 0;
  valid_.clear();
  ints_.clear();
  doubles_.clear();
  // This restores the single leading 0 the constructor sets, which the byte-value lookups rely on.
  offsets_.assign(1, 0);
  bytes_.clear();
}

}  // namespace zelto::parquet
