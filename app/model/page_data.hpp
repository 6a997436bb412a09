#pragma once
// What the page loader asks of the model beyond the commands' operations (app/model/page_data.cpp).
#include <utility>

#include "api/installed_package.hpp"

namespace zelto::desk::model {

// How a deep link's package stands against the installed packages.
struct InstalledPackageMatch {
  enum class Kind { NotInstalled, OtherRevision, SameRevision };
  Kind kind = Kind::NotInstalled;
  // The package's handle, for SameRevision only.
  std::optional<api::InstalledPackageHandle> handle;

  static InstalledPackageMatch not_installed() { return {Kind::NotInstalled, std::nullopt}; }
  static InstalledPackageMatch other_revision() { return {Kind::OtherRevision, std::nullopt}; }
  static InstalledPackageMatch same_revision(api::InstalledPackageHandle h) {
    return {Kind::SameRevision, std::move(h)};
  }
};

}  // namespace zelto::desk::model
