/*
 * Builds the value readers of the lineage records once each, and maps each record back to a Value
 * for the writer. The readers nest: the domain reader reads each package through the package
 * reader, which reads commits and paths through the commit and path readers. The writers insert
 * members in the same order that the readers declare them, and the ordered Value keeps that order
 * in the written file.
 */
#include "lineage/json_form.hpp"

#include "checksum/json_form.hpp"
#include "json/rfc3339.hpp"
#include "json/write.hpp"
#include "uri/json.hpp"

namespace zelto::lineage {
namespace {

// Any JSON string becomes a Path as it stands; this reader has no refusal of its own.
json::ValueReader<Path> path_reader() {
  return json::string_as<Path>("path string", [](std::string_view text) -> std::expected<Path, std::string> {
    return Path(std::string(text));
  });
}

// Every key text is taken as a path as it stands, so reading a paths key never fails.
std::expected<manifest::LogicalPath, std::string> path_key(std::string&& text) {
  return manifest::LogicalPath(std::move(text));
}

// The failure that the PackageLineage writer returns for a paths key that is not UTF-8, with kind
// Json and the message the header names.
Error invalid_path_key() {
  return Error::wrap(ErrorKind::Json,
                     Cause{"path contains invalid UTF-8 characters",
                           "Error(\"path contains invalid UTF-8 characters\", line: 0, column: 0)", 0});
}

}  // namespace

const json::Record<CommitState>& commit_state_record() {
  // Built on the first call and kept for the whole process. The member order here is the order of
  // the array form and of the missing-member checks.
  static const auto record = json::Record<CommitState>("CommitState")
      .required("timestamp", &CommitState::timestamp, json::rfc3339_lenient())
      .required("hash", &CommitState::hash, json::string())
      .defaulted("prev_hashes", &CommitState::prev_hashes, json::list(json::string()));
  return record;
}

const json::Record<PathState>& path_state_record() {
  static const auto record = json::Record<PathState>("PathState")
      .required("timestamp", &PathState::timestamp, json::rfc3339_lenient())
      .required("hash", &PathState::hash, checksum::multihash_hex_reader());
  return record;
}

const json::Record<PackageLineage>& package_lineage_record() {
  static const auto record = json::Record<PackageLineage>("PackageLineage")
      .optional("commit", &PackageLineage::commit, json::optional(commit_state_record().reader()))
      .required("remote", &PackageLineage::remote, uri::manifest_uri_record().reader())
      .required("base_hash", &PackageLineage::base_hash, json::string())
      .required("latest_hash", &PackageLineage::latest_hash, json::string())
      .defaulted("paths", &PackageLineage::paths,
                 json::map_of<PathMap>(path_key, path_state_record().reader()));
  return record;
}

const json::Record<DomainLineage>& domain_lineage_record() {
  static const auto record = json::Record<DomainLineage>("DomainLineage")
      .defaulted("packages", &DomainLineage::packages,
                 json::map_of<PackageMap>(uri::namespace_from_key, package_lineage_record().reader()))
      .defaulted("home", &DomainLineage::home, path_reader());
  return record;
}

json::Value to_json(const CommitState& commit) {
  json::Value out = json::Value::object();
  out["timestamp"] = json::format_rfc3339(commit.timestamp);
  out["hash"] = commit.hash;
  // prev_hashes is always written, as [] when empty, even though reading also accepts it missing.
  json::Value prev = json::Value::array();
  for (const std::string& h : commit.prev_hashes) prev.push_back(h);
  out["prev_hashes"] = std::move(prev);
  return out;
}

json::Value to_json(const PathState& state) {
  json::Value out = json::Value::object();
  out["timestamp"] = json::format_rfc3339(state.timestamp);
  out["hash"] = state.hash.to_hex();
  return out;
}

Result<json::Value> to_json(const PackageLineage& lineage) {
  json::Value out = json::Value::object();
  // A missing commit is written as null, which the optional commit reader reads back as none.
  out["commit"] = lineage.commit ? to_json(*lineage.commit) : json::Value(nullptr);
  out["remote"] = uri::to_json(lineage.remote);
  out["base_hash"] = lineage.base_hash;
  out["latest_hash"] = lineage.latest_hash;
  json::Value paths = json::Value::object();
  for (const auto& [path, state] : lineage.paths) {
    // Checked here, before any layout, so the whole value fails and no partial paths object is
    // returned.
    if (!path.is_valid_utf8()) return fail(invalid_path_key());
    paths[path.text()] = to_json(state);
  }
  out["paths"] = std::move(paths);
  return out;
}

Result<json::Value> to_json(const DomainLineage& lineage) {
  json::Value out = json::Value::object();
  json::Value packages = json::Value::object();
  for (const auto& [ns, package] : lineage.packages) {
    // The first package that fails stops the whole value with its error.
    packages[ns.to_string()] = ZELTO_TRY(to_json(package));
  }
  out["packages"] = std::move(packages);
  // Stored as Unicode text: bytes that are not UTF-8 become U+FFFD (set_home refuses such a path).
  out["home"] = manifest::LogicalPath(lineage.home.native()).display();
  return out;
}

}  // namespace zelto::lineage
