#pragma once
// JSON values kept as their compact text.
//
// Most manifest rows are read, hashed and written again without anyone looking inside their
// metadata; parsing every row's JSON into a tree and writing the tree back costs several small
// allocations a row for nothing. A CompactValue keeps text that is exactly what the compact writer
// (json/write.hpp) makes of the value it reads as, hands those bytes out as they are, and parses
// them only when the value itself is asked for. Any other text is parsed at once and written
// again from the value, so the bytes handed out are always the compact writer's.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace zelto::json {

// The length of the JSON value at the start of `text` when it is in the compact writer's exact
// form (to_compact of the value it reads as gives the same bytes, and it reads without fault);
// none when it is not, or when telling would take more than a quick look (very deep or very wide
// values). Checked: no blanks; strings valid UTF-8 with only the escapes the writer makes; integers
// without leading zeros that fit 64 bits; doubles in their shortest round-trip layout; no member
// name twice in an object.
std::optional<std::size_t> compact_prefix(std::string_view text);
// The deepest nesting of arrays and objects compact_prefix looks into.
inline constexpr int kCompactMaxDepth = 64;
// The whole text is one value in compact form.
bool is_compact_form(std::string_view text);

// A member of an object in compact form: its name as written (quotes included) and its value.
struct CompactMember {
  std::string_view name;
  std::string_view value;
};

class CompactTexts;

class CompactValue {
 public:
  // JSON null.
  CompactValue() = default;
  CompactValue(std::nullptr_t) {}  // NOLINT: as a Value is made from nullptr
  // A value made in memory; its text is written when asked for (and may then fail, as
  // to_compact does for a string that is not UTF-8).
  CompactValue(Value value);  // NOLINT: rows are filled with plain values
  CompactValue(const CompactValue& other);
  CompactValue(CompactValue&& other) noexcept;
  CompactValue& operator=(const CompactValue& other);
  CompactValue& operator=(CompactValue&& other) noexcept;
  ~CompactValue();

  // Text that is_compact_form accepts, kept as it is; none for any other text.
  static std::optional<CompactValue> from_compact(std::string_view text);
  // A part of text in compact form that is itself a whole value (a member's value as members()
  // gives it), kept as it is without a second look.
  static CompactValue from_compact_part(std::string_view part);
  // The same for a part of this value's own text (one of its members() values), sharing its
  // storage instead of copying it.
  CompactValue part(std::string_view part) const;
  // An object of these members in this order, names distinct, each taken from members() of a
  // value in compact form (or written by the compact writer).
  static CompactValue object_of(std::span<const CompactMember> members);
  // One JSON text (blanks may follow): kept as it is when in compact form, else parsed with
  // parse_value and its failure returned.
  static ReadResult<CompactValue> read(std::string_view text);

  // The value; text held is parsed on the first call (safe from several threads at once).
  const Value& value() const;
  // The value to change in place; the text held is dropped.
  Value& edit();
  // The value, taken out.
  Value take() &&;

  bool is_object() const;
  bool is_null() const;
  // The compact text when it is held as text.
  std::optional<std::string_view> text() const;
  // The compact text appended to `out` (nothing appended on failure).
  Result<void> append_compact(std::string& out) const;
  Result<std::string> to_compact() const;
  // The members in order of an object held as compact text; none for a value held parsed or no
  // object. They are views into this value's text: keep the value alive and unchanged while
  // they are used.
  std::optional<std::vector<CompactMember>> members() const;
  // Whether an object holds a member of that name (false for a value that is no object). `key`
  // must need no escaping.
  bool has_member(std::string_view key) const;
  // Where an object held as compact text holds the member of that name: the text before it (the
  // opening brace and the members before, without the comma in front of its name), its value,
  // and whether it is the last member. None when it holds no such member, or for a value held
  // parsed or no object. Views into this value's text, as members() gives. `key` must need no
  // escaping.
  struct MemberAt {
    std::string_view before;
    std::string_view value;
    bool last;
  };
  std::optional<MemberAt> find_member(std::string_view key) const;

 private:
  friend class CompactTexts;
  CompactValue(std::string_view text, std::shared_ptr<const char[]> storage)
      : text_(text), storage_(std::move(storage)) {}

  Value* parsed() const { return parsed_.load(std::memory_order_acquire); }
  void reset();

  // Text in compact form, or empty when the value is held parsed (no JSON text is empty). It
  // lies in storage_, which values read together share, and is always followed by a byte that
  // cannot continue it (a NUL, or the comma or brace after a member's value).
  std::string_view text_;
  std::shared_ptr<const char[]> storage_;
  // The parsed value, made on demand from text_ or given; null with no text means JSON null.
  mutable std::atomic<Value*> parsed_{nullptr};
};

// Storage for many compact texts in few allocations. Values kept through it hold a share of a
// block of text rather than a string of their own, so that reading a large manifest does not
// allocate, and later free, a string per row. A block lives as long as any value in it.
class CompactTexts {
 public:
  // A value holding a copy of `text`, which must be one whole value in compact form (a member's
  // value as members() gives it, or text compact_prefix measured).
  CompactValue keep(std::string_view text);
  // One JSON text: kept here when in compact form, else parsed as CompactValue::read does.
  ReadResult<CompactValue> read(std::string_view text);
  // CompactValue::object_of, its text written here.
  CompactValue object_of(std::span<const CompactMember> members);
  // A value holding the text of `head` followed by `tail`, which together must be one whole
  // value in compact form.
  CompactValue keep_joined(std::string_view head, std::string_view tail);

 private:
  // Room for `size` bytes and the NUL after them.
  char* room(std::size_t size);

  std::shared_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Any JSON value, kept as its text when it is in compact form right where the reader stands
// (Reader::take_compact), else read as json::value() reads it.
ValueReader<CompactValue> compact_value();

// Values compare as json::equal compares them; the same compact text is the same value.
bool equal(const CompactValue& a, const CompactValue& b);

}  // namespace zelto::json
