#pragma once
// Typed reading: value readers and declared records.
//
// A value reader is a function that reads one JSON value from a Reader into a C++ value. The
// readers below are combined into records:
//
//   struct Credentials { std::string access_key; ...; UtcTime expires_at; };
//
//   const json::Record<Credentials>& credentials_record() {
//     static const auto record = json::Record<Credentials>("Credentials")
//         .required("access_key", &Credentials::access_key, json::string())
//         .required("expires_at", &Credentials::expires_at, json::rfc3339_lenient());
//     return record;
//   }
//   Result<Credentials> c = credentials_record().from_slice(bytes);   // kind Json on failure
//
// A record reads from a JSON object (members in any order, unknown members skipped with their
// values, a member given twice fails at its key with "duplicate field `k`", the first absent
// required member in declared order fails with "missing field `k`") or from a JSON array of its
// values in declared order ("invalid length n, expected struct X with N elements").
//
// Field presence:
//   required  - must be there in both forms;
//   optional  - may be absent from an object (the field keeps `if_missing`); the array form still
//               needs the element (as for a plain optional member of a record);
//   defaulted - may be absent from an object and missing at the end of the array form.
// `json::optional(reader)` additionally takes JSON null as "none".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace zelto::json {

template <class V>
using ValueReader = std::function<ReadResult<V>(Reader&)>;

// ---- Basic value readers (expected texts as the reader reports them).
ValueReader<std::string> string();        // a JSON string; "a string"
ValueReader<bool> boolean();              // true or false; "a boolean"
ValueReader<std::uint64_t> u64();         // an integer that fits u64; "u64"
ValueReader<std::int64_t> i64();          // an integer that fits i64; "i64"
ValueReader<double> f64();                // any JSON number as a double; "f64"
ValueReader<Value> value();               // any JSON value
// A JSON string that is one of `names`; gives its index. Otherwise "unknown variant `x`, expected ...".
ValueReader<std::size_t> variant(std::vector<std::string> names);

