#pragma once
// The frame of every page: the app bar with the logo and the refresh button, the toolbar with the
// breadcrumbs and secondary actions, the notification area, the progress bar, the page's body, the
// action bar with the primary action, and the application's version.
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "app/ui/breadcrumbs.hpp"
#include "app/ui/button.hpp"
#include "app/ui/template.hpp"

namespace zelto::desk::ui {

struct Layout {
  Button refresh_button;
  std::optional<Breadcrumbs> breadcrumbs;
  std::optional<std::vector<Button>> secondary_actions;
  std::optional<Button> primary_action;
  Globals globals;

  // The default layout: the refresh button (label "appbar.refresh", icon refresh, action
  // js-refresh, link style), nothing else; each page then sets what it needs.
  static Layout make(Globals globals);

  // The page: this frame with `children` (a page template, Form::Compact for the five compacted
  // pages) rendered from `page` in its body. The frame takes the children's form. `page` gains the
  // key "layout" for the frame's own values. A failure is AppError Template.
  AppResult<std::string> render(const Template& children, mstch::map page) const;
};

}  // namespace zelto::desk::ui
