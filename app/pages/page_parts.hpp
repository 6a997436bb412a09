#pragma once
// What several page renderers build alike: the package's three toolbar actions, the breadcrumb
// back to the packages list, and the page written inside its layout.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mstch/mstch.hpp>

#include "app/core/app_error.hpp"
#include "app/ui/breadcrumbs.hpp"
#include "app/ui/button.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/template.hpp"
#include "core/namespace.hpp"

namespace zelto::desk::pages {

// Open (the working folder), Open in Catalog (`catalog_url`), Remove, each with `size` when given.
std::vector<ui::Button> package_actions(const Namespace& ns, const std::string& catalog_url,
                                        std::optional<ui::ButtonSize> size);

// The first breadcrumb of a package's pages: a link without text to the packages list.
ui::BreadcrumbItem home_breadcrumb();

// The page template "/templates/pages/<page>.html" in `form`, rendered with `data` inside the layout.
AppResult<std::string> render_in_layout(const ui::Layout& layout, std::string_view page, ui::Form form,
                                        mstch::map data);

}  // namespace zelto::desk::pages
