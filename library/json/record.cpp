/*
 * Defines the basic value readers declared in record.hpp as closures over a Reader. string and
 * boolean catch the visited value through the reader's callback. The integer and double readers
 * hand each Number to number_as for conversion. variant matches a string against a name list
 * through string_as. Refusals from these callbacks are placed by the reader right after the value.
 * detail::tree_text turns an in-memory Value into the compact text that read_value reads back in
 * tree mode.
 */
#include "json/record.hpp"

#include <limits>

#include "json/write.hpp"

namespace zelto::json {

ValueReader<std::string> string() {
  return [](Reader& r) -> ReadResult<std::string> {
    std::string out;
    auto st = r.string("a string", [&](std::string&& text) -> ReadResult<void> {
      out = std::move(text);
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  };
}

ValueReader<bool> boolean() {
  return [](Reader& r) -> ReadResult<bool> {
    bool out = false;
    auto st = r.boolean("a boolean", [&](bool b) -> ReadResult<void> {
      out = b;
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  };
}

ValueReader<std::uint64_t> u64() {
  // Signed numbers are only the negative ones, so "-5" is a wrong value for u64 ("integer `-5`"),
  // while a float such as 0.5 falls through to a wrong type.
  return number_as<std::uint64_t>("u64", [](const Number& n) -> std::expected<std::uint64_t, std::string> {
    switch (n.kind) {
      case Number::Kind::Unsigned: return n.u;
      case Number::Kind::Signed: return std::unexpected(invalid_value(n.unexpected(), "u64"));
      case Number::Kind::Float: break;
    }
    return std::unexpected(invalid_type(n.unexpected(), "u64"));
  });
}

ValueReader<std::int64_t> i64() {
  return number_as<std::int64_t>("i64", [](const Number& n) -> std::expected<std::int64_t, std::string> {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        // An unsigned number above the i64 maximum, such as 9223372036854775808, is refused as an
        // invalid value rather than wrapped by the cast below.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::unexpected(invalid_value(n.unexpected(), "i64"));
        }
        return static_cast<std::int64_t>(n.u);
      case Number::Kind::Signed: return n.i;
      case Number::Kind::Float: break;
    }
    return std::unexpected(invalid_type(n.unexpected(), "i64"));
  });
}

ValueReader<double> f64() {
  // Never refuses: as_f64 gives a double for every kind of Number.
  return number_as<double>("f64", [](const Number& n) -> std::expected<double, std::string> { return n.as_f64(); });
}

ValueReader<Value> value() {
  return [](Reader& r) -> ReadResult<Value> { return r.value(); };
}

ValueReader<std::size_t> variant(std::vector<std::string> names) {
  return string_as<std::size_t>("variant identifier",
                                [names = std::move(names)](std::string_view text) -> std::expected<std::size_t, std::string> {
                                  // Linear search; if a name is listed twice, the first index
                                  // wins.
                                  for (std::size_t i = 0; i < names.size(); ++i) {
                                    if (names[i] == text) return i;
                                  }
                                  return std::unexpected(unknown_variant(text, names));
                                });
}

namespace detail {

ReadResult<std::string> tree_text(const Value& value) {
  auto text = to_compact(value);
  if (!text) {
    // Prefers the message of the writer failure's cause when there is one, otherwise the failure's
    // own message.
    const Cause* cause = text.error().source();
    return std::unexpected(ReadError::custom(cause ? cause->message : text.error().message()));
  }
  return std::move(*text);
}

}  // namespace detail

}  // namespace zelto::json
