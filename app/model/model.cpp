/*
 * Carries out the model's package operations over the local domain, guarded by one model mutex and
 * per-namespace package locks. get_installed_package takes and releases the model lock for each
 * look-up. Operations that read a package's lineage entry, run a flow and write the entry back
 * hold that namespace's package lock throughout. install_package chains a look-up, a domain
 * install when needed, path installation and an opener call. Library failures are lifted into
 * AppError values, while opener failures pass through as they are.
 */
#include "app/model/model.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "flow/install_paths.hpp"
#include "flow/latest_tag.hpp"
#include "flow/safe_logical_path.hpp"
#include "flow/working_temporaries.hpp"
#include "remote/manifest_objects.hpp"
#include "json/reader.hpp"
#include "lineage/lineage.hpp"
#include "paths/paths.hpp"

namespace zelto::desk::model {
namespace {

// Paths are shown through lossy UTF-8 decoding of their native bytes, so names that are not valid
// UTF-8 can still be logged.
std::string display(const std::filesystem::path& path) { return utf8_decode_lossy(path.native()); }

// Each logical path is built from the native string as it stands; nothing is normalised here.
std::vector<manifest::LogicalPath> logical_paths(const std::vector<std::filesystem::path>& paths) {
  std::vector<manifest::LogicalPath> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.emplace_back(p.native());
  return out;
}

AppError not_installed(const Namespace& ns) { return AppError::zelto(Error::package_not_installed(ns)); }

}  // namespace

AppResult<std::filesystem::path> default_home_dir(const AppHandle& app) {
  // Without a desktop shell there is no profile folder to ask for, so this gives the same Shell
  // error as an unresolvable profile.
  if (!app.desktop) return app_fail(AppError::shell("unknown path"));
  auto profile = DESK_TRY(app.desktop->profile_folder());
  return profile / "Zeltodesk";
}

Model::Model(std::filesystem::path root, Opener& opener) : Model(LocalDomain(std::move(root)), opener) {}

Model::Model(LocalDomain domain, Opener& opener) : domain_(std::move(domain)), opener_(opener) {
  log::debug(kTarget, "Root directory is {}", debug_quote(display(domain_.root())));
}

Model::Lock Model::lock() {
  // Lock order: a thread that holds a package lock must not wait for the model lock.
  PackageLocks::require_none_held();
  // Trying first means the observer is told only when the caller would really block; the caller
  // then waits unconditionally. The returned Lock owns the guard, so the mutex is released when
  // that Lock is destroyed.
  std::unique_lock guard(mutex_, std::try_to_lock);
  if (!guard.owns_lock()) {
    if (observer_) observer_("model");
    guard.lock();
  }
  return Lock(std::move(guard), domain_);
}

AppResult<std::optional<InstalledPackageHandle>> Model::get_installed_package(const Namespace& ns) {
  auto guard = lock();
  return lift(guard.domain().get_installed_package(ns));
}

AppResult<void> Model::still_installed(const InstalledPackageHandle& handle) {
  // The lineage read's value is discarded; only whether it fails matters.
  DESK_TRY(lift(lineage::read_package_lineage(handle.storage(), handle.lineage())));
  return {};
}

AppResult<lineage::PackageLineage> Model::get_package_lineage(const InstalledPackageHandle& handle) {
  auto read = DESK_TRY(lift(lineage::read_package_lineage(handle.storage(), handle.lineage())));
  // The read gives the working folder and the package's entry as a pair, and only the entry is
  // returned.
  return std::move(read.second);
}

AppResult<manifest::Table::Records> Model::get_installed_manifest(const InstalledPackageHandle& handle) {
  auto table = DESK_TRY(lift(handle.read_manifest()));
  return table.rows();
}

AppResult<flow::InstalledPackageStatus> Model::get_package_status(const InstalledPackageHandle& handle) {
  // The package lock stays held across the lineage read, the remote look-up and the write-back, so
  // no other holder of this namespace's lock can interleave with them.
  auto guard = lock_package(handle.namespace_());
  auto [working_dir, package] = DESK_TRY(lift(lineage::read_package_lineage(handle.storage(), handle.lineage())));
  // A failure to resolve the remote latest tag returns here, before anything is written.
  const auto latest = DESK_TRY(lift(flow::resolve_latest_revision(handle.remote(), package.remote)));
  // began keeps the entry exactly as read, so the write-back can tell whether the stored entry has
  // changed since.
  const lineage::PackageLineage began = package;
  if (latest.hash != package.latest_hash) package.latest_hash = latest.hash;
  const auto manifest = DESK_TRY(lift(handle.read_manifest()));
  const auto ours = DESK_TRY(lift(flow::noted_temporaries(handle.storage(), handle.root(), handle.namespace_())));
  auto [checked, status] =
      DESK_TRY(lift(flow::status(std::move(package), handle.storage(), manifest, working_dir, ours)));
  // Only the latest hash is news; an entry that another window changed meanwhile keeps its own.
  auto refreshed = handle.lineage().update(handle.storage(), [&](lineage::PackageLineage& entry) -> Result<void> {
    // The write is refused when the stored entry no longer matches the revision read at the start.
    // Otherwise only latest_hash is copied over, and every other field keeps its stored value.
    if (!lineage::same_revision(entry, began)) return fail(lineage::changed_meanwhile("status run"));
    entry.latest_hash = checked.latest_hash;
    return {};
  });
  // Write-back failures of kind Package are tolerated and the computed status is still returned;
  // failures of any other kind fail the call.
  if (!refreshed && refreshed.error().kind() != ErrorKind::Package) {
    return app_fail(AppError::zelto(std::move(refreshed).error()));
  }
  return std::move(status);
}

AppResult<void> Model::install_paths(const InstalledPackageHandle& handle,
                                     const std::vector<std::filesystem::path>& paths) {
  // An empty list returns before any lock is taken or the disk is touched.
  if (paths.empty()) return {};
  auto guard = lock_package(handle.namespace_());
  // Read before any folder is made: a package uninstalled since its handle was taken fails here.
  auto [working_dir, package] = DESK_TRY(lift(lineage::read_package_lineage(handle.storage(), handle.lineage())));
  // Package and cache folders are created only after the lineage read has shown that the package
  // is still listed.
  DESK_TRY_VOID(lift(handle.create_package_dirs()));
  DESK_TRY_VOID(lift(paths::create_cache_dirs(handle.storage(), handle.root(), package.remote.bucket)));
  const auto manifest = DESK_TRY(lift(handle.read_manifest()));
  // began, the entry as read, is passed to the lineage write together with the flow's result,
  // under the label "download".
  const lineage::PackageLineage began = package;
  auto installed = DESK_TRY(lift(flow::install_paths(std::move(package), working_dir, handle.namespace_(), manifest,
                                                     handle.root(), handle.storage(), handle.remote(),
                                                     logical_paths(paths))));
  DESK_TRY_VOID(lift(lineage::write_package_lineage_from(handle.storage(), handle.lineage(), began,
                                                         std::move(installed), "download")));
  return {};
}

std::optional<InstallPaths> resolve_install_paths(const uri::S3PackageUri& uri,
                                                  const std::optional<std::vector<std::filesystem::path>>& paths) {
  // A path in the URI takes precedence; an explicit list given alongside it is logged and ignored.
  if (uri.path) {
    if (paths) log::error(kTarget, "Both URI path and explicit paths provided. Using only URI path.");
    return InstallPaths{InstallPaths::Kind::FromUri, {*uri.path}};
  }
  if (!paths || paths->empty()) return std::nullopt;
  if (paths->size() == 1) return InstallPaths{InstallPaths::Kind::Single, *paths};
  return InstallPaths{InstallPaths::Kind::Multiple, *paths};
}

AppResult<InstalledPackageHandle> Model::install_package(const uri::S3PackageUri& uri,
                                                         std::optional<std::vector<std::filesystem::path>> paths) {
  auto found = DESK_TRY(get_installed_package(uri.namespace_));
  std::optional<InstalledPackageHandle> handle = std::move(found);
  if (!handle) {
    log::debug(kTarget, "Installing the package: {}", uri.debug());
    // The conversion to a manifest URI can fail here, before the model lock is taken for the
    // install.
    const auto revision = DESK_TRY(lift(uri::ManifestUri::try_from_package_uri(uri)));
    auto guard = lock();
    handle.emplace(DESK_TRY(lift(guard.domain().install_package(revision))));
  }
  // Paths are installed whether or not the package was already installed. When no paths are
  // chosen, the handle is returned as it is.
  if (auto choice = resolve_install_paths(uri, paths)) DESK_TRY_VOID(install_paths_and_open(*handle, *choice));
  return std::move(*handle);
}

AppResult<void> Model::install_paths_and_open(const InstalledPackageHandle& handle, const InstallPaths& choice) {
  const Namespace& ns = handle.namespace_();
  // Every kind installs first and then opens differently: a deep-link path opens in its default
  // program, a single path is revealed in the file manager, and several paths open the package
  // folder.
  switch (choice.kind) {
    case InstallPaths::Kind::FromUri:
      log::info(kTarget, "Install {} via deep link", display(choice.paths.front()));
      DESK_TRY_VOID(install_paths(handle, choice.paths));
      DESK_TRY_VOID(open_in_default_application(ns, choice.paths.front()));
      return {};
    case InstallPaths::Kind::Single:
      log::info(kTarget, "Installing {}", display(choice.paths.front()));
      DESK_TRY_VOID(install_paths(handle, choice.paths));
      DESK_TRY_VOID(reveal_in_file_browser(ns, choice.paths.front()));
      return {};
    case InstallPaths::Kind::Multiple:
      log::info(kTarget, "Installing {} paths", choice.paths.size());
      DESK_TRY_VOID(install_paths(handle, choice.paths));
      DESK_TRY_VOID(open_in_file_browser(ns));
      return {};
  }
  return {};
}

AppResult<std::optional<std::filesystem::path>> Model::uninstall_package(const Namespace& ns) {
  log::debug(kTarget, "Uninstall package for {} namespace", ns.to_string());
  // The model lock comes first, then the package lock; lock() insists that no package lock is
  // already held.
  auto guard = lock();
  auto package = lock_package(ns);
  return lift(guard.domain().uninstall_package(ns));
}

AppResult<lineage::CommitState> Model::commit_package(const Namespace& ns, const std::string& message,
                                                      const std::string& metadata,
                                                      const std::optional<std::string>& workflow) {
  log::debug(kTarget, "Committing the package.\nNamespace:\n{},\nmessage: {},\nuser_meta: {},\nworkflow: {}",
             ns.to_string(), message, metadata, workflow ? "Some(" + debug_quote(*workflow) + ")" : "None");
  std::optional<json::Value> user_meta;
  // Empty metadata means no user metadata. Anything else must parse as JSON, or the commit fails
  // before the package is looked up.
  if (!metadata.empty()) {
    auto parsed = json::parse_value(metadata);
    if (!parsed) return app_fail(AppError::json(parsed.error().to_string(), parsed.error().debug()));
    user_meta = std::move(*parsed);
  }
  auto handle = DESK_TRY(get_installed_package(ns));
  if (!handle) return app_fail(not_installed(ns));
  // The workflow is resolved before the package lock is taken. The commit itself then runs under
  // that lock, after the still-installed check.
  auto chosen = DESK_TRY(lift(handle->read_workflows_config(workflow)));
  return with_installed_package(*handle,
                                [&] { return lift(handle->commit(message, std::move(user_meta), std::move(chosen))); });
}

AppResult<std::filesystem::path> Model::get_package_dir(const Namespace& ns) {
  auto handle = DESK_TRY(get_installed_package(ns));
  if (!handle) return app_fail(not_installed(ns));
  // The home folder is read from the domain lineage at the handle's lineage path, and the working
  // folder is then derived from the home folder and the namespace.
  const auto home = DESK_TRY(lift(lineage::read_home(handle->storage(), lineage::DomainLineageIo{handle->lineage().path})));
  auto folder = DESK_TRY(lift(paths::working_folder(home, ns)));
  if (!handle->storage().exists(folder)) return app_fail(AppError::path_not_found(folder));
  return folder;
}

AppResult<std::filesystem::path> Model::get_package_file(const Namespace& ns, const std::filesystem::path& logical) {
  auto folder = DESK_TRY(get_package_dir(ns));
  // As asked for, even when the path would leave the folder (a root or ".." is not resolved here).
  const std::filesystem::path asked(folder.native() + "/" + logical.native());
  auto file = flow::working_file_path(domain_.storage(), folder, manifest::LogicalPath(logical.native()), ErrorKind::ManifestPath);
  // A refused logical path and a missing file both become PathNotFound, naming the resolved file
  // when there is one.
  if (!file || !domain_.storage().exists(*file)) return app_fail(AppError::path_not_found(file ? *file : asked));
  return std::move(*file);
}

AppResult<std::filesystem::path> Model::open_in_file_browser(const Namespace& ns) {
  auto folder = DESK_TRY(get_package_dir(ns));
  // The folder must exist before the opener is called, and the opener's error is returned as it
  // is.
  DESK_TRY_VOID(opener_.open_folder(folder));
  return folder;
}

AppResult<std::filesystem::path> Model::reveal_in_file_browser(const Namespace& ns,
                                                               const std::filesystem::path& logical) {
  auto file = DESK_TRY(get_package_file(ns, logical));
  DESK_TRY_VOID(opener_.reveal(file));
  return file;
}

AppResult<std::filesystem::path> Model::open_in_default_application(const Namespace& ns,
                                                                    const std::filesystem::path& logical) {
  auto file = DESK_TRY(get_package_file(ns, logical));
  DESK_TRY_VOID(opener_.open_file(file));
  return file;
}

}  // namespace zelto::desk::model
