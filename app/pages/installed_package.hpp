#pragma once
// The installed-package page: one package of the working copy with its status block, every file
// as an entry (changes, installed files, files only in the manifest), the form that downloads the
// chosen remote files, and the package's actions.
#include <cstddef>
#include <string>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "app/model/model.hpp"
#include "app/ui/entry.hpp"
#include "core/namespace.hpp"
#include "lineage/package.hpp"
#include "uri/package.hpp"
#include "uri/url.hpp"

namespace zelto::desk::pages::installed_package {

inline constexpr std::string_view kTarget = "zelto_desk::pages::installed_package";

// Each group of entries stops once the list holds more than this many entries; the next group
// still adds its first entry before it makes the same test (so at most 1,003 in all).
inline constexpr std::size_t kEntryLimit = 1000;

struct InstalledPackageData {
  uri::S3PackageUri uri;                // the remote revision, no path
  std::vector<ui::EntryData> entries;   // in path order
  uri::Url catalog_url;                 // the package's catalog page at that revision
  Globals globals;
  bool just_installed = false;
  lineage::UpstreamState upstream = lineage::UpstreamState::UpToDate;
};

// Gathers the page: the package's handle, lineage, status run and installed manifest, then the
// entries. A namespace that is not installed is PackageNotInstalled (as Zelto).
AppResult<InstalledPackageData> build_page(Model& model, const Globals& globals, const Namespace& ns,
                                           bool just_installed);

}  // namespace zelto::desk::pages::installed_package

namespace zelto::desk::pages {

struct InstalledPackagePage {
  // The page's HTML, compacted; AppError Template when writing fails.
  static AppResult<std::string> render(installed_package::InstalledPackageData data);
};

}  // namespace zelto::desk::pages
