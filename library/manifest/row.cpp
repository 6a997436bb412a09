/*
 * Gives manifest headers and rows their debug text, equality and header accessors. The
 * optional-JSON helpers serve both the plain and the compact value forms. They feed Header and Row
 * comparison and printing, and json_debug renders nested values for both debug methods.
 * Header::workflow reads info's "workflow" member through Workflow::from_value. Row::from_header
 * builds the Parquet header row from a Header.
 */
#include "manifest/row.hpp"

#include "core/debug.hpp"
#include "json/equal.hpp"
#include "json/write.hpp"

namespace zelto::manifest {
namespace {

bool optional_equal(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence already agrees here, so two absent values are equal, and only two present values are
  // compared.
  return !a || json::equal(*a, *b);
}

bool optional_equal(const std::optional<json::CompactValue>& a, const std::optional<json::CompactValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || json::equal(*a, *b);
}

std::string optional_debug(const std::optional<json::Value>& v) {
  return v ? "Some(" + json_debug(*v) + ")" : std::string("None");
}

std::string optional_debug(const std::optional<json::CompactValue>& v) {
  return v ? "Some(" + json_debug(v->value()) + ")" : std::string("None");
}

}  // namespace

// Arrays and objects recurse on each element, separated by ", ", with object members in items()
// order; for example {"a":[1]} gives Object {"a": Array [Number(1)]}.
std::string json_debug(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      return "Null";
    case json::Value::value_t::boolean:
      return value.get<bool>() ? "Bool(true)" : "Bool(false)";
    // Unsigned and signed integers are read separately so that an unsigned value above the int64
    // range prints in full.
    case json::Value::value_t::number_unsigned:
      return "Number(" + std::to_string(value.get<std::uint64_t>()) + ")";
    case json::Value::value_t::number_integer:
      return "Number(" + std::to_string(value.get<std::int64_t>()) + ")";
    case json::Value::value_t::number_float:
      return "Number(" + json::format_f64(value.get<double>()) + ")";
    case json::Value::value_t::string:
      return "String(" + debug_quote(value.get_ref<const std::string&>()) + ")";
    case json::Value::value_t::array: {
      std::string out = "Array [";
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ", ";
        first = false;
        out += json_debug(e);
      }
      return out + "]";
    }
    case json::Value::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(k) + ": " + json_debug(v);
      }
      return out + "}";
    }
    // Any type not listed above prints the same as a JSON null.
    default:
      return "Null";
  }
}

std::optional<std::string> Header::message() const {
  // A non-object info, or a "message" that is not a string, gives none rather than a failure.
  if (!info.is_object()) return std::nullopt;
  auto it = info.find("message");
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::optional<Workflow>> Header::workflow() const {
  // Only a present, non-null member that does not read as a Workflow fails; a non-object info
  // gives none.
  if (!info.is_object()) return std::optional<Workflow>();
  auto it = info.find("workflow");
  if (it == info.end() || it->is_null()) return std::optional<Workflow>();
  auto w = Workflow::from_value(*it);
  if (!w) return fail(w.error().to_error(ErrorKind::Json));
  return std::optional<Workflow>(std::move(*w));
}

std::string Header::debug() const {
  return "Header { info: " + json_debug(info) + ", meta: " + optional_debug(meta) + " }";
}

bool operator==(const Header& a, const Header& b) {
  return json::equal(a.info, b.info) && optional_equal(a.meta, b.meta);
}

Row Row::from_header(Header header) {
  // Name and place ".", size 0, the empty multihash (its byte form is 00 00).
  Row row{LogicalPath(std::string(1, '.')), std::string(1, '.'), 0, checksum::Multihash(), std::move(header.info), {}};
  // An absent meta leaves the row's meta absent rather than turning it into a JSON null.
  if (header.meta) row.meta = std::move(*header.meta);
  return row;
}

Result<std::string> Row::info_json() const { return info.to_compact(); }

Result<std::string> Row::meta_json() const {
  // The text is the same as for a present JSON null, so the result alone cannot tell the two
  // apart.
  if (!meta) return std::string("null");
  return meta->to_compact();
}

std::string Row::debug() const {
  return "Row { name: " + name.debug() + ", place: " + debug_quote(place) + ", size: " + std::to_string(size) +
         ", hash: " + hash.debug() + ", info: " + json_debug(info.value()) + ", meta: " + optional_debug(meta) + " }";
}

bool operator==(const Row& a, const Row& b) {
  // Stops at the first difference: name, size, hash (code, length, digest), info, meta.
  return a.name == b.name && a.size == b.size && a.hash == b.hash && json::equal(a.info, b.info) &&
         optional_equal(a.meta, b.meta);
}

}  // namespace zelto::manifest
