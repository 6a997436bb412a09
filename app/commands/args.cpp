/*
 * Decodes call arguments by key. Every accessor goes through lookup, which finds the key in the
 * call's JSON object; the accessor then checks the value's type. Rejections are built by invalid,
 * and their why-text uses the JSON reader's wording for the wrong value through unexpected_value.
 * A body of raw bytes is rejected for every key, whether or not the key is required.
 */
#include "app/commands/args.hpp"

#include <fmt/format.h>

#include "json/error.hpp"

namespace zelto::desk::commands {

// Scalars are named together with their value by the json helpers, and containers only by kind.
// Binary and discarded values fall through to "unknown".
std::string unexpected_value(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return json::unexpected_bool(value.get<bool>());
    case json::Value::value_t::number_unsigned: return json::unexpected_unsigned(value.get<std::uint64_t>());
    case json::Value::value_t::number_integer: return json::unexpected_signed(value.get<std::int64_t>());
    case json::Value::value_t::number_float: return json::unexpected_float(value.get<double>());
    case json::Value::value_t::string: return json::unexpected_string(value.get_ref<const std::string&>());
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    case json::Value::value_t::binary:
    case json::Value::value_t::discarded: break;
  }
  return "unknown";
}

std::string Args::invalid(std::string_view key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.command, why);
}

std::string Args::state_missing(std::string_view key) const {
  return fmt::format("state not managed for field `{}` on command `{}`. It must be registered before the first call",
                     key, call_.command);
}

// The returned pointer points into the call's JSON, so it is valid only while the call lives.
// nullptr means the key is absent and was not required.
Outcome<const json::Value*> Args::lookup(std::string_view key, bool required) const {
  const auto* object = std::get_if<json::Value>(&call_.args);
  // Here args holds something other than a JSON value; this is rejected whatever `required` says.
  if (!object) {
    return std::unexpected(invalid(key, fmt::format("command {} expected a value for key {}", call_.command, key)));
  }
  // A body that is JSON but no object holds no keys.
  if (object->is_object()) {
    auto it = object->find(key);
    if (it != object->end()) return &*it;
  }
  // A body that is JSON but not an object also ends here, so it is reported as a missing key
  // rather than as a type error.
  if (required) {
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", call_.command, key)));
  }
  return nullptr;
}

Outcome<std::string> Args::text(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(std::move(v).error());
  // For a number under the key, the why-text is json::invalid_type with the reader's name for that
  // number and "a string".
  if (!(*v)->is_string()) return std::unexpected(invalid(key, json::invalid_type(unexpected_value(**v), "a string")));
  return (*v)->get<std::string>();
}

Outcome<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(std::move(v).error());
  // A JSON null counts as absent, the same as a missing key.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return std::unexpected(invalid(key, json::invalid_type(unexpected_value(**v), "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

Outcome<std::vector<std::string>> Args::text_list(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(std::move(v).error());
  if (!(*v)->is_array()) return std::unexpected(invalid(key, json::invalid_type(unexpected_value(**v), "a sequence")));
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const auto& element : **v) {
    // One element that is not a string rejects the whole list; no partial list is returned.
    if (!element.is_string()) {
      return std::unexpected(invalid(key, json::invalid_type(unexpected_value(element), "a string")));
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace zelto::desk::commands
