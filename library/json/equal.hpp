#pragma once
// Equality of JSON values: object member order does not count (same member names, equal member
// values); arrays compare element by element; numbers are equal only when both are integers of the
// same value (unsigned or signed alike) or both doubles of the same value, so 1 and 1.0 differ.
#include "json/value.hpp"

namespace zelto::json {

bool equal(const Value& a, const Value& b);

}  // namespace zelto::json
