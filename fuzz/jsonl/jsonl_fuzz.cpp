// Fuzzes the JSON Lines manifest reader. Whatever it accepts must write back and read again to
// the same rows and header, write the same text again, and convert into rows and a top hash
// without crashing; read straight into rows, the same input must give the same rows and top
// hash, or fail as the first row's conversion does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "manifest_io/jsonl.hpp"
#include "json/equal.hpp"
#include "manifest/top_hash.hpp"

using namespace zelto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto m = manifest_io::read_jsonl_manifest(input);
  auto straight = manifest_io::read_jsonl_rows(input);
  if (!m) {
    if (straight || straight.error().message() != m.error().message()) std::abort();
    return 0;
  }
  auto text = manifest_io::write_jsonl_manifest(*m);
  // Everything read came from UTF-8 text, so it can always be written.
  if (!text) std::abort();
  auto again = manifest_io::read_jsonl_manifest(*text);
  if (!again || again->rows != m->rows) std::abort();
  const auto& h1 = m->header;
  const auto& h2 = again->header;
  if (h1.version != h2.version || h1.message != h2.message || h1.workflow.has_value() != h2.workflow.has_value()) {
    std::abort();
  }
  if (h1.user_meta.has_value() != h2.user_meta.has_value() || (h1.user_meta && !json::equal(*h1.user_meta, *h2.user_meta))) {
    std::abort();
  }
  auto twice = manifest_io::write_jsonl_manifest(*again);
  if (!twice || *twice != *text) std::abort();

  auto hasher = manifest::TopHasher::create();
  auto straight_hasher = manifest::TopHasher::create();
  if (!hasher || !straight_hasher) return 0;
  if (!hasher->add_header(manifest_io::header_from_manifest_header(m->header))) std::abort();
  std::optional<Error> unconverted;
  std::size_t i = 0;
  for (auto& j : m->rows) {
    auto r = manifest_io::row_from_jsonl_row(std::move(j));
    if (!r && !unconverted) unconverted = r.error();
    if (r) (void)hasher->add_row(*r);
    if (r && straight && !(i < straight->rows.size() && straight->rows[i] == *r)) std::abort();
    ++i;
  }
  if (unconverted) {
    if (straight || straight.error().message() != unconverted->message()) std::abort();
    return 0;
  }
  if (!straight || straight->rows.size() != m->rows.size()) std::abort();
  if (!straight_hasher->add_header(straight->header)) std::abort();
  for (const auto& r : straight->rows) (void)straight_hasher->add_row(r);
  auto a = std::move(*hasher).finish();
  auto b = std::move(*straight_hasher).finish();
  if (a.has_value() != b.has_value() || (a && *a != *b)) std::abort();
  return 0;
}
