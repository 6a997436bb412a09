/*
 * Reads JSON text into Value trees, and drives typed reads through callbacks, reporting each
 * failure with a line and column. Reader keeps a byte index into the input and a remaining nesting
 * depth. Scalar reads (string, number, boolean, option) and container reads (seq, map, record)
 * each skip blanks, check the next byte, consume the token and hand it to a callback; a callback
 * error that has no position is placed at the reader's index. Seq::next, Map::next_key and
 * Map::value_start handle the commas, colons and closers, so after each element or key the caller
 * must read or skip exactly one value. value() first tries QuickValue, a one-pass builder that
 * gives up without a word, then falls back to parse_value_inner from the same index; skip() walks
 * any value without recursion.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "json/compact.hpp"
#include "json/number_scan_internal.hpp"
#include "json/write.hpp"

namespace zelto::json {

namespace {

// Message texts for ReadError. Each failure below picks one, and its position comes from the
// reader's index at that moment.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// Only JSON's four blank bytes count. A form feed or vertical tab is an ordinary byte and ends up
// reported as unexpected.
bool is_blank(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The power of ten of the leading digit of a number text that std::from_chars found out of
// range: positive for an overflow, negative for an underflow.
bool overflows(std::string_view text) {
  // Only parse_number calls this, after std::from_chars said out of range, so text already has
  // number grammar. The scan only finds where the first nonzero digit sits and reads the exponent.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::int64_t int_digits = 0;
  // first_nonzero counts digits across the integer and fraction parts together, skipping the
  // point. It stays -1 when every digit is zero.
  std::int64_t first_nonzero = -1;
  std::int64_t digit_index = 0;
  while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) {
    if (first_nonzero < 0 && text[i] != '0') first_nonzero = digit_index;
    ++int_digits;
    ++digit_index;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) {
      if (first_nonzero < 0 && text[i] != '0') first_nonzero = digit_index;
      ++digit_index;
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) {
      // Once the exponent reaches 2^40, further digits are still read but no longer added, so a
      // long exponent cannot overflow int64 while its sign still decides the result.
      if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  // A significand of all zeros is zero whatever its exponent, so it is never an overflow.
  if (first_nonzero < 0) return false;
  // For 1e400: 400 + 1 - 0 - 1 = 400 > 0, an overflow. For 0.0001e-400, the 1 is digit 4 of
  // 0,0,0,0,1, so -400 + 1 - 4 - 1 = -404, an underflow that the caller turns into a signed zero.
  return exponent + int_digits - first_nonzero - 1 > 0;
}


// The quick road of Reader::value() for the usual text: well-formed JSON whose strings hold no
// escape and whose numbers read the same by std::from_chars. It builds exactly the Value that the
// reader's own road builds (member order, later duplicates replacing earlier ones in place,
// number kinds) and gives up at the first thing it does not handle, without a word: the reader
// then reads the value from the same place, and reports any fault with its texts and positions.
class QuickValue {
 public:
  // depth_left_ starts at the reader's remaining depth and counts down the same way, so a nesting
  // the reader would refuse makes this give up instead.
  QuickValue(std::string_view text, int depth_left) : p_(text.data()), end_(text.data() + text.size()), depth_left_(depth_left) {}

  // The value at the start of the text, and how many bytes it took (blanks before it included).
  std::optional<Value> read(std::size_t& used) {
    // Meant for one use. p_ and depth_left_ are not restored on failure; Reader::value builds a
    // fresh QuickValue for each call and drops it afterwards.
    const char* start = p_;
    Value out;
    // On failure used is left untouched, and the caller keeps its own index.
    if (!value(out)) return std::nullopt;
    // used counts blanks before the value but not after it; Reader::end or the next read skips
    // those.
    used = static_cast<std::size_t>(p_ - start);
    return out;
  }

 private:
  // The same threshold as the reader's linear member scan. An object with more members goes to the
  // reader, which switches to a hash index.
  static constexpr std::size_t kScannedMembers = 16;

  void blanks() {
    while (p_ != end_ && is_blank(static_cast<unsigned char>(*p_))) ++p_;
  }
  bool literal(std::string_view word) {
    // The length is checked first, so a word cut short at the end of the text gives up rather than
    // reading past end_.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  // A string without escapes or control characters, as valid UTF-8; p_ stands on its quote.
  bool string(std::string& out) {
    // start is just past the opening quote. plain_run advances over bytes that need no handling;
    // whatever stops it other than the closing quote (an escape, a control byte, the end) makes
    // this give up.
    const char* start = ++p_;
    const std::string_view rest(start, static_cast<std::size_t>(end_ - start));
    p_ = start + plain_run(rest, 0);
    if (p_ == end_ || *p_ != '"') return false;
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    // UTF-8 is checked only once the closing quote is found, over the raw bytes between the
    // quotes.
    if (!is_valid_utf8(text)) return false;
    out.assign(text);
    return true;
  }
  bool number(Value& out) {
    // A huge exponent has rules of its own: the full reader takes it.
    detail::NumberToken token{};
    // The double is read below from start up to p_, so p_ now stands past the number. Taking at
    // most 9 exponent digits keeps every exponent below the 32-bit bound that parse_number treats
    // specially.
    if (!detail::scan_number(p_, end_, {.any_exponent_form = true, .max_exponent_digits = 9}, token)) return false;
    const char* start = token.start;
    const char* int_end = token.int_end;
    const bool negative = token.negative;
    const bool is_float = token.is_float;
    if (!is_float) {
      // d skips the sign; only the integer digits are tried as a uint64.
      const char* d = start + (negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] = std::from_chars(d, int_end, magnitude);
      // A magnitude over 64 bits makes from_chars fail, and the number falls through to the double
      // road below, as in parse_number.
      if (ec == std::errc() && ptr == int_end) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        // -0 becomes the double -0.0, matching parse_number, because an integer cannot keep the
        // sign.
        if (magnitude == 0) {
          out = Value(-0.0);
          return true;
        }
        // 2^63 is the one magnitude that negates into int64 without fitting as a positive int64,
        // so it maps straight to the minimum. -9223372036854775808 is signed; -9223372036854775809
        // goes to a double.
        if (magnitude <= kMinMagnitude) {
          out = Value(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude));
          return true;
        }
      }
      // Beyond 64 bits: a double, as the reader makes it.
    }
    double value = 0.0;
    // This covers fractions, exponents and oversize integers. from_chars accepts the leading minus
    // itself.
    const auto [ptr, ec] = std::from_chars(start, p_, value);
    // An out-of-range result is left to the reader, which chooses between an error and a signed
    // zero.
    if (ec != std::errc() || ptr != p_) return false;
    out = Value(value);
    return true;
  }
  bool value(Value& out) {
    // Dispatches on the first byte as parse_value_inner does. An unknown byte gives up, so the
    // reader gets to report "expected value".
    blanks();
    if (p_ == end_) return false;
    switch (*p_) {
      case 'n':
        if (!literal("null")) return false;
        out = Value(nullptr);
        return true;
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        return true;
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Value(std::move(text));
        return true;
      }
      case '[': return array(out);
      case '{': return object(out);
      default:
        if (*p_ == '-' || is_ascii_digit(static_cast<unsigned char>(*p_))) return number(out);
        return false;
    }
  }
  bool array(Value& out) {
    // The decrement is not undone when this gives up, because the whole QuickValue is dropped
    // then.
    if (--depth_left_ <= 0) return false;  // the reader refuses that depth
    ++p_;
    out = Value::array();
    blanks();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      ++depth_left_;
      return true;
    }
    while (true) {
      Value element;
      if (!value(element)) return false;
      out.push_back(std::move(element));
      blanks();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      // A trailing comma passes here, but the next value() then meets ']' and gives up, leaving
      // the reader to report it.
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    ++depth_left_;
    return true;
  }
  bool object(Value& out) {
    if (--depth_left_ <= 0) return false;  // the reader refuses that depth
    ++p_;
    out = Value::object();
    blanks();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      ++depth_left_;
      return true;
    }
    // The members gather here first, so that the object is made at its size at once (most
    // objects are small, and a vector grown member by member allocates at every doubling).
    std::array<std::pair<std::string, Value>, kScannedMembers> gathered;
    std::size_t count = 0;
    while (true) {
      blanks();
      // Keys must be plain strings too; an escaped key hands the whole object to the reader.
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      blanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      Value member;
      if (!value(member)) return false;
      // This is checked before the duplicate search, so a 17th member gives up here even when it
      // repeats an earlier key.
      if (count >= kScannedMembers) return false;  // a large object: the reader indexes it
      // A key keeps the slot of its first appearance, and a repeat only replaces the value.
      // {"a":1,"b":2,"a":3} yields a:3 then b:2, as the reader builds it.
      auto same = std::find_if(gathered.begin(), gathered.begin() + static_cast<std::ptrdiff_t>(count),
                               [&](const auto& m) { return m.first == key; });
      if (same != gathered.begin() + static_cast<std::ptrdiff_t>(count)) {
        same->second = std::move(member);
      } else {
        gathered[count++] = {std::move(key), std::move(member)};
      }
      blanks();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    // Members are moved into the object's underlying container, which is reserved once at the
    // final count.
    auto& members = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
    members.reserve(count);
    for (std::size_t i = 0; i < count; ++i) members.emplace_back(std::move(gathered[i].first), std::move(gathered[i].second));
    ++p_;
    ++depth_left_;
    return true;
  }

  // Cursor into the text; it is compared against end_ before every dereference.
  const char* p_;
  const char* end_;
  int depth_left_;
};
}  // namespace

// Names the number for an invalid-type message by its kind. The Float kind, and any kind outside
// the switch, uses f.
std::string Number::unexpected() const {
  switch (kind) {
    case Kind::Unsigned: return unexpected_unsigned(u);
    case Kind::Signed: return unexpected_signed(i);
    case Kind::Float: break;
  }
  return unexpected_float(f);
}

// The integer kinds stay distinct in the Value: 5 stays unsigned, -5 stays signed and 5.0 stays a
// double.
Value Number::to_value() const {
  switch (kind) {
    case Kind::Unsigned: return Value(u);
    case Kind::Signed: return Value(i);
    case Kind::Float: break;
  }
  return Value(f);
}

// Widens to double; an integer beyond 2^53 may round.
double Number::as_f64() const {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Signed: return static_cast<double>(i);
    case Kind::Float: break;
  }
  return f;
}

Reader::Reader(std::string_view bytes, Mode mode) : data_(bytes), mode_(mode) {
  // A value held in memory has no nesting limit of its own; its compact text is read back whole.
  if (mode_ == Mode::Tree) remaining_depth_ = std::numeric_limits<int>::max();
}

Reader::Position Reader::position_of(std::size_t index) const {
  // The clamp lets error_at_next at the end of the input report the last position instead of
  // reading past it.
  if (index > data_.size()) index = data_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (data_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return Position{line, index - line_start};
}

// Places a message at an index the caller chooses instead of the reader's own.
ReadError Reader::syntax(std::string_view message, std::size_t at) const {
  const Position p = position_of(at);
  return ReadError{std::string(message), p.line, p.column};
}

ReadError Reader::error_here(std::string message) const {
  const Position p = position_of(index_);
  return ReadError{std::move(message), p.line, p.column};
}

// error_here names the byte just consumed. error_at_next names the byte at index_, which is not
// yet consumed, by counting it in.
ReadError Reader::error_at_next(std::string message) const {
  const Position p = position_of(index_ + 1);
  return ReadError{std::move(message), p.line, p.column};
}

// An error that already has a position keeps it; one made without a position is placed at the
// reader's current index.
ReadError Reader::place(ReadError e) const {
  if (e.positioned()) return e;
  return error_here(std::move(e.message));
}

std::optional<unsigned char> Reader::peek() const {
  if (index_ < data_.size()) return static_cast<unsigned char>(data_[index_]);
  return std::nullopt;
}

// Moves index_ past blanks for good. Every read below starts here, so blanks before a token are
// never scanned twice.
std::optional<unsigned char> Reader::peek_non_blank() {
  while (index_ < data_.size() && is_blank(static_cast<unsigned char>(data_[index_]))) ++index_;
  return peek();
}

// Only blanks may follow the value; the first other byte is reported.
ReadResult<void> Reader::end() {
  if (peek_non_blank()) return std::unexpected(error_at_next(std::string(kTrailingCharacters)));
  return {};
}

// Each byte is consumed before it is compared, so a mismatch is reported at the column of the
// wrong byte. "nul1" fails at the 1.
ReadResult<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofValue)));
    if (data_[index_++] != expected) return std::unexpected(error_here(std::string(kExpectedIdent)));
  }
  return {};
}

// The number after its optional "-" (already consumed when `positive` is false).
ReadResult<Number> Reader::parse_number(bool positive) {
  // start includes the minus, so from_chars below sees the whole signed text.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofValue)));
  const unsigned char first = static_cast<unsigned char>(data_[index_++]);
  std::uint64_t significand = 0;
  bool fits = true;
  bool nonzero = false;
  // JSON forbids leading zeros: "01" fails at the 1, while "0" alone or "0.5" goes on.
  if (first == '0') {
    auto c = peek();
    if (c && is_ascii_digit(*c)) return std::unexpected(error_at_next(std::string(kInvalidNumber)));
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    nonzero = true;
    for (auto c = peek(); c && is_ascii_digit(*c); c = peek()) {
      const std::uint64_t digit = *c - '0';
      // This stops adding before an overflow. With significand 1844674407370955161, digit 5 gives
      // (max-5)/10 = 1844674407370955161, which is not greater, so it fits as
      // 18446744073709551615. Digit 6 gives 1844674407370955160, so it does not fit.
      if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
      if (fits) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return std::unexpected(error_here(std::string(kInvalidNumber)));
  }

  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    eat();
    std::size_t digits = 0;
    for (auto c = peek(); c && is_ascii_digit(*c); c = peek()) {
      if (*c != '0') nonzero = true;
      ++digits;
      eat();
    }
    // A point needs at least one digit: "1." at the end of the input reports EOF, and "1.x"
    // reports an invalid number.
    if (digits == 0) {
      if (peek()) return std::unexpected(error_at_next(std::string(kInvalidNumber)));
      return std::unexpected(error_at_next(std::string(kEofValue)));
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exp = false;
    }
    // The exponent needs at least one digit after its optional sign.
    if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofValue)));
    const unsigned char e0 = static_cast<unsigned char>(data_[index_++]);
    if (!is_ascii_digit(e0)) return std::unexpected(error_here(std::string(kInvalidNumber)));
    std::int64_t exponent = e0 - '0';
    for (auto c = peek(); c && is_ascii_digit(*c); c = peek()) {
      eat();
      exponent = exponent * 10 + (*c - '0');
      // This is checked after each digit, so the exponent never exceeds int32 max times ten plus
      // nine and cannot overflow int64.
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits: infinity is refused, anything else is a zero.
        if (nonzero && positive_exp) return std::unexpected(error_here(std::string(kNumberOutOfRange)));
        while (peek() && is_ascii_digit(*peek())) eat();
        // Only the remaining digits are consumed. 1e-99999999999 gives 0.0, and 0e99999999999 also
        // gives 0.0 because nonzero is false.
        return Number::from_float(positive ? 0.0 : -0.0);
      }
    }
  }

  // Plain integers that fit 64 bits keep an integer kind; everything else goes through from_chars
  // as a double.
  if (!is_float && fits) {
    if (positive) return Number::from_unsigned(significand);
    // -0 cannot be a signed integer without losing its sign, so it becomes -0.0.
    if (significand == 0) return Number::from_float(-0.0);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand == kMinMagnitude) return Number::from_signed(std::numeric_limits<std::int64_t>::min());
    if (significand < kMinMagnitude) return Number::from_signed(-static_cast<std::int64_t>(significand));
  }
  const std::string_view text = data_.substr(start, index_ - start);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  // from_chars reports out of range in both directions, and overflows tells which: 1e400 is
  // refused, while 1e-400 becomes a zero carrying the number's sign.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(text)) return std::unexpected(error_here(std::string(kNumberOutOfRange)));
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc()) {
    return std::unexpected(error_here(std::string(kInvalidNumber)));
  }
  return Number::from_float(value);
}

ReadResult<std::uint16_t> Reader::hex_escape() {
  // With fewer than four bytes left, index_ moves to the end so that the EOF error points there.
  if (data_.size() - index_ < 4) {
    index_ = data_.size();
    return std::unexpected(error_here(std::string(kEofString)));
  }
  std::uint16_t n = 0;
  bool ok = true;
  // All four bytes are consumed even when one is not hex, so the error stands after the whole
  // escape.
  for (int k = 0; k < 4; ++k) {
    const int h = hex_digit_value(static_cast<unsigned char>(data_[index_ + k]));
    if (h < 0) ok = false;
    n = static_cast<std::uint16_t>((n << 4) | (h < 0 ? 0 : h));
  }
  index_ += 4;
  if (!ok) return std::unexpected(error_here(std::string(kInvalidEscape)));
  return n;
}

// Called just after the backslash; appends the decoded bytes to out.
ReadResult<void> Reader::parse_escape(std::string& out) {
  if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofString)));
  const char c = data_[index_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error_here(std::string(kInvalidEscape)));
  }
  auto n = hex_escape();
  if (!n) return std::unexpected(std::move(n.error()));
  // A trailing surrogate cannot start a character.
  if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error_here(std::string(kLoneSurrogate)));
  // A code unit outside the surrogate range is a whole character by itself and is written out as
  // UTF-8.
  if (*n < 0xD800 || *n > 0xDBFF) {
    append_utf8(out, *n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofString)));
    if (data_[index_++] != expected) return std::unexpected(error_here(std::string(kUnexpectedEndOfHexEscape)));
  }
  auto n2 = hex_escape();
  if (!n2) return std::unexpected(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error_here(std::string(kLoneSurrogate)));
  const std::uint32_t high = static_cast<std::uint32_t>(*n - 0xD800) << 10;
  append_utf8(out, static_cast<char32_t>((high | (*n2 - 0xDC00)) + 0x10000));
  return {};
}

ReadResult<void> Reader::ignore_escape() {
  if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofString)));
  switch (data_[index_++]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': {
      auto n = hex_escape();
      if (!n) return std::unexpected(std::move(n.error()));
      return {};
    }
    default: return std::unexpected(error_here(std::string(kInvalidEscape)));
  }
}

// The string after its opening quote.
ReadResult<void> Reader::parse_str(std::string& out) {
  out.clear();
  // start marks the first byte of the current unescaped run; each run is appended whole, not byte
  // by byte.
  std::size_t start = index_;
  while (true) {
    index_ = plain_run(data_, index_);
    if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofString)));
    const unsigned char c = static_cast<unsigned char>(data_[index_]);
    if (c == '"') {
      out.append(data_.substr(start, index_ - start));
      ++index_;
      // UTF-8 is checked once over the whole decoded string rather than run by run.
      if (!is_valid_utf8(out)) return std::unexpected(error_here(std::string(kInvalidCodePoint)));
      return {};
    }
    if (c == '\\') {
      out.append(data_.substr(start, index_ - start));
      ++index_;
      auto e = parse_escape(out);
      if (!e) return e;
      start = index_;
      continue;
    }
    // The byte is consumed so that the error column names the control byte itself.
    ++index_;
    return std::unexpected(error_here(std::string(kControlCharacter)));
  }
}

// Skips a string after its opening quote; its bytes are not checked as UTF-8.
ReadResult<void> Reader::ignore_str() {
  while (true) {
    index_ = plain_run(data_, index_);
    if (index_ >= data_.size()) return std::unexpected(error_here(std::string(kEofString)));
    const unsigned char c = static_cast<unsigned char>(data_[index_]);
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      auto e = ignore_escape();
      if (!e) return e;
      continue;
    }
    return std::unexpected(error_here(std::string(kControlCharacter)));
  }
}

// Skips a number (after its optional "-"): the grammar is checked, the value is not computed.
ReadResult<void> Reader::ignore_number() {
  // Follows parse_number's grammar, but no magnitude is checked, so 1e999999999999 passes here
  // even though parse_number refuses it.
  const auto first = peek();
  if (first) eat();
  if (first == '0') {
    if (peek() && is_ascii_digit(*peek())) return std::unexpected(error_at_next(std::string(kInvalidNumber)));
  } else if (first && *first >= '1' && *first <= '9') {
    while (peek() && is_ascii_digit(*peek())) eat();
  } else {
    return std::unexpected(error_here(std::string(kInvalidNumber)));
  }
  if (peek() == '.') {
    eat();
    bool digit = false;
    while (peek() && is_ascii_digit(*peek())) {
      eat();
      digit = true;
    }
    if (!digit) return std::unexpected(error_at_next(std::string(kInvalidNumber)));
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const auto e0 = peek();
    if (e0) eat();
    if (!e0 || !is_ascii_digit(*e0)) return std::unexpected(error_here(std::string(kInvalidNumber)));
    while (peek() && is_ascii_digit(*peek())) eat();
  }
  return {};
}

// The invalid-type failure for the value that stands next, which is read to name it.
ReadError Reader::invalid_type_here(std::string_view expecting) {
  // The offending scalar is consumed whole so that the message can name it. If the scalar is
  // itself malformed, that syntax error is returned instead of the type error.
  const auto c = peek();
  std::string unexpected;
  if (c == 'n') {
    eat();
    if (auto e = parse_ident("ull"); !e) return e.error();
    unexpected = "null";
  } else if (c == 't') {
    eat();
    if (auto e = parse_ident("rue"); !e) return e.error();
    unexpected = unexpected_bool(true);
  } else if (c == 'f') {
    eat();
    if (auto e = parse_ident("alse"); !e) return e.error();
    unexpected = unexpected_bool(false);
  } else if (c == '-' || (c && is_ascii_digit(*c))) {
    const bool positive = c != '-';
    if (!positive) eat();
    auto n = parse_number(positive);
    if (!n) return n.error();
    unexpected = n->unexpected();
  } else if (c == '"') {
    eat();
    std::string s;
    if (auto e = parse_str(s); !e) return e.error();
    unexpected = unexpected_string(s);
  } else if (c == '[') {
    // Containers are named without being consumed.
    unexpected = "sequence";
  } else if (c == '{') {
    unexpected = "map";
  } else {
    return error_at_next(std::string(kExpectedValue));
  }
  // The error is positioned after the scalar: expecting a string at 42 reports the column of the
  // 2.
  return error_here(invalid_type(unexpected, expecting));
}

ReadResult<void> Reader::enter() {
  // Each opened array or object takes one level. Reaching zero refuses the bracket at its own
  // column, because it is not yet consumed.
  if (--remaining_depth_ == 0) return std::unexpected(error_at_next(std::string(kRecursionLimitExceeded)));
  return {};
}

// The text is fully decoded before visit sees it; a visitor error with no position is placed just
// after the closing quote.
ReadResult<void> Reader::string(std::string_view expecting,
                                const std::function<ReadResult<void>(std::string&&)>& visit) {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  if (*c != '"') return std::unexpected(invalid_type_here(expecting));
  eat();
  std::string text;
  if (auto e = parse_str(text); !e) return e;
  if (auto v = visit(std::move(text)); !v) return std::unexpected(place(std::move(v.error())));
  return {};
}

// The minus is consumed here, and parse_number is told so through positive.
ReadResult<void> Reader::number(std::string_view expecting,
                                const std::function<ReadResult<void>(const Number&)>& visit) {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  if (*c != '-' && !is_ascii_digit(*c)) return std::unexpected(invalid_type_here(expecting));
  const bool positive = *c != '-';
  if (!positive) eat();
  auto n = parse_number(positive);
  if (!n) return std::unexpected(std::move(n.error()));
  if (auto v = visit(*n); !v) return std::unexpected(place(std::move(v.error())));
  return {};
}

ReadResult<void> Reader::boolean(std::string_view expecting, const std::function<ReadResult<void>(bool)>& visit) {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  bool b = false;
  if (*c == 't') {
    eat();
    if (auto e = parse_ident("rue"); !e) return e;
    b = true;
  } else if (*c == 'f') {
    eat();
    if (auto e = parse_ident("alse"); !e) return e;
  } else {
    return std::unexpected(invalid_type_here(expecting));
  }
  if (auto v = visit(b); !v) return std::unexpected(place(std::move(v.error())));
  return {};
}

// Consumes null and returns false. For anything else only blanks are consumed, and true says that
// a value follows for the caller to read.
ReadResult<bool> Reader::option() {
  if (peek_non_blank() == 'n') {
    eat();
    if (auto e = parse_ident("ull"); !e) return std::unexpected(std::move(e.error()));
    return false;
  }
  return true;
}

// QuickValue reads from index_, but index_ moves only on its success, so the full parse restarts
// at the same byte and reports any fault with its own texts and positions.
ReadResult<Value> Reader::value() {
  if (mode_ == Mode::Text) {
    std::size_t used = 0;
    if (auto quick = QuickValue(data_.substr(index_), remaining_depth_).read(used)) {
      index_ += used;
      return std::move(*quick);
    }
  }
  return parse_value_inner();
}

// On success, the bytes that compact_prefix measures from index_ come back as a view into the
// input and are skipped without building a Value.
std::optional<std::string_view> Reader::take_compact() {
  // Only where the reader itself would take that depth.
  if (mode_ != Mode::Text || remaining_depth_ <= kCompactMaxDepth + 1) return std::nullopt;
  const auto length = compact_prefix(data_.substr(index_));
  if (!length) return std::nullopt;
  const std::string_view text = data_.substr(index_, *length);
  index_ += *length;
  return text;
}

// Bypasses the quick road and reads with parse_value_inner, whatever the mode.
ReadResult<Value> Reader::value_exact() { return parse_value_inner(); }

// Recurses once per nested array or object, bounded by enter().
ReadResult<Value> Reader::parse_value_inner() {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  switch (*c) {
    case 'n':
      eat();
      if (auto e = parse_ident("ull"); !e) return std::unexpected(std::move(e.error()));
      return Value(nullptr);
    case 't':
      eat();
      if (auto e = parse_ident("rue"); !e) return std::unexpected(std::move(e.error()));
      return Value(true);
    case 'f':
      eat();
      if (auto e = parse_ident("alse"); !e) return std::unexpected(std::move(e.error()));
      return Value(false);
    case '"': {
      eat();
      std::string s;
      if (auto e = parse_str(s); !e) return std::unexpected(std::move(e.error()));
      return Value(std::move(s));
    }
    case '[': {
      if (auto e = enter(); !e) return std::unexpected(std::move(e.error()));
      eat();
      Value array = Value::array();
      // Seq::next handles commas and trailing commas. It returns false only at ']', which end_seq
      // then consumes.
      Seq seq(*this);
      while (true) {
        auto more = seq.next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto element = parse_value_inner();
        if (!element) return element;
        array.push_back(std::move(*element));
      }
      leave();
      if (auto e = end_seq(); !e) return std::unexpected(std::move(e.error()));
      return array;
    }
    case '{': {
      if (auto e = enter(); !e) return std::unexpected(std::move(e.error()));
      eat();
      Value object = Value::object();
      auto& members = static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
      // A later member of the same name replaces the earlier one's value in its place. The few
      // members of a small object are compared one by one; a larger object gets an index.
      constexpr std::size_t kScannedMembers = 16;
      // Built lazily, only once the object grows past kScannedMembers, from the members gathered
      // so far. It maps each key to its slot in members.
      std::unordered_map<std::string, std::size_t> index;
      Map map(*this);
      while (true) {
        auto key = map.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (auto e = map.value_start(); !e) return std::unexpected(std::move(e.error()));
        auto member = parse_value_inner();
        if (!member) return member;
        std::size_t at = members.size();
        // The scan runs while at most 16 members exist: the 17th key is still compared one by one,
        // and from the 18th on keys go through the index.
        if (members.size() <= kScannedMembers) {
          for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == **key) {
              at = i;
              break;
            }
          }
        } else {
          if (index.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
          }
          // try_emplace offers the next free slot, and an existing key returns its old slot, so at
          // differs from members.size() only for a duplicate.
          auto [it, inserted] = index.try_emplace(**key, members.size());
          at = it->second;
        }
        if (at == members.size()) {
          members.emplace_back(std::move(**key), std::move(*member));
        } else {
          members[at].second = std::move(*member);
        }
      }
      leave();
      if (auto e = end_map(); !e) return std::unexpected(std::move(e.error()));
      return object;
    }
    default:
      if (*c == '-' || is_ascii_digit(*c)) {
        const bool positive = *c != '-';
        if (!positive) eat();
        auto n = parse_number(positive);
        if (!n) return std::unexpected(std::move(n.error()));
        return n->to_value();
      }
      // Any other byte is reported at its own column.
      return std::unexpected(error_at_next(std::string(kExpectedValue)));
  }
}

ReadResult<void> Reader::skip() {
  // Walks one value without building it and without recursion. stack holds the kinds of the outer
  // containers, innermost last; enclosing is the container whose element was just read, unset only
  // before the first value. No enter() is called, so no nesting limit applies.
  std::vector<unsigned char> stack;
  std::optional<unsigned char> enclosing;
  while (true) {
    const auto c = peek_non_blank();
    if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
    std::optional<unsigned char> frame;
    switch (*c) {
      case 'n':
        eat();
        if (auto e = parse_ident("ull"); !e) return e;
        break;
      case 't':
        eat();
        if (auto e = parse_ident("rue"); !e) return e;
        break;
      case 'f':
        eat();
        if (auto e = parse_ident("alse"); !e) return e;
        break;
      case '-':
        eat();
        if (auto e = ignore_number(); !e) return e;
        break;
      case '"':
        eat();
        if (auto e = ignore_str(); !e) return e;
        break;
      case '[':
      case '{':
        // Opening a container parks the current one on the stack; frame marks that none of the new
        // container's elements has been read yet.
        if (enclosing) stack.push_back(*enclosing);
        enclosing.reset();
        eat();
        frame = *c;
        break;
      default:
        if (!is_ascii_digit(*c)) return std::unexpected(error_at_next(std::string(kExpectedValue)));
        if (auto e = ignore_number(); !e) return e;
    }

    bool accept_comma = false;
    unsigned char current = 0;
    // After a scalar, or after a container has closed, the next byte must be a comma or the closer
    // of the container around it. At top level the value is complete.
    if (frame) {
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!stack.empty()) {
      accept_comma = true;
      current = stack.back();
      stack.pop_back();
    } else {
      return {};
    }

    while (true) {
      const auto d = peek_non_blank();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      // A closer ends current, and the outer container comes off the stack and must in turn see a
      // comma or its own closer. In [[1]], both ']' are handled by this loop.
      const bool closes = (d == ']' && current == '[') || (d == '}' && current == '{');
      if (!closes) {
        if (!d) {
          return std::unexpected(error_at_next(std::string(current == '[' ? kEofList : kEofObject)));
        }
        if (accept_comma) {
          return std::unexpected(
              error_at_next(std::string(current == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd)));
        }
        // Right after an opening bracket, a byte that is not a closer starts the first element.
        break;
      }
      eat();
      if (stack.empty()) return {};
      current = stack.back();
      stack.pop_back();
      accept_comma = true;
    }

    // Inside an object, each element is preceded by a string key and a colon, which are skipped
    // here.
    if (current == '{') {
      const auto q = peek_non_blank();
      if (q == '"') {
        eat();
      } else if (q) {
        return std::unexpected(error_at_next(std::string(kKeyMustBeString)));
      } else {
        return std::unexpected(error_at_next(std::string(kEofObject)));
      }
      if (auto e = ignore_str(); !e) return e;
      const auto colon = peek_non_blank();
      if (colon == ':') {
        eat();
      } else if (colon) {
        return std::unexpected(error_at_next(std::string(kExpectedColon)));
      } else {
        return std::unexpected(error_at_next(std::string(kEofObject)));
      }
    }
    enclosing = current;
  }
}

// Runs after Seq::next has seen ']', or after a visitor stopped early. A leftover comma is told
// apart by what follows it: ']' means a trailing comma, and anything else means unread elements.
ReadResult<void> Reader::end_seq() {
  const auto c = peek_non_blank();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_non_blank() == ']') return std::unexpected(error_at_next(std::string(kTrailingComma)));
    return std::unexpected(error_at_next(std::string(kTrailingCharacters)));
  }
  if (c) return std::unexpected(error_at_next(std::string(kTrailingCharacters)));
  return std::unexpected(error_at_next(std::string(kEofList)));
}

// Any leftover comma is reported as a trailing comma, whether or not a member follows it.
ReadResult<void> Reader::end_map() {
  const auto c = peek_non_blank();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(error_at_next(std::string(kTrailingComma)));
  if (c) return std::unexpected(error_at_next(std::string(kTrailingCharacters)));
  return std::unexpected(error_at_next(std::string(kEofObject)));
}

ReadResult<void> Reader::seq(std::string_view expecting, const std::function<ReadResult<void>(Seq&)>& visit) {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  if (*c != '[') return std::unexpected(invalid_type_here(expecting));
  if (auto e = enter(); !e) return e;
  eat();
  Seq s(*this);
  auto ret = visit(s);
  leave();
  // A positioned visitor error returns at once, without the closer being checked. An unpositioned
  // one is placed only after end_seq has run, so its column lies past the closer.
  if (!ret && ret.error().positioned()) return ret;
  // In Tree mode, a visitor that stops early learns the array's real length: the rest is skipped
  // and counted, so reading two of [1,2,3] reports an invalid length of 3. In Text mode, end_seq
  // refuses the leftover comma instead.
  if (ret && mode_ == Mode::Tree && peek_non_blank() == ',') {
    std::size_t total = s.count_;
    while (peek_non_blank() == ',') {
      eat();
      if (auto e = skip(); !e) return e;
      ++total;
    }
    ret = read_fail(invalid_length(total, "fewer elements in array"));
  }
  auto end = end_seq();
  if (!ret) return std::unexpected(place(std::move(ret.error())));
  return end;
}

// Same order as seq, without counting leftover members.
ReadResult<void> Reader::map(std::string_view expecting, const std::function<ReadResult<void>(Map&)>& visit) {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  if (*c != '{') return std::unexpected(invalid_type_here(expecting));
  if (auto e = enter(); !e) return e;
  eat();
  Map m(*this);
  auto ret = visit(m);
  leave();
  if (!ret && ret.error().positioned()) return ret;
  auto end = end_map();
  if (!ret) return std::unexpected(place(std::move(ret.error())));
  return end;
}

// Takes either form: a bracket goes to seq with as_seq, a brace to map with as_map.
ReadResult<void> Reader::record(std::string_view expecting, const std::function<ReadResult<void>(Seq&)>& as_seq,
                                const std::function<ReadResult<void>(Map&)>& as_map) {
  const auto c = peek_non_blank();
  if (!c) return std::unexpected(error_at_next(std::string(kEofValue)));
  if (*c == '[') return seq(expecting, as_seq);
  if (*c == '{') return map(expecting, as_map);
  return std::unexpected(invalid_type_here(expecting));
}

// Returns false at ']' without consuming it. On true an element follows, which the caller must
// read or skip before calling again.
ReadResult<bool> Reader::Seq::next() {
  auto c = r_.peek_non_blank();
  if (c == ']') return false;
  // A comma is taken only after an element. A comma before the first element lets next return
  // true, and the value read then fails on it.
  if (c == ',' && !first_) {
    r_.eat();
    c = r_.peek_non_blank();
  } else if (c) {
    if (!first_) return std::unexpected(r_.error_at_next(std::string(kExpectedListCommaOrEnd)));
    first_ = false;
  } else {
    return std::unexpected(r_.error_at_next(std::string(kEofList)));
  }
  if (c == ']') return std::unexpected(r_.error_at_next(std::string(kTrailingComma)));
  if (!c) return std::unexpected(r_.error_at_next(std::string(kEofValue)));
  // count_ counts the elements handed out; seq() reads it for the length report.
  ++count_;
  return true;
}

// Returns no key at '}' without consuming it. After a key, the caller must call value_start or
// skip_value before asking for the next key.
ReadResult<std::optional<std::string>> Reader::Map::next_key() {
  auto c = r_.peek_non_blank();
  if (c == '}') return std::optional<std::string>();
  if (c == ',' && !first_) {
    r_.eat();
    c = r_.peek_non_blank();
  } else if (c) {
    if (!first_) return std::unexpected(r_.error_at_next(std::string(kExpectedObjectCommaOrEnd)));
    first_ = false;
  } else {
    return std::unexpected(r_.error_at_next(std::string(kEofObject)));
  }
  if (c == '"') {
    r_.eat();
    std::string key;
    if (auto e = r_.parse_str(key); !e) return std::unexpected(std::move(e.error()));
    return std::optional<std::string>(std::move(key));
  }
  if (c == '}') return std::unexpected(r_.error_at_next(std::string(kTrailingComma)));
  if (c) return std::unexpected(r_.error_at_next(std::string(kKeyMustBeString)));
  return std::unexpected(r_.error_at_next(std::string(kEofValue)));
}

// Consumes the colon between a key and its value.
ReadResult<void> Reader::Map::value_start() {
  const auto c = r_.peek_non_blank();
  if (c == ':') {
    r_.eat();
    return {};
  }
  if (c) return std::unexpected(r_.error_at_next(std::string(kExpectedColon)));
  return std::unexpected(r_.error_at_next(std::string(kEofObject)));
}

// Consumes the colon, then the whole value, without building it.
ReadResult<void> Reader::Map::skip_value() {
  if (auto e = value_start(); !e) return e;
  return r_.skip();
}

// Reads one whole document: a value followed only by blanks. "1 2" fails with trailing characters
// at the 2.
ReadResult<Value> parse_value(std::string_view bytes) {
  Reader r(bytes);
  auto v = r.value();
  if (!v) return v;
  if (auto e = r.end(); !e) return std::unexpected(std::move(e.error()));
  return v;
}

// The same parse, with its ReadError converted by to_error and wrapped by fail.
Result<Value> parse(std::string_view bytes) {
  auto v = parse_value(bytes);
  if (!v) return fail(v.error().to_error());
  return std::move(*v);
}

}  // namespace zelto::json
