#include "json/compact.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "core/ascii.hpp"
#include "json/number_scan_internal.hpp"
#include "core/utf8.hpp"
#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace zelto::json {
namespace {

// Walks one value in the compact writer's form and stops at the first byte the writer would not
// have made. It only has to be right when it says yes; a no sends the text to the reader.
class CompactScan {
 public:
  explicit CompactScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<std::size_t> value_length() {
    const char* start = p_;
    if (!value()) return std::nullopt;
    // A number that seems to end before more of a number ("1.0E5") is not cut short here.
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-')) return std::nullopt;
    return static_cast<std::size_t>(p_ - start);
  }

 private:
  static constexpr int kMaxDepth = kCompactMaxDepth;
  // Member names of the objects being walked, for the duplicate check; wider objects are left to
  // the reader.
  static constexpr std::size_t kMaxNames = 64;

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Whether eight bytes hold no quote, backslash, control character or non-ASCII byte (each
  // test marks at least the first byte it matches by its high bit).
  static bool plain_word(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t marked = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) | w;
    return (marked & kHighs) == 0;
  }

  // p_ on the opening quote; `raw` gets the bytes between the quotes as they stand.
  bool string(std::string_view& raw) {
    const char* start = ++p_;
    bool high = false;
    while (true) {
      while (end_ - p_ >= 8 && plain_word(p_)) p_ += 8;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        high = true;
      } else if (c == '\\') {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
          case '"': case '\\': case 'b': case 't': case 'n': case 'f': case 'r':
            p_ += 2;
            continue;
          case 'u': {
            // Only the control characters without a short escape are written as \u00xx, in
            // lowercase hexadecimal.
            if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
            const char h = p_[5];
            const bool lower_hex = is_ascii_digit(static_cast<unsigned char>(h)) || (h >= 'a' && h <= 'f');
            if (!lower_hex) return false;
            const int code = (p_[4] - '0') * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
            if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
            p_ += 6;
            continue;
          }
          default:
            return false;
        }
      }
      ++p_;
    }
    raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    // Escapes are ASCII, so the text as it stands is UTF-8 exactly when the string is.
    return !high || is_valid_utf8(raw);
  }

  bool number() {
    // Our writer prints exponents as "e", "-" and at most three digits.
    detail::NumberToken token{};
    if (!detail::scan_number(p_, end_, {.any_exponent_form = false, .max_exponent_digits = 3}, token)) return false;
    const char* start = token.start;
    const char* int_end = token.int_end;
    const bool negative = token.negative;
    const bool is_float = token.is_float;
    if (!is_float) {
      // An integer is written back as it is read only when it fits 64 bits ("-0" reads as a double).
      // Eighteen digits or fewer always fit (no leading zeros: "0" alone is zero).
      const std::ptrdiff_t digits = int_end - start - (negative ? 1 : 0);
      if (digits <= 18) return !(negative && digits == 1 && int_end[-1] == '0');
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] = std::from_chars(start + (negative ? 1 : 0), int_end, magnitude);
      if (ec != std::errc() || ptr != int_end) return false;
      return !negative || (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63));
    }
    // A double: the text must be its shortest round-trip layout.
    double x = 0.0;
    const auto [ptr, ec] = std::from_chars(start, p_, x);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(x)) return false;
    return format_f64(x) == std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case 'n': return literal("null");
      case 't': return literal("true");
      case 'f': return literal("false");
      case '"': {
        std::string_view raw;
        return string(raw);
      }
      case '[': return array();
      case '{': return object();
      default: return (*p_ == '-' || is_ascii_digit(static_cast<unsigned char>(*p_))) && number();
    }
  }

  bool array() {
    if (++depth_ > kMaxDepth) return false;
    ++p_;
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    while (true) {
      if (!value()) return false;
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    --depth_;
    return true;
  }

  bool object() {
    if (++depth_ > kMaxDepth) return false;
    ++p_;
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    const std::size_t first_name = names_used_;
    while (true) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string_view name;
      if (!string(name)) return false;
      // Each string has one compact form, so equal names have equal bytes.
      for (std::size_t i = first_name; i < names_used_; ++i) {
        if (names_[i].size == name.size() && std::memcmp(names_[i].data, name.data(), name.size()) == 0) return false;
      }
      if (names_used_ == kMaxNames) return false;
      names_[names_used_++] = {name.data(), name.size()};
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value()) return false;
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    names_used_ = first_name;
    --depth_;
    return true;
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Left unset until used: a scan is made for every value read, and most objects are small.
  struct Name {
    const char* data;
    std::size_t size;
  };
  std::array<Name, kMaxNames> names_;
  std::size_t names_used_ = 0;
};

