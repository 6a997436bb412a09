#pragma once
// The catalog host of a package's catalog links: the host that the lineage's remote names, else
// the default catalog host, a built-in setting kept as text and parsed as a Host on every call, so
// that a setting that is no host fails the page that needs it (library error Host, wrapped as
// Zelto) rather than the whole program.
#include <string>
#include <string_view>

#include "app/core/app_error.hpp"
#include "core/host.hpp"
#include "lineage/package.hpp"

namespace zelto::desk::pages {

// The catalog web service of packages whose remote names no catalog host.
inline constexpr std::string_view kBuiltInCatalogHost = "catalog.oxbrindle.com";

// The setting's current text: the built-in value unless replaced.
std::string default_catalog_host_text();
// Replaces the setting (tests point it at their catalog server). Safe from any thread.
void set_default_catalog_host_text(std::string text);

// The remote's own catalog host when it names one, else the default catalog host. The setting is
// parsed on every call, also for a remote that names its own host.
AppResult<Host> catalog_host(const lineage::PackageLineage& lineage);

}  // namespace zelto::desk::pages
