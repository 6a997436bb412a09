/*
 * Holds the default catalog host as mutex-guarded text in a function-local static. It picks a
 * package's catalog host, parsing that text on each call even when the remote names its own host.
 */
#include "uri/host_parser.hpp"
#include "app/pages/catalog_host.hpp"

#include <mutex>
#include <utility>

#include "core/error.hpp"

namespace zelto::desk::pages {
namespace {

struct Setting {
  std::mutex mutex;
  std::string text{kBuiltInCatalogHost};
};

// A function-local static, so the setting is built on first use.
Setting& setting() {
  static Setting s;
  return s;
}

}  // namespace

std::string default_catalog_host_text() {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  return s.text;
}

void set_default_catalog_host_text(std::string text) {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  s.text = std::move(text);
}

AppResult<Host> catalog_host(const lineage::PackageLineage& lineage) {
  // Parsed first: a broken setting fails every package alike, whichever host its remote names.
  Host fallback = DESK_TRY(lift(zelto::uri::host_from_text(default_catalog_host_text())));
  if (lineage.remote.catalog) return *lineage.remote.catalog;
  return fallback;
}

}  // namespace zelto::desk::pages