// Past one value of text known to be in compact form.
const char* skip_compact(const char* p, const char* end) {
  int depth = 0;
  do {
    switch (*p) {
      case '"':
        // To the next quote that no backslash escapes (one after an even run of them).
        while (true) {
          const char* q = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
          std::size_t backslashes = 0;
          while (q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
          p = q;
          if (backslashes % 2 == 0) break;
        }
        ++p;
        break;
      case '[': case '{': ++depth; ++p; break;
      case ']': case '}': --depth; ++p; break;
      case ',': case ':': ++p; break;
      default:
        // A literal or a number runs to the next delimiter.
        while (*p != ',' && *p != ']' && *p != '}' && *p != ':' && *p != '\0') ++p;
        break;
    }
  } while (depth > 0);
  return p;
}

const Value& null_value() {
  static const Value null;
  return null;
}

}  // namespace

std::optional<std::size_t> compact_prefix(std::string_view text) { return CompactScan(text).value_length(); }

bool is_compact_form(std::string_view text) {
  const auto length = compact_prefix(text);
  return length && *length == text.size();
}

namespace {

// Blocks of this size hold the texts of a few hundred manifest rows; a text too large to share
// one well gets a block of its own.
constexpr std::size_t kBlockSize = 16 * 1024;
constexpr std::size_t kOwnBlockFrom = kBlockSize / 4;

// A copy of `text` followed by a NUL, in storage of its own.
std::pair<std::string_view, std::shared_ptr<const char[]>> own_copy(std::string_view text) {
  std::shared_ptr<char[]> storage = std::make_shared_for_overwrite<char[]>(text.size() + 1);
  std::memcpy(storage.get(), text.data(), text.size());
  storage[text.size()] = '\0';
  return {std::string_view(storage.get(), text.size()), std::move(storage)};
}

// The text of an object of these members, written at `out` (which has room for it and a NUL).
std::size_t object_size(std::span<const CompactMember> members) {
  std::size_t size = 2;
  for (const auto& m : members) size += m.name.size() + m.value.size() + 2;
  return size - (members.empty() ? 0 : 1);
}

std::string_view write_object(char* out, std::span<const CompactMember> members) {
  char* p = out;
  *p++ = '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) *p++ = ',';
    p = std::copy(members[i].name.begin(), members[i].name.end(), p);
    *p++ = ':';
    p = std::copy(members[i].value.begin(), members[i].value.end(), p);
  }
  *p++ = '}';
  *p = '\0';
  return std::string_view(out, static_cast<std::size_t>(p - out));
}

}  // namespace

CompactValue::CompactValue(Value value) : parsed_(new Value(std::move(value))) {}

CompactValue::CompactValue(const CompactValue& other) : text_(other.text_), storage_(other.storage_) {
  if (text_.empty()) {
    if (const Value* v = other.parsed()) parsed_.store(new Value(*v), std::memory_order_relaxed);
  }
}

// Moves, assignments and the destructor own both values outright (no other thread may look at
// them meanwhile), so plain loads and stores do; only value() on a shared value needs ordering.
CompactValue::CompactValue(CompactValue&& other) noexcept
    : text_(std::exchange(other.text_, {})),
      storage_(std::move(other.storage_)),
      parsed_(other.parsed_.load(std::memory_order_relaxed)) {
  other.parsed_.store(nullptr, std::memory_order_relaxed);
}

CompactValue& CompactValue::operator=(const CompactValue& other) {
  if (this != &other) *this = CompactValue(other);
  return *this;
}

