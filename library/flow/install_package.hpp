#pragma once
// Install package: a remote revision becomes an installed package. Its manifest is cached (browse)
// and copied as the installed manifest, the remote `latest` is read, and a new entry is added to
// the domain lineage, which the caller writes to data.json. No package file is downloaded here.
//
// The flow makes requests, so it runs on data.json as read at its start, without the file's lock
// (a second program window on the data root would wait for it as it loads a page). The caller then
// takes the lock, reads the file afresh and has `record_install` put the new entry into that.
//
// A package whose working folder (<home>/<prefix>/<name>) would be, lie inside, or contain the
// working folder of another installed package ("a/b" and "a/b/c"; "a/b" and a namespace spelled
// otherwise that names the same folder), compared folder component by folder component, is
// refused: uninstalling one would remove the other's files and manifests, and its status would
// walk the other's files as its own.
#include <filesystem>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/lineage.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

inline constexpr std::string_view kInstallPackageTarget = "zelto_core::flow::install_package";

Result<lineage::DomainLineage> install_package(lineage::DomainLineage lineage, const std::filesystem::path& root,
                                               storage::LocalStorage& storage,
                                               const remote::S3Remote& remote, const uri::ManifestUri& uri);

// The install's last step, on `current`, data.json as read afresh under its lock: the entry that
// install_package made for `uri` is added while the namespace is still free there and its folders
// still nest with no installed package (check_working_folder_free). An entry that another program
// installed meanwhile from the same remote revision, with no commit, is the package installed: it
// is kept as it is and false comes back (nothing to write). Any other entry fails with
// `changed_meanwhile("install")` ("the package changed while the install was running"). On a
// refusal the installed manifest copied for `uri` is removed unless an entry of `current` names
// that revision; the shared manifest cache is never touched. True when `current` got the entry.
Result<bool> record_install(lineage::DomainLineage& current, const std::filesystem::path& root,
                            storage::LocalStorage& storage, const uri::ManifestUri& uri, lineage::PackageLineage entry);

// The Namespace refusal of a namespace that names no folder safely (paths::check_namespace), then
// Package "General error regarding package: the working folder of <ns> would lie inside the
// working folder of the installed package <other>" (or "... would contain ...", "... would be
// ..."); nothing for a namespace that nests with no other installed one.
Result<void> check_working_folder_free(const lineage::DomainLineage& lineage, const Namespace& ns);

}  // namespace zelto::flow
