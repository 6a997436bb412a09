#pragma once
// How an installed package differs from what it recorded: per file (PathStatus), per changed row
// (Change, gathered in a ChangeSet), and per package in the list page (InstalledPackage).
// The package against its remote (UpstreamState) is lineage/package.hpp's, as it is derived from
// a PackageLineage.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/namespace.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/path.hpp"
#include "manifest/row.hpp"
#include "uri/package.hpp"
#include "uri/url.hpp"

namespace zelto::status {

using lineage::UpstreamState;
using lineage::upstream_state_name;

// One path of a package during a status run. Owns the open read handle through which the status
// flow hashes the file; the handle is closed when the value goes. Move-only.
class PathStatus {
 public:
  enum class Kind : std::uint8_t { Tracked, NotTracked, New, Removed, UnSupported };

  // Installed (listed in the lineage's paths) and present in the working folder.
  static PathStatus tracked(std::unique_ptr<storage::ReadableFile> file, manifest::Row row);
  // Present, with a row in the installed manifest, but not installed.
  static PathStatus not_tracked(std::unique_ptr<storage::ReadableFile> file, manifest::Row row);
  // Present, without a row in the installed manifest.
  static PathStatus added(std::unique_ptr<storage::ReadableFile> file);
  // Installed, but its file is missing.
  static PathStatus removed(manifest::Row row);
  // A folder entry of a kind the status run does not handle (a symbolic link, say).
  static PathStatus unsupported();

  Kind kind() const { return kind_; }
  // The open file (Tracked, NotTracked, New), else null.
  storage::ReadableFile* file() const { return file_.get(); }
  std::unique_ptr<storage::ReadableFile> take_file() { return std::move(file_); }
  // The installed manifest's row (Tracked, NotTracked, Removed), else null.
  const manifest::Row* row() const { return row_ ? &*row_ : nullptr; }

  // The variant name, then its payload as a tuple: Tracked(File { path: "p" }, Row { .. }),
  // New(File { path: "p" }), Removed(Row { .. }), UnSupported.
  std::string debug() const;

 private:
  PathStatus(Kind kind, std::unique_ptr<storage::ReadableFile> file, std::optional<manifest::Row> row)
      : kind_(kind), file_(std::move(file)), row_(std::move(row)) {}

  Kind kind_;
  std::unique_ptr<storage::ReadableFile> file_;
  std::optional<manifest::Row> row_;
};

std::string_view path_status_kind_name(PathStatus::Kind kind);

// One change to a manifest row.
struct Change {
  enum class Kind : std::uint8_t {
    Modified,  // the file's content no longer matches the installed manifest
    Added,     // a file the installed manifest does not have
    Removed,   // a row of the installed manifest whose file is gone
  };
  Kind kind;
  manifest::Row row;

  static Change modified(manifest::Row row) { return {Kind::Modified, std::move(row)}; }
  static Change added(manifest::Row row) { return {Kind::Added, std::move(row)}; }
  static Change removed(manifest::Row row) { return {Kind::Removed, std::move(row)}; }

  // Modified(Row { .. }), Added(Row { .. }), Removed(Row { .. })
  std::string debug() const;
  bool operator==(const Change&) const = default;
};

std::string_view change_kind_name(Change::Kind kind);

// Changes by logical path, at most one per path, in path order.
using ChangeSet = std::map<manifest::LogicalPath, Change>;

// {"a": Added(Row { .. }), "b": Removed(Row { .. })}
std::string debug(const ChangeSet& changes);

// One row of the application's list of installed packages.
struct InstalledPackage {
  Namespace namespace_;
  uri::Url origin;
  uri::ManifestUri remote;
  UpstreamState status = UpstreamState::UpToDate;

  // InstalledPackage { namespace: Namespace { .. }, origin: Url { .. }, remote: ManifestUri { .. },
  // status: UpToDate }
  std::string debug() const;
  bool operator==(const InstalledPackage&) const = default;
};

// Url { scheme: "https", cannot_be_a_base: false, username: "", password: None,
// host: Some(Domain("h")), port: None, path: "/", query: None, fragment: None }
std::string url_debug(const uri::Url& url);

}  // namespace zelto::status
