#pragma once
// The pieces that the installed-package and commit pages share: finding an installed package, and
// making one file's entry at the package's remote revision.
#include <cstdint>
#include <filesystem>

#include "app/core/app_error.hpp"
#include "app/model/model.hpp"
#include "app/ui/entry.hpp"
#include "core/host.hpp"
#include "status/status.hpp"
#include "uri/package.hpp"

namespace zelto::desk::pages {

// The package's handle; PackageNotInstalled (as Zelto) when the namespace is not installed.
AppResult<model::InstalledPackageHandle> require_installed_package(Model& model, const Namespace& ns);

// The entry of one file: the package URI with the file's path, the file's catalog page under
// `host`, the size and the state. A catalog link that cannot be formed fails.
AppResult<ui::EntryData> make_entry(const uri::S3PackageUri& package, const Host& host,
                                    const manifest::LogicalPath& path, std::uint64_t size, ui::EntryState state);

// The entry state of a change of the status run.
ui::EntryState change_state(status::Change::Kind kind);

}  // namespace zelto::desk::pages
