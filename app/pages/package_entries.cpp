/*
 * Holds the helpers that the installed-package and commit pages share: one turns a namespace into
 * the handle of its installed package, one makes the entry of one file at the remote revision, and
 * one maps a change kind to an entry state.
 */
#include "app/pages/package_entries.hpp"

namespace zelto::desk::pages {

AppResult<model::InstalledPackageHandle> require_installed_package(Model& model, const Namespace& ns) {
  auto handle = DESK_TRY(model.get_installed_package(ns));
  // The model answers with an optional handle, and an absent one becomes the not-installed error
  // for this namespace.
  if (!handle) return app_fail(AppError::zelto(Error::package_not_installed(ns)));
  return std::move(*handle);
}

AppResult<ui::EntryData> make_entry(const uri::S3PackageUri& package, const Host& host,
                                    const manifest::LogicalPath& path, std::uint64_t size, ui::EntryState state) {
  // Both the entry's filename and its URI's path come from the same logical path text. The URL
  // starts empty and is replaced below.
  ui::EntryData entry{package, std::filesystem::path(path.text()), uri::Url(), size, state};
  entry.uri.path = entry.filename;
  // The catalog URL is formed only after the path is set, so it names the file rather than the
  // whole package.
  entry.url = DESK_TRY(lift(entry.uri.catalog_url(host)));
  return entry;
}

ui::EntryState change_state(status::Change::Kind kind) {
  switch (kind) {
    case status::Change::Kind::Modified: return ui::EntryState::Modified;
    case status::Change::Kind::Added: return ui::EntryState::Added;
    case status::Change::Kind::Removed: return ui::EntryState::Deleted;
  }
  // Reached only when the kind is none of the three cases above; such a kind shows as Modified.
  return ui::EntryState::Modified;
}

}  // namespace zelto::desk::pages
