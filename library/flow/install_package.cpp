#include "flow/install_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "flow/browse.hpp"
#include "flow/latest_tag.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {
namespace {

// The folder components below the home folder, as the file system reads them ("/" separates,
// empty components do not count).
std::vector<std::string> folder_components(const Namespace& ns) {
  std::vector<std::string> out;
  for (const std::string& part : {ns.prefix, ns.name}) {
    std::size_t start = 0;
    while (start <= part.size()) {
      std::size_t end = part.find('/', start);
      if (end == std::string::npos) end = part.size();
      if (end > start) out.push_back(part.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

bool starts_with(const std::vector<std::string>& whole, const std::vector<std::string>& front) {
  if (front.size() > whole.size()) return false;
  for (std::size_t i = 0; i < front.size(); ++i) {
    if (whole[i] != front[i]) return false;
  }
  return true;
}

// Whether a manifest of revision `hash` in the package's installed folder may be read for `entry`:
// its remote, base or commit, a commit before it, or the latest that a pull may be installing.
bool names_revision(const lineage::PackageLineage& entry, std::string_view hash) {
  if (entry.remote.hash == hash || entry.base_hash == hash || entry.latest_hash == hash) return true;
  if (!entry.commit) return false;
  const auto& before = entry.commit->prev_hashes;
  return entry.commit->hash == hash || std::find(before.begin(), before.end(), hash) != before.end();
}

// The installed manifest that the install copied, which no entry of `current` needs. Any entry
// that names the revision keeps it: another spelling of the namespace shares the folder. Best
// effort: the refusal that led here is the failure to report.
void drop_installed_copy(const lineage::DomainLineage& current, const std::filesystem::path& root,
                         storage::LocalStorage& storage, const uri::ManifestUri& uri) {
  for (const auto& [ns, entry] : current.packages) {
    if (names_revision(entry, uri.hash)) return;
  }
  const auto copy = paths::installed_manifest_path(root, uri.namespace_, uri.hash);
  if (!copy) return;
  if (auto removed = storage.remove_file(*copy); !removed && removed.error().os_error() != ENOENT) {
    log::warn(kInstallPackageTarget, "❌ Could not remove the installed manifest {}: {}", copy->string(),
              removed.error().message());
  }
}

}  // namespace

Result<void> check_working_folder_free(const lineage::DomainLineage& lineage, const Namespace& ns) {
  ZELTO_TRY_VOID(paths::check_namespace(ns));
  const auto mine = folder_components(ns);
  for (const auto& [other, entry] : lineage.packages) {
    if (other == ns) continue;  // the same package: refused as already installed
    const auto theirs = folder_components(other);
    const bool inside = starts_with(mine, theirs);
    const bool around = starts_with(theirs, mine);
    if (inside || around) {
      // The installed-manifests folder is <prefix>/<name> below R/.zelto/installed as well, so
      // the same comparison keeps both folder sets apart.
      const std::string_view how = inside && around ? "be" : inside ? "lie inside" : "contain";
      return fail(Error::text(ErrorKind::Package,
                              fmt::format("the working folder of {} would {} the working folder of the installed "
                                          "package {}",
                                          ns.to_string(), how, other.to_string())));
    }
  }
  return {};
}

Result<lineage::DomainLineage> install_package(lineage::DomainLineage lineage, const std::filesystem::path& root,
                                               storage::LocalStorage& storage,
                                               const remote::S3Remote& remote, const uri::ManifestUri& uri) {
  log::info(kInstallPackageTarget, "⏳ Installing package: {}", uri.display_short());
  // Before the first folder is made: nesting folders must not be created inside another package.
  ZELTO_TRY_VOID(check_working_folder_free(lineage, uri.namespace_));
  ZELTO_TRY_VOID(paths::create_package_dirs(storage, root, lineage.home, uri.namespace_));
  ZELTO_TRY_VOID(paths::create_cache_dirs(storage, root, uri.bucket));

  if (lineage.packages.contains(uri.namespace_)) {
    log::debug(kInstallPackageTarget, "❌ Package already installed: {}", uri.namespace_.to_string());
    return fail(Error::package_already_installed(uri.namespace_));
  }

  log::debug(kInstallPackageTarget, "⏳ Caching remote manifest");
  ZELTO_TRY(browse(root, storage, remote, uri));

  log::debug(kInstallPackageTarget, "⏳ Creating installed copy of manifest");
  const auto installed = ZELTO_TRY(paths::installed_manifest_path(root, uri.namespace_, uri.hash));
  ZELTO_TRY_VOID(paths::install_cached_manifest(storage, root, uri));
  log::debug(kInstallPackageTarget, "✔️ Manifest installed at: {}", installed.string());

  log::debug(kInstallPackageTarget, "⏳ Resolving latest hash for this package handle");
  // The same check as pull and reset apply: the tag's body becomes latest_hash, which later names
  // the manifest to fetch and install.
  auto latest = ZELTO_TRY(resolve_latest_revision(remote, uri));
  log::debug(kInstallPackageTarget, "✔️ Latest hash is {}", latest.hash);

  lineage.packages.insert_or_assign(uri.namespace_, lineage::PackageLineage::create(uri, std::move(latest.hash)));
  return lineage;
}

Result<bool> record_install(lineage::DomainLineage& current, const std::filesystem::path& root,
                            storage::LocalStorage& storage, const uri::ManifestUri& uri, lineage::PackageLineage entry) {
  auto refuse = [&](Error why) -> Result<bool> {
    drop_installed_copy(current, root, storage, uri);
    return fail(std::move(why));
  };
  // Made again on the fresh read: a package installed meanwhile may nest with this one.
  if (auto free = check_working_folder_free(current, uri.namespace_); !free) return refuse(std::move(free).error());
  if (const auto there = current.packages.find(uri.namespace_); there != current.packages.end()) {
    // Installed meanwhile from the same revision, and not committed to since: the install is done,
    // and what the other program recorded (downloaded paths, a fresher latest) stays.
    const lineage::PackageLineage& theirs = there->second;
    if (theirs.remote == entry.remote && theirs.base_hash == entry.base_hash && !theirs.commit) return false;
    return refuse(lineage::changed_meanwhile("install"));
  }
  current.packages.emplace(uri.namespace_, std::move(entry));
  return true;
}

}  // namespace zelto::flow
