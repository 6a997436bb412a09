/*
 * Builds new package entries, works out how an entry stands against its remote, and renders
 * entries and their parts as debug text. `upstream_state` compares `base_hash` with
 * `current_hash`, which prefers the local commit's hash over the remote's, and with `latest_hash`.
 */
#include "lineage/package.hpp"

#include <array>

#include <fmt/format.h>

#include "core/debug.hpp"
#include "json/rfc3339.hpp"

namespace zelto::lineage {

std::string_view upstream_state_name(UpstreamState state) {
  static constexpr std::array<std::string_view, 4> kNames{"UpToDate", "Behind", "Ahead", "Diverged"};
  // The enum's numeric value indexes the table, so the names must stay in the enum's order.
  return kNames[static_cast<std::size_t>(state)];
}

std::string CommitState::debug() const {
  std::string prev = "[";
  for (std::size_t i = 0; i < prev_hashes.size(); ++i) {
    if (i > 0) prev += ", ";
    prev += debug_quote(prev_hashes[i]);
  }
  prev += "]";
  return fmt::format("CommitState {{ timestamp: {}, hash: {}, prev_hashes: {} }}",
                     json::format_rfc3339(timestamp), debug_quote(hash), prev);
}

std::string PathState::debug() const {
  return fmt::format("PathState {{ timestamp: {}, hash: {} }}", json::format_rfc3339(timestamp),
                     hash.debug());
}

PackageLineage PackageLineage::create(uri::ManifestUri remote, std::string latest_hash) {
  PackageLineage out;
  // The hash is read before `remote` is moved from; swapping these two lines would read a
  // moved-from URI.
  out.base_hash = remote.hash;
  out.remote = std::move(remote);
  out.latest_hash = std::move(latest_hash);
  return out;
}

const std::string& PackageLineage::current_hash() const {
  return commit ? commit->hash : remote.hash;
}

void PackageLineage::set_hashes_from(uri::ManifestUri uri) {
  // `latest_hash` copies the hash before `base_hash` moves it out of `uri`.
  latest_hash = uri.hash;
  base_hash = std::move(uri.hash);
}

UpstreamState PackageLineage::upstream_state() const {
  // Example: base "b", commit "c", latest "b" makes at_current false and at_latest true, so Ahead.
  const bool at_current = base_hash == current_hash();
  const bool at_latest = base_hash == latest_hash;
  if (at_current) return at_latest ? UpstreamState::UpToDate : UpstreamState::Behind;
  return at_latest ? UpstreamState::Ahead : UpstreamState::Diverged;
}

std::string PackageLineage::debug() const {
  std::string paths_text = "{";
  bool first = true;
  // Paths come in PathMap order, that is path order rather than plain text order.
  for (const auto& [path, state] : paths) {
    if (!first) paths_text += ", ";
    first = false;
    paths_text += path.debug() + ": " + state.debug();
  }
  paths_text += "}";
  return fmt::format(
      "PackageLineage {{ commit: {}, remote: {}, base_hash: {}, latest_hash: {}, paths: {} }}",
      commit ? "Some(" + commit->debug() + ")" : std::string("None"), remote.debug(),
      debug_quote(base_hash), debug_quote(latest_hash), paths_text);
}

}  // namespace zelto::lineage
