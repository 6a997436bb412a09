// Fuzz target of the JSON reader: any input gives a value or a positioned failure, never a crash.
// Accepted values must survive both writers and read back equal; typed records and date readers
// run over the same bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/rfc3339.hpp"
#include "json/write.hpp"

namespace {

using namespace zelto;

struct Inner {
  std::string name;
  std::optional<UtcTime> at;
  std::vector<std::uint64_t> counts;
};

struct Outer {
  std::string text;
  std::int64_t signed_number = 0;
  double real = 0;
  bool flag = false;
  json::Value any;
  std::size_t kind = 0;
  UtcTime strict{};
  UtcTime seconds{};
  std::optional<Inner> inner;
  std::map<std::string, Inner> by_name;
};

const json::Record<Outer>& outer_record() {
  static const auto inner = json::Record<Inner>("Inner")
                                .required("name", &Inner::name, json::string())
                                .optional("at", &Inner::at, json::optional(json::rfc3339_lenient()))
                                .defaulted("counts", &Inner::counts, json::list(json::u64()));
  static const auto outer =
      json::Record<Outer>("Outer")
          .required("text", &Outer::text, json::string())
          .defaulted("signed", &Outer::signed_number, json::i64())
          .defaulted("real", &Outer::real, json::f64())
          .defaulted("flag", &Outer::flag, json::boolean())
          .defaulted("any", &Outer::any, json::value())
          .defaulted("kind", &Outer::kind, json::variant({"SHA256", "sha2-256-chunked"}))
          .defaulted("strict", &Outer::strict, json::rfc3339_strict())
          .defaulted("seconds", &Outer::seconds, json::unix_seconds())
          .optional("inner", &Outer::inner, json::optional(inner.reader()))
          .defaulted("by_name", &Outer::by_name, json::map_of<std::map<std::string, Inner>>(inner.reader()));
  return outer;
}

[[noreturn]] void broken() { __builtin_trap(); }

void check_round_trip(const json::Value& v) {
  auto compact = json::to_compact(v);
  if (!compact) broken();  // every string that was read is valid UTF-8
  auto again = json::parse_value(*compact);
  if (!again || !json::equal(v, *again)) broken();
  auto compact_again = json::to_compact(*again);
  if (!compact_again || *compact_again != *compact) broken();
  auto pretty = json::to_pretty(v);
  if (!pretty) broken();
  auto from_pretty = json::parse_value(*pretty);
  if (!from_pretty || !json::equal(v, *from_pretty)) broken();
  (void)outer_record().from_value(v);
}

void check_date(std::string_view text) {
  for (auto parsed : {json::parse_rfc3339_strict(text), json::parse_rfc3339_lenient(text)}) {
    if (!parsed) continue;
    const std::string written = json::format_rfc3339(*parsed);
    if (json::parse_rfc3339_strict(written) != parsed) broken();
  }
}

// The reader's quick road for well-formed text and its own road agree on every input: the same
// value, member order and number kinds, or the same failure.
void check_roads_agree(std::string_view text) {
  json::Reader quick(text), exact(text);
  auto a = quick.value();
  auto b = exact.value_exact();
  if (a.has_value() != b.has_value()) broken();
  if (!a) {
    if (a.error().to_string() != b.error().to_string()) broken();
    return;
  }
  if (quick.offset() != exact.offset() || !json::equal(*a, *b)) broken();
  auto ta = json::to_compact(*a), tb = json::to_compact(*b);
  if (!ta || !tb || *ta != *tb) broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse_value(text);
  if (value) {
    check_round_trip(*value);
  } else if (!value.error().positioned()) {
    broken();
  }
  auto record = outer_record().from_slice(text);
  if (!record && record.error().source() == nullptr) broken();
  check_date(text);
  check_roads_agree(text);
  return 0;
}
