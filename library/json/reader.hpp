#pragma once
// The JSON reader: a pull reader over one buffer of JSON text that reads typed values straight
// from the text, so that every failure carries the line and column at which reading stopped.
//
// Position rules (the texts and positions callers and stored files rely on):
// - a syntax fault is placed at the byte that revealed it;
// - a failure raised while converting a value (a wrong type, a date that does not parse) is placed
//   right after that value;
// - a failure raised by a record or map as a whole (missing field, duplicate field, invalid length,
//   a map key that does not parse, a value converted after reading) is placed after the blanks that
//   follow the last thing read and, when the record's closing bracket is there, after it.
//
// Most callers declare records with json/record.hpp and never touch this class; custom value
// readers use its value operations (string, number, boolean, option, seq, map, record, value, skip).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace zelto::json {

// A number as read: an unsigned integer (non-negative, fits 64 bits), a signed integer (negative,
// fits 64 bits) or a double (every other number, "-0" included).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number from_unsigned(std::uint64_t v) { return Number{Kind::Unsigned, v, 0, 0.0}; }
  static Number from_signed(std::int64_t v) { return Number{Kind::Signed, 0, v, 0.0}; }
  static Number from_float(double v) { return Number{Kind::Float, 0, 0, v}; }

  // "integer `5`", "integer `-5`", "floating point `0.5`"
  std::string unexpected() const;
  Value to_value() const;
  double as_f64() const;
};

class Reader {
 public:
  // Text: the bytes of one JSON text. Tree: the compact text of an in-memory value, read with the
  // rules of reading from a value (no positions; surplus array elements fail with
  // "invalid length N, expected fewer elements in array").
  enum class Mode : std::uint8_t { Text, Tree };

  explicit Reader(std::string_view bytes, Mode mode = Mode::Text);

  // Nesting limit of arrays and objects read as values, lists, maps or records.
  static constexpr int kRecursionLimit = 128;

  // After the value: only blanks may follow, else "trailing characters".
  ReadResult<void> end();

  // ---- Value operations. Each skips leading blanks; at the end of the buffer it fails with
  // "EOF while parsing a value". `expecting` names what the caller reads ("a string", "struct X")
  // in "invalid type: ..., expected <expecting>".

  // A JSON string; its text (escapes resolved, valid UTF-8) goes to `visit`, whose unpositioned
  // failure is placed right after the closing quote.
  ReadResult<void> string(std::string_view expecting,
                          const std::function<ReadResult<void>(std::string&& text)>& visit);
  // A JSON number; `visit` gets it as read and may refuse it (placed right after the number).
  ReadResult<void> number(std::string_view expecting,
                          const std::function<ReadResult<void>(const Number& n)>& visit);
  // true or false.
  ReadResult<void> boolean(std::string_view expecting, const std::function<ReadResult<void>(bool)>& visit);
  // An optional value: consumes a null and gives false; gives true (nothing consumed) otherwise,
  // and the caller then reads the value itself.
  ReadResult<bool> option();
  // Any JSON value as a Value (later duplicate members replace earlier ones in place).
  ReadResult<Value> value();
  // The same by the reader's own road alone; value() takes a quicker road for well-formed text
  // and comes here for everything else. Both give the same values (tests and fuzzing hold them
  // to it).
  ReadResult<Value> value_exact();
  // A value in the compact writer's exact form right at the next byte (json/compact.hpp), taken
  // as its text; none, with nothing consumed, for anything else (blanks before it included). In
  // Text mode only.
  std::optional<std::string_view> take_compact();
  // Skips one well-formed JSON value of any depth, without converting numbers or checking
  // the UTF-8 of strings.
  ReadResult<void> skip();

  class Seq;
  class Map;
  // A JSON array; `visit` reads the elements through Seq::next and this reader.
  ReadResult<void> seq(std::string_view expecting, const std::function<ReadResult<void>(Seq&)>& visit);
  // A JSON object; `visit` reads the members through Map.
  ReadResult<void> map(std::string_view expecting, const std::function<ReadResult<void>(Map&)>& visit);
  // A record: a JSON object (`as_map`) or a JSON array of its values in declared order (`as_seq`).
  ReadResult<void> record(std::string_view expecting, const std::function<ReadResult<void>(Seq&)>& as_seq,
                          const std::function<ReadResult<void>(Map&)>& as_map);

  // ---- Low level, for unusual value readers.
  // The next byte after blanks, not consumed; none at the end.
  std::optional<unsigned char> peek_non_blank();
  // A failure placed after the last byte consumed.
  ReadError error_here(std::string message) const;
  // A failure placed at the next byte.
  ReadError error_at_next(std::string message) const;
  // Places an unpositioned failure after the last byte consumed; a positioned one is kept.
  ReadError place(ReadError e) const;
  std::size_t offset() const { return index_; }
  Mode mode() const { return mode_; }

  // Element access of an array being read.
  class Seq {
   public:
    // true when an element follows (the reader stands before it; read it next); false at "]".
    // Faults: "expected `,` or `]`", "trailing comma", "EOF while parsing a list".
    ReadResult<bool> next();
    Reader& reader() { return r_; }

   private:
    friend class Reader;
    explicit Seq(Reader& r) : r_(r) {}
    Reader& r_;
    bool first_ = true;
    std::size_t count_ = 0;
  };

  // Member access of an object being read.
  class Map {
   public:
    // The next member's key (escapes resolved, valid UTF-8), or none at "}". Read the member's
    // value next with value_start() and then one value operation, or skip it with skip_value().
    // Faults: "expected `,` or `}`", "trailing comma", "key must be a string", "EOF while parsing an object".
    ReadResult<std::optional<std::string>> next_key();
    // Consumes the ":" before the member's value ("expected `:`", "EOF while parsing an object").
    ReadResult<void> value_start();
    ReadResult<void> skip_value();
    Reader& reader() { return r_; }

   private:
    friend class Reader;
    explicit Map(Reader& r) : r_(r) {}
    Reader& r_;
    bool first_ = true;
  };

 private:
  friend class Seq;
  friend class Map;
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  std::optional<unsigned char> peek() const;
  void eat() { ++index_; }
  ReadError syntax(std::string_view message, std::size_t at) const;

  ReadResult<void> parse_ident(std::string_view rest);
  ReadResult<Number> parse_number(bool positive);
  ReadResult<void> parse_str(std::string& out);
  ReadResult<void> ignore_str();
  ReadResult<void> parse_escape(std::string& out);
  ReadResult<std::uint16_t> hex_escape();
  ReadResult<void> ignore_escape();
  ReadResult<void> ignore_number();
  ReadError invalid_type_here(std::string_view expecting);
  ReadResult<void> end_seq();
  ReadResult<void> end_map();
  ReadResult<void> enter();
  void leave() { ++remaining_depth_; }
  ReadResult<Value> parse_value_inner();

  std::string_view data_;
  std::size_t index_ = 0;
  int remaining_depth_ = kRecursionLimit;
  Mode mode_;
};

// Reads one whole JSON text as a Value (blanks may follow it, nothing else).
Result<Value> parse(std::string_view bytes);
ReadResult<Value> parse_value(std::string_view bytes);

}  // namespace zelto::json
