#include "core/host.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"

namespace zelto {
namespace {

// The first longest run of two or more zero pieces, as [start, length); length 0 when none.
std::pair<int, int> longest_zero_run(const std::array<std::uint16_t, 8>& p) {
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (p[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && p[j] == 0) ++j;
    if (j - i > best_len) { best_start = i; best_len = j - i; }
    i = j;
  }
  if (best_len < 2) return {-1, 0};
  return {best_start, best_len};
}

std::string compressed(const std::array<std::uint16_t, 8>& p, int pieces) {
  auto [start, len] = longest_zero_run(p);
  if (start + len > pieces) {  // a run reaching into a dotted tail is cut at the tail
    len = pieces - start;
    if (len < 2) { start = -1; len = 0; }
  }
  std::string out;
  for (int i = 0; i < pieces; ++i) {
    if (i == start) {
      out += "::";
      i += len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", p[i]);
  }
  return out;
}

}  // namespace

std::string ipv4_display(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

std::string ipv6_url_serialize(const std::array<std::uint16_t, 8>& pieces) { return compressed(pieces, 8); }

std::string ipv6_display(const std::array<std::uint16_t, 8>& p) {
  // IPv4-mapped addresses print their last 32 bits as a dotted quad, as the usual text form does.
  bool mapped = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0xffff;
  if (mapped) {
    return "::ffff:" + ipv4_display((std::uint32_t{p[6]} << 16) | p[7]);
  }
  return compressed(p, 8);
}

std::string Host::to_string() const {
  if (auto* d = std::get_if<Domain>(&inner_)) return d->text;
  if (auto* v4 = std::get_if<Ipv4>(&inner_)) return ipv4_display(v4->address);
  return "[" + ipv6_url_serialize(std::get<Ipv6>(inner_).pieces) + "]";
}

std::string Host::debug() const {
  std::string inner;
  if (auto* d = std::get_if<Domain>(&inner_)) {
    inner = "Domain(" + debug_quote(d->text) + ")";
  } else if (auto* v4 = std::get_if<Ipv4>(&inner_)) {
    inner = "Ipv4(" + ipv4_display(v4->address) + ")";
  } else {
    inner = "Ipv6(" + ipv6_display(std::get<Ipv6>(inner_).pieces) + ")";
  }
  return "Host { inner: " + inner + " }";
}

std::string debug_optional_host(const std::optional<Host>& host) {
  return host ? "Some(" + host->debug() + ")" : "None";
}

}  // namespace zelto