// A JSON string converted by `parse`; a refusal (its message) is placed right after the string.
// `expecting` names the value in "invalid type" texts for other JSON values.
template <class V>
ValueReader<V> string_as(std::string expecting,
                         std::function<std::expected<V, std::string>(std::string_view)> parse) {
  return [expecting = std::move(expecting), parse = std::move(parse)](Reader& r) -> ReadResult<V> {
    std::optional<V> out;
    auto st = r.string(expecting, [&](std::string&& text) -> ReadResult<void> {
      auto v = parse(text);
      if (!v) return read_fail(std::move(v.error()));
      out.emplace(std::move(*v));
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return std::move(*out);
  };
}

// A JSON number handed to `convert` as read (unsigned, signed or double); a refusal is placed
// right after the number. Other JSON values: "invalid type: ..., expected <expecting>".
template <class V>
ValueReader<V> number_as(std::string expecting,
                         std::function<std::expected<V, std::string>(const Number&)> convert) {
  return [expecting = std::move(expecting), convert = std::move(convert)](Reader& r) -> ReadResult<V> {
    std::optional<V> out;
    auto st = r.number(expecting, [&](const Number& n) -> ReadResult<void> {
      auto v = convert(n);
      if (!v) return read_fail(std::move(v.error()));
      out.emplace(std::move(*v));
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return std::move(*out);
  };
}

// Reads with `inner`, then converts; a refusal of `convert` is reported by the enclosing record,
// list or map (placed where that one stands), as for a value read first and checked afterwards.
template <class U, class V>
ValueReader<U> then(ValueReader<V> inner,
                    std::function<std::expected<U, std::string>(V&&)> convert) {
  return [inner = std::move(inner), convert = std::move(convert)](Reader& r) -> ReadResult<U> {
    auto v = inner(r);
    if (!v) return std::unexpected(std::move(v.error()));
    auto u = convert(std::move(*v));
    if (!u) return read_fail(std::move(u.error()));
    return std::move(*u);
  };
}

// JSON null gives none; any other value is read with `inner`.
template <class V>
ValueReader<std::optional<V>> optional(ValueReader<V> inner) {
  return [inner = std::move(inner)](Reader& r) -> ReadResult<std::optional<V>> {
    auto some = r.option();
    if (!some) return std::unexpected(std::move(some.error()));
    if (!*some) return std::optional<V>();
    auto v = inner(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<V>(std::move(*v));
  };
}

// A JSON array whose elements are read with `inner`; "a sequence".
template <class V>
ValueReader<std::vector<V>> list(ValueReader<V> inner) {
  return [inner = std::move(inner)](Reader& r) -> ReadResult<std::vector<V>> {
    std::vector<V> out;
    auto st = r.seq("a sequence", [&](Reader::Seq& seq) -> ReadResult<void> {
      while (true) {
        auto more = seq.next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        auto v = inner(r);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
      }
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  };
}

// A JSON object read into a map container M (std::map, or any with insert_or_assign): each key
// is converted by `key` (a refusal is placed at the map's end), each value read with `value`.
// When two keys convert to the same key, the later entry is kept. "a map".
template <class M>
ValueReader<M> map_of(std::function<std::expected<typename M::key_type, std::string>(std::string&&)> key,
                      ValueReader<typename M::mapped_type> value) {
  return [key = std::move(key), value = std::move(value)](Reader& r) -> ReadResult<M> {
    M out;
    auto st = r.map("a map", [&](Reader::Map& m) -> ReadResult<void> {
      while (true) {
        auto k = m.next_key();
        if (!k) return std::unexpected(std::move(k.error()));
        if (!*k) return {};
        auto converted = key(std::move(**k));
        if (!converted) return read_fail(std::move(converted.error()));
        auto colon = m.value_start();
        if (!colon) return colon;
        auto v = value(r);
        if (!v) return std::unexpected(std::move(v.error()));
        out.insert_or_assign(std::move(*converted), std::move(*v));
      }
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  };
}

// A map keyed by the member names as they are.
template <class M>
ValueReader<M> map_of(ValueReader<typename M::mapped_type> value) {
  return map_of<M>([](std::string&& k) -> std::expected<typename M::key_type, std::string> {
    return typename M::key_type(std::move(k));
  }, std::move(value));
}

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T>
class Record {
 public:
  // `name` as the texts name the record: "Credentials" gives "struct Credentials" and
  // "struct Credentials with 4 elements".
  explicit Record(std::string name) : state_(std::make_shared<State>()) { state_->name = std::move(name); }

  template <class M>
  Record& required(std::string key, M T::*member, std::type_identity_t<ValueReader<M>> reader) {
    return add<M>(std::move(key), Presence::Required, member, std::move(reader), std::nullopt);
  }
  template <class M>
  Record& optional(std::string key, M T::*member, std::type_identity_t<ValueReader<M>> reader,
                   std::type_identity_t<M> if_missing = M{}) {
    return add<M>(std::move(key), Presence::Optional, member, std::move(reader), std::move(if_missing));
  }
  template <class M>
  Record& defaulted(std::string key, M T::*member, std::type_identity_t<ValueReader<M>> reader,
                    std::type_identity_t<M> if_missing = M{}) {
    return add<M>(std::move(key), Presence::Defaulted, member, std::move(reader), std::move(if_missing));
  }
  // The general form: `read` reads the member's value into the record; `if_missing` runs for an
  // absent optional or defaulted member.
  Record& field(std::string key, Presence presence, std::function<ReadResult<void>(Reader&, T&)> read,
                std::function<void(T&)> if_missing = {}) {
    state_->fields.push_back(Field{std::move(key), presence, std::move(read), std::move(if_missing)});
    return *this;
  }

  const std::string& name() const { return state_->name; }
  std::string expecting() const { return "struct " + state_->name; }
  std::string length_expecting() const {
    const std::size_t n = state_->fields.size();
    return "struct " + state_->name + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }

  ReadResult<T> read(Reader& r) const;
  ValueReader<T> reader() const {
    return [state = state_](Reader& r) -> ReadResult<T> { return Record(state).read(r); };
  }
  // One whole JSON text (blanks may follow); failures are kind Json.
  Result<T> from_slice(std::string_view bytes) const;
  // An in-memory value, with the rules of reading from a value (messages without position).
  Result<T> from_value(const Value& v) const;

 private:
  struct Field {
    std::string key;
    Presence presence;
    std::function<ReadResult<void>(Reader&, T&)> read;
    std::function<void(T&)> if_missing;
  };
  struct State {
    std::string name;
    std::vector<Field> fields;
  };
  explicit Record(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <class M>
  Record& add(std::string key, Presence presence, M T::*member, ValueReader<M> reader, std::optional<M> if_missing) {
    std::function<void(T&)> missing;
    if (if_missing) missing = [member, d = std::move(*if_missing)](T& t) { t.*member = d; };
    return field(std::move(key), presence,
                 [member, reader = std::move(reader)](Reader& r, T& t) -> ReadResult<void> {
                   auto v = reader(r);
                   if (!v) return std::unexpected(std::move(v.error()));
                   t.*member = std::move(*v);
                   return {};
                 },
                 std::move(missing));
  }

  std::shared_ptr<State> state_;
};

// One whole JSON text read with `reader`; blanks may follow it, anything else is
// "trailing characters". Failures are the library error Json carrying the reader's failure
// (re-wrap `*error.source()` for another kind).
template <class V>
Result<V> from_slice(std::string_view bytes, const ValueReader<V>& reader);
template <class V>
ReadResult<V> read_slice(std::string_view bytes, const ValueReader<V>& reader);
// An in-memory value read with `reader` by the rules of reading from a value.
template <class V>
Result<V> from_value(const Value& value, const ValueReader<V>& reader);
template <class V>
ReadResult<V> read_value(const Value& value, const ValueReader<V>& reader);

// ---- Implementation.

namespace detail {
// The compact text of a value for reading it back in tree mode; a value the writer refuses
// gives its failure.
ReadResult<std::string> tree_text(const Value& value);
}  // namespace detail

template <class T>
ReadResult<T> Record<T>::read(Reader& r) const {
  const State& s = *state_;
  T out{};
  const std::string expecting = "struct " + s.name;
  auto st = r.record(
      expecting,
      [&](Reader::Seq& seq) -> ReadResult<void> {
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
          const Field& f = s.fields[i];
          auto more = seq.next();
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) {
            if (f.presence != Presence::Defaulted) return read_fail(invalid_length(i, length_expecting()));
            if (f.if_missing) f.if_missing(out);
            continue;
          }
          auto v = f.read(r, out);
          if (!v) return v;
        }
        return {};
      },
      [&](Reader::Map& m) -> ReadResult<void> {
        std::vector<bool> seen(s.fields.size(), false);
        while (true) {
          auto key = m.next_key();
          if (!key) return std::unexpected(std::move(key.error()));
          if (!*key) break;
          std::size_t i = 0;
          while (i < s.fields.size() && s.fields[i].key != **key) ++i;
          if (i == s.fields.size()) {
            auto skipped = m.skip_value();
            if (!skipped) return skipped;
            continue;
          }
          if (seen[i]) return read_fail(duplicate_field(**key));
          seen[i] = true;
          auto colon = m.value_start();
          if (!colon) return colon;
          auto v = s.fields[i].read(r, out);
          if (!v) return v;
        }
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
          if (seen[i]) continue;
          const Field& f = s.fields[i];
          if (f.presence == Presence::Required) return read_fail(missing_field(f.key));
          if (f.if_missing) f.if_missing(out);
        }
        return {};
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return out;
}

template <class V>
ReadResult<V> read_slice(std::string_view bytes, const ValueReader<V>& reader) {
  Reader r(bytes);
  auto v = reader(r);
  if (!v) return std::unexpected(std::move(v.error()));
  auto end = r.end();
  if (!end) return std::unexpected(std::move(end.error()));
  return std::move(*v);
}

template <class V>
Result<V> from_slice(std::string_view bytes, const ValueReader<V>& reader) {
  auto v = read_slice(bytes, reader);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

template <class V>
ReadResult<V> read_value(const Value& value, const ValueReader<V>& reader) {
  auto text = detail::tree_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  Reader r(*text, Reader::Mode::Tree);
  auto v = reader(r);
  if (!v) return std::unexpected(ReadError::custom(std::move(v.error().message)));
  return std::move(*v);
}

template <class V>
Result<V> from_value(const Value& value, const ValueReader<V>& reader) {
  auto v = read_value(value, reader);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

template <class T>
Result<T> Record<T>::from_slice(std::string_view bytes) const {
  return json::from_slice<T>(bytes, reader());
}

template <class T>
Result<T> Record<T>::from_value(const Value& v) const {
  return json::from_value<T>(v, reader());
}

}  // namespace zelto::json
