#pragma once
// The application's package state: the library's local domain behind the model lock (one permit),
// and the operations that the commands and the pages use on it.
//
// Locks:
// - the model lock guards the domain. Only `get_installed_package` takes it among the operations
//   below, and releases it before returning; `install_package` and `uninstall_package` hold it
//   around their library work, and callers that work on the domain itself (setup, login, the page
//   loader's listing and browsing) take it with `lock()`;
// - a package lock per namespace (model/package_locks.hpp) is held across every operation that
//   reads a package's entry of data.json, runs flows and writes it back: the status run, installing
//   paths, uninstalling, and the handle operations that the commands run through
//   `with_installed_package`. The model lock always comes first.
//
// Nothing is cached: every operation reads data.json anew. Failures are AppError values: Zelto for
// the library's, PathNotFound for a missing working folder or file, Open for the desktop's.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/desktop/call.hpp"
#include "app/desktop/window.hpp"
#include "app/model/package_locks.hpp"
#include "app/model/page_data.hpp"
#include "api/local_domain.hpp"
#include "flow/status.hpp"
#include "lineage/package.hpp"
#include "manifest/row.hpp"
#include "manifest/table.hpp"
#include "uri/package.hpp"

namespace zelto::desk::model {

using api::InstalledPackageHandle;
using api::LocalDomain;

inline constexpr std::string_view kTarget = "zelto_desk::model";

// What an installation puts into the working copy.
struct InstallPaths {
  enum class Kind { FromUri, Single, Multiple };
  Kind kind;
  std::vector<std::filesystem::path> paths;  // one path for FromUri and Single

  bool operator==(const InstallPaths&) const = default;
};

// From the URI's path and the explicit list: the URI's path wins (an ERROR event when a list came
// too); no list or an empty one installs nothing; one path is Single, more are Multiple.
std::optional<InstallPaths> resolve_install_paths(const uri::S3PackageUri& uri,
                                                  const std::optional<std::vector<std::filesystem::path>>& paths);

// The home folder that the setup page proposes: the profile folder joined with "Zeltodesk".
// Creates nothing; Shell "unknown path" when the profile folder cannot be resolved.
AppResult<std::filesystem::path> default_home_dir(const AppHandle& app);

class Model {
 public:
  // The model lock, held while the guard lives.
  class Lock {
   public:
    const LocalDomain& domain() const { return *domain_; }

   private:
    friend class Model;
    Lock(std::unique_lock<std::mutex> lock, const LocalDomain& domain) : lock_(std::move(lock)), domain_(&domain) {}
    std::unique_lock<std::mutex> lock_;
    const LocalDomain* domain_;
  };

  // A domain on the data root (no file touched). `opener` opens folders and files for the
  // opening operations and must outlive the model.
  Model(std::filesystem::path root, Opener& opener);
  // The same over a domain built with its own seams.
  Model(LocalDomain domain, Opener& opener);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Waits for the model lock's one permit. Never called while holding a package lock.
  Lock lock();
  PackageLocks::Guard lock_package(const Namespace& ns) { return packages_.lock(ns, observer_); }
  // Runs `work` under the package lock of the handle's package, once data.json still lists the
  // package: an uninstall may have ended between the look-up that made the handle and the lock, and
  // the work must not make the package's folders anew. PackageNotInstalled otherwise.
  template <class F>
  auto with_installed_package(const InstalledPackageHandle& handle, F&& work) -> decltype(std::forward<F>(work)()) {
    auto guard = lock_package(handle.namespace_());
    DESK_TRY_VOID(still_installed(handle));
    return std::forward<F>(work)();
  }

  Opener& opener() const { return opener_; }
  const std::filesystem::path& root() const { return domain_.root(); }

  // Told whenever a caller has to wait for the model lock or a package lock (tests force
  // interleavings with it). Set before the first call.
  void set_lock_observer(LockObserver observer) { observer_ = std::move(observer); }

  // --- Packages -----------------------------------------------------------------------------------

