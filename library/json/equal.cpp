/*
 * Compares two JSON values by structure: numbers first by kind (double or integer), then integers
 * across signed and unsigned storage; arrays element by element and objects member by member, both
 * recursively; any other type by the value's own ==.
 */
#include "json/equal.hpp"

#include <cstdint>

namespace zelto::json {

namespace {

bool integers_equal(const Value& a, const Value& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  // Mixed case: s is the signed side and u the unsigned. The s >= 0 test keeps -1 from matching
  // 18446744073709551615, which is what -1 becomes when cast to 64-bit unsigned.
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

bool equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    const bool a_float = a.is_number_float();
    const bool b_float = b.is_number_float();
    // A double never equals an integer, so 1 and 1.0 compare unequal.
    if (a_float != b_float) return false;
    if (a_float) return a.get<double>() == b.get<double>();
    return integers_equal(a, b);
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Value::value_t::object: {
      // Equal sizes plus every member name of a being found in b means both objects have the same
      // names, because names within one object are distinct; member order never counts.
      if (a.size() != b.size()) return false;
      for (const auto& [key, member] : a.items()) {
        const auto it = b.find(key);
        if (it == b.end() || !equal(member, *it)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace zelto::json
