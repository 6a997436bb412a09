#pragma once
// JSON values of the library: object members keep the order in which they were read or inserted.
// Numbers keep their kind: number_unsigned (a non-negative integer that fits 64 bits),
// number_integer (a negative integer that fits), number_float (every other number).
#include <nlohmann/json.hpp>

namespace zelto::json {

using Value = nlohmann::ordered_json;

}  // namespace zelto::json
