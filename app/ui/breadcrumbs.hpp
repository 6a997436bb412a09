#pragma once
// The trail at the start of a page's toolbar: links to earlier steps, then the current page.
#include <string>
#include <variant>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/routes/paths.hpp"

namespace zelto::desk::ui {

struct BreadcrumbItem {
  struct Link {
    std::string title;
    routes::Paths href;
  };
  struct Current {
    std::string title;
  };
  std::variant<Link, Current> item;

  static BreadcrumbItem link(std::string title, routes::Paths href) { return {Link{std::move(title), std::move(href)}}; }
  static BreadcrumbItem current(std::string title) { return {Current{std::move(title)}}; }
};

struct Breadcrumbs {
  std::vector<BreadcrumbItem> list;
};

// Appends the breadcrumbs' HTML (a style element, then a nav holding one li per item); a failure
// is AppError Template, and nothing is appended.
AppResult<void> render_breadcrumbs(const Breadcrumbs& breadcrumbs, std::string& out);

}  // namespace zelto::desk::ui
