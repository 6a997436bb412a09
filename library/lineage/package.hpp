#pragma once
// The lineage of one installed package, and how it stands against its remote.
//
// Plain values: copying one copies everything in it. A flow takes a PackageLineage by value and
// gives the updated value back. Members are declared in the order of their JSON members.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/multihash.hpp"
#include "core/clock.hpp"
#include "manifest/path.hpp"
#include "uri/package.hpp"

namespace zelto::lineage {

// A local commit.
struct CommitState {
  UtcTime timestamp{};                    // when the commit was made
  std::string hash;                       // top hash of the committed manifest
  std::vector<std::string> prev_hashes;   // earlier local commits, the most recent first

  // CommitState { timestamp: 2024-01-01T00:00:00Z, hash: "h", prev_hashes: ["a"] }
  std::string debug() const;
  bool operator==(const CommitState&) const = default;
};

// One installed file.
struct PathState {
  UtcTime timestamp{};        // the file's modification time when it was installed
  checksum::Multihash hash;   // its content hash as installed

  // PathState { timestamp: 2024-01-01T00:00:00Z, hash: Multihash { .. } }
  std::string debug() const;
  bool operator==(const PathState&) const = default;
};

// Installed files by logical path, in path order ("/" and "\" both separate, so keys that differ
// only in the separator are one key).
using PathMap = std::map<manifest::LogicalPath, PathState>;

// A package against its remote; numeric values 0 to 3.
enum class UpstreamState : std::uint8_t { UpToDate = 0, Behind = 1, Ahead = 2, Diverged = 3 };

// "UpToDate", "Behind", "Ahead", "Diverged".
std::string_view upstream_state_name(UpstreamState state);

struct PackageLineage {
  std::optional<CommitState> commit;  // the local commit; none until the user commits
  uri::ManifestUri remote;            // the revision installed from, or last pulled, pushed, reset to
  std::string base_hash;              // the remote revision the local state is based on
  std::string latest_hash;            // what the remote `latest` named when last read
  PathMap paths;                      // the files installed in the working folder

  // No commit, `remote` as given, `base_hash` the remote's hash, no paths.
  static PackageLineage create(uri::ManifestUri remote, std::string latest_hash);

  // The commit's hash when there is a commit, else the remote's hash.
  const std::string& current_hash() const;
  // Sets `latest_hash`, then `base_hash`, to the URI's hash; nothing else changes.
  void set_hashes_from(uri::ManifestUri uri);
  // base = current and base = latest: UpToDate; base = current only: Behind; base = latest only:
  // Ahead; neither: Diverged. Texts compare byte for byte; latest is never compared with current.
  UpstreamState upstream_state() const;

  // PackageLineage { commit: None, remote: ManifestUri { .. }, base_hash: "b", latest_hash: "l",
  // paths: {"a/b": PathState { .. }} }
  std::string debug() const;
  bool operator==(const PackageLineage&) const = default;
};

}  // namespace zelto::lineage
