#pragma once
// The JSON forms of the lineage records: the value readers (the reading rules of data.json) and
// the writer's values.
//
// Reading: each record is a JSON object (members in any order, unknown members skipped, a member
// given twice fails) or a JSON array of its values in member order. Missing members, checked when
// the object closes in member order:
//   DomainLineage  packages (no packages), home (empty) - both optional
//   PackageLineage commit optional (absent or null: none); remote, base_hash, latest_hash required;
//                  paths optional
//   CommitState    timestamp, hash required; prev_hashes optional
//   PathState      timestamp, hash required
//   ManifestUri    as uri/json.hpp reads it (catalog optional; bucket, namespace, hash required)
// Timestamps are RFC 3339 with any offset (converted to UTC); a path hash is the hex of a
// multihash's byte form (either case); packages keys are namespaces ("Failed parse namespace ...").
#include "json/record.hpp"
#include "json/value.hpp"
#include "lineage/lineage.hpp"
#include "lineage/package.hpp"
#include "uri/package.hpp"

namespace zelto::lineage {

const json::Record<DomainLineage>& domain_lineage_record();
const json::Record<PackageLineage>& package_lineage_record();
const json::Record<CommitState>& commit_state_record();
const json::Record<PathState>& path_state_record();

// The values the writer lays out. A text that is not valid UTF-8 makes the later layout fail.
// The manifest URI of `remote`, its namespaces and hosts are read and written by uri/json.hpp.
json::Value to_json(const CommitState& commit);
json::Value to_json(const PathState& state);
// Fails with Json ("path contains invalid UTF-8 characters") for a paths key that is not UTF-8.
Result<json::Value> to_json(const PackageLineage& lineage);
Result<json::Value> to_json(const DomainLineage& lineage);

}  // namespace zelto::lineage