  // The handle of an installed package, or none; under the model lock, released on return. A pull or
  // reset of the package that was stopped part-way is finished first (InstalledPackageHandle::open).
  AppResult<std::optional<InstalledPackageHandle>> get_installed_package(const Namespace& ns);
  AppResult<lineage::PackageLineage> get_package_lineage(const InstalledPackageHandle& handle);
  // The installed manifest's rows of the current revision, by logical path.
  AppResult<manifest::Table::Records> get_installed_manifest(const InstalledPackageHandle& handle);
  // Refreshes `latest_hash` from the remote `latest` tag (a failure fails the whole run and leaves
  // data.json alone), runs the status flow and writes the lineage back.
  AppResult<flow::InstalledPackageStatus> get_package_status(const InstalledPackageHandle& handle);
  // Downloads or copies the files into the working copy and records them; an empty list does
  // nothing at all.
  AppResult<void> install_paths(const InstalledPackageHandle& handle,
                                const std::vector<std::filesystem::path>& paths);

  // Installs the package the URI names when it is not installed yet (the URI must name its
  // revision by hash), then installs and shows what `resolve_install_paths` chooses.
  AppResult<InstalledPackageHandle> install_package(const uri::S3PackageUri& uri,
                                                    std::optional<std::vector<std::filesystem::path>> paths);
  AppResult<void> install_paths_and_open(const InstalledPackageHandle& handle, const InstallPaths& choice);
  // Removes the package's entry, installed manifests and working folder, under both locks. Gives
  // the working folder that was kept for safety, if any.
  AppResult<std::optional<std::filesystem::path>> uninstall_package(const Namespace& ns);
  // Parses the metadata (empty: none), looks the package up, resolves the workflow against the
  // bucket's configuration and commits under the package lock.
  AppResult<lineage::CommitState> commit_package(const Namespace& ns, const std::string& message,
                                                 const std::string& metadata,
                                                 const std::optional<std::string>& workflow);

  // --- Working folders and files --------------------------------------------------------------------

  // <home>/<prefix>/<name>, which must exist.
  AppResult<std::filesystem::path> get_package_dir(const Namespace& ns);
  // The working folder joined with a logical path, which must stay inside the folder (no root, no
  // "..", no link out of it) and exist; PathNotFound otherwise.
  AppResult<std::filesystem::path> get_package_file(const Namespace& ns, const std::filesystem::path& logical);
  // Each gives the path that it opened.
  AppResult<std::filesystem::path> open_in_file_browser(const Namespace& ns);
  AppResult<std::filesystem::path> reveal_in_file_browser(const Namespace& ns, const std::filesystem::path& logical);
  AppResult<std::filesystem::path> open_in_default_application(const Namespace& ns,
                                                               const std::filesystem::path& logical);

  // --- Page data (app/model/page_data.cpp) ----------------------------------------------------------

  // One handle per installed package, in namespace order; data.json is read and the handles made
  // under the model lock.
  AppResult<std::vector<InstalledPackageHandle>> get_installed_packages();
  // The manifest of a remote revision from the local manifest cache, fetched into it first when
  // missing; the model lock is held for the whole fetch.
  AppResult<manifest::Table> browse_remote_manifest(const uri::ManifestUri& uri);
  // Whether a deep link's package is installed, and at the link's revision (a hash equal to the
  // lineage's remote hash).
  AppResult<InstalledPackageMatch> get_installed_package_for_uri(const uri::S3PackageUri& uri);
  // Whether the lineage's installed paths hold the logical path.
  AppResult<bool> is_path_installed(const InstalledPackageHandle& handle, const std::filesystem::path& logical);

 private:
  // Whether data.json still lists the handle's package (PackageNotInstalled otherwise); reads it
  // only. Called with the package lock held, before anything touches the disk.
  AppResult<void> still_installed(const InstalledPackageHandle& handle);

  LocalDomain domain_;
  Opener& opener_;
  std::mutex mutex_;
  PackageLocks packages_;
  LockObserver observer_;
};

}  // namespace zelto::desk::model

namespace zelto::desk {
using model::Model;
}