CompactValue& CompactValue::operator=(CompactValue&& other) noexcept {
  if (this != &other) {
    delete parsed_.load(std::memory_order_relaxed);
    text_ = std::exchange(other.text_, {});
    storage_ = std::move(other.storage_);
    parsed_.store(other.parsed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.parsed_.store(nullptr, std::memory_order_relaxed);
  }
  return *this;
}

CompactValue::~CompactValue() { delete parsed_.load(std::memory_order_relaxed); }

void CompactValue::reset() {
  delete parsed_.load(std::memory_order_relaxed);
  parsed_.store(nullptr, std::memory_order_relaxed);
  text_ = {};
  storage_.reset();
}

std::optional<CompactValue> CompactValue::from_compact(std::string_view text) {
  if (!is_compact_form(text)) return std::nullopt;
  return from_compact_part(text);
}

CompactValue CompactValue::from_compact_part(std::string_view part) {
  auto [text, storage] = own_copy(part);
  return CompactValue(text, std::move(storage));
}

CompactValue CompactValue::part(std::string_view part) const { return CompactValue(part, storage_); }

CompactValue CompactValue::object_of(std::span<const CompactMember> members) {
  const std::size_t size = object_size(members);
  std::shared_ptr<char[]> storage = std::make_shared_for_overwrite<char[]>(size + 1);
  const std::string_view text = write_object(storage.get(), members);
  return CompactValue(text, std::move(storage));
}

char* CompactTexts::room(std::size_t size) {
  if (size >= kOwnBlockFrom) {
    block_ = std::make_shared_for_overwrite<char[]>(size + 1);
    used_ = capacity_ = size + 1;
    return block_.get();
  }
  if (!block_ || capacity_ - used_ < size + 1) {
    block_ = std::make_shared_for_overwrite<char[]>(kBlockSize);
    used_ = 0;
    capacity_ = kBlockSize;
  }
  char* at = block_.get() + used_;
  used_ += size + 1;
  return at;
}

CompactValue CompactTexts::keep(std::string_view text) { return keep_joined(text, ""); }

ReadResult<CompactValue> CompactTexts::read(std::string_view text) {
  if (is_compact_form(text)) return keep(text);
  auto v = parse_value(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return CompactValue(std::move(*v));
}

CompactValue CompactTexts::keep_joined(std::string_view head, std::string_view tail) {
  char* at = room(head.size() + tail.size());
  std::memcpy(at, head.data(), head.size());
  std::memcpy(at + head.size(), tail.data(), tail.size());
  at[head.size() + tail.size()] = '\0';
  return CompactValue(std::string_view(at, head.size() + tail.size()), block_);
}

CompactValue CompactTexts::object_of(std::span<const CompactMember> members) {
  const std::string_view text = write_object(room(object_size(members)), members);
  return CompactValue(text, block_);
}

std::optional<std::vector<CompactMember>> CompactValue::members() const {
  if (text_.empty() || text_.front() != '{') return std::nullopt;
  std::vector<CompactMember> out;
  if (text_.size() == 2) return out;
  const char* const end = text_.data() + text_.size();
  const char* p = text_.data() + 1;
  while (true) {
    const char* name_end = skip_compact(p, end);
    const char* value_end = skip_compact(name_end + 1, end);
    out.push_back({std::string_view(p, static_cast<std::size_t>(name_end - p)),
                   std::string_view(name_end + 1, static_cast<std::size_t>(value_end - name_end - 1))});
    if (*value_end == '}') return out;
    p = value_end + 1;
  }
}

ValueReader<CompactValue> compact_value() {
  return [](Reader& r) -> ReadResult<CompactValue> {
    if (auto text = r.take_compact()) return CompactValue::from_compact_part(*text);
    auto v = r.value();
    if (!v) return std::unexpected(std::move(v.error()));
    return CompactValue(std::move(*v));
  };
}

ReadResult<CompactValue> CompactValue::read(std::string_view text) {
  if (is_compact_form(text)) return from_compact_part(text);
  auto v = parse_value(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return CompactValue(std::move(*v));
}

const Value& CompactValue::value() const {
  if (const Value* v = parsed()) return *v;
  if (text_.empty()) return null_value();
  // Text in compact form always reads; two threads may both parse it, and the first to store its
  // value wins.
  auto made = std::make_unique<Value>(parse_value(text_).value_or(Value()));
  Value* expected = nullptr;
  if (parsed_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *made.release();
  }
  return *expected;
}

Value& CompactValue::edit() {
  if (parsed() == nullptr) {
    if (text_.empty()) {
      parsed_.store(new Value(), std::memory_order_release);
    } else {
      (void)value();
    }
  }
  text_ = {};
  storage_.reset();
  return *parsed();
}

Value CompactValue::take() && {
  Value out = std::move(edit());
  reset();
  return out;
}

bool CompactValue::is_object() const { return text_.empty() ? value().is_object() : text_.front() == '{'; }

bool CompactValue::is_null() const { return text_.empty() ? value().is_null() : text_ == "null"; }

std::optional<std::string_view> CompactValue::text() const {
  if (text_.empty()) return std::nullopt;
  return text_;
}

Result<void> CompactValue::append_compact(std::string& out) const {
  if (!text_.empty()) {
    out += text_;
    return {};
  }
  return json::append_compact(out, value());
}

Result<std::string> CompactValue::to_compact() const {
  if (!text_.empty()) return std::string(text_);
  return json::to_compact(value());
}

bool CompactValue::has_member(std::string_view key) const {
  if (text_.empty()) {
    const Value& v = value();
    return v.is_object() && v.find(key) != v.end();
  }
  return find_member(key).has_value();
}

std::optional<CompactValue::MemberAt> CompactValue::find_member(std::string_view key) const {
  // Most objects do not hold the name anywhere at all.
  if (text_.empty() || text_.front() != '{' || text_.size() == 2 || text_.find(key) == std::string_view::npos) {
    return std::nullopt;
  }
  // Member by member: the name, then past its value. The text ends at its closing brace, and is
  // always followed by a byte that stops a number at the very end.
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + 1;
  while (true) {
    const char* name_end = skip_compact(p, end);
    const std::string_view name(p + 1, static_cast<std::size_t>(name_end - p - 2));
    const char* value_end = skip_compact(name_end + 1, end);
    if (name == key) {
      // The brace that opens the object stays in the text before a first member.
      const std::size_t before = p - 1 == begin ? 1 : static_cast<std::size_t>(p - 1 - begin);
      return MemberAt{std::string_view(begin, before),
                      std::string_view(name_end + 1, static_cast<std::size_t>(value_end - name_end - 1)), *value_end == '}'};
    }
    if (*value_end == '}') return std::nullopt;
    p = value_end + 1;
  }
}

bool equal(const CompactValue& a, const CompactValue& b) {
  const auto ta = a.text();
  const auto tb = b.text();
  if (ta && tb && *ta == *tb) return true;
  return equal(a.value(), b.value());
}

}  // namespace zelto::json
