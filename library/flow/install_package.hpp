#pragma once
// Install package: a remote revision becomes an installed package. Its manifest is cached (browse)
// and copied as the installed manifest, the remote `latest` is read, and a new entry is added to
// the domain lineage, which the caller writes to data.json. No package file is downloaded here.
//
// A package whose working folder (<home>/<prefix>/<name>) would lie inside, or contain, the
// working folder of an installed package ("a/b" and "a/b/c") is refused: uninstalling one would
// remove the other's files, and its status would walk the other's files as its own.
#include <filesystem>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "io/remote/s3.hpp"
#include "io/storage/local.hpp"
#include "lineage/lineage.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

inline constexpr std::string_view kInstallPackageTarget = "zelto_core::flow::install_package";

Result<lineage::DomainLineage> install_package(lineage::DomainLineage lineage, const std::filesystem::path& root,
                                               io::storage::LocalStorage& storage,
                                               const io::remote::s3::S3Remote& remote, const uri::ManifestUri& uri);

// Package "General error regarding package: the working folder of <ns> would lie inside the
// working folder of the installed package <other>" (or "... would contain ..."); nothing for a
// namespace that nests with no installed one (the same namespace included).
Result<void> check_working_folder_free(const lineage::DomainLineage& lineage, const Namespace& ns);

}  // namespace zelto::flow
