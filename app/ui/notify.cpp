#include "app/ui/notify.hpp"

#include "app/ui/template.hpp"

namespace zelto::desk::ui {
namespace {

AppResult<std::string> render_fragment(std::string_view component, std::string_view message) {
  const Template* tmpl = DESK_TRY(component_template(component));
  std::string html = DESK_TRY(tmpl->render(mstch::map{{"message", std::string(message)}}));
  // The carriage return is part of the fragment, outside the template, whose own line ends the
  // compaction drops.
  html.push_back('\r');
  return html;
}

}  // namespace

AppResult<std::string> render_notify_success(std::string_view message) {
  return render_fragment("notify-success", message);
}

AppResult<std::string> render_notify_error(std::string_view message) { return render_fragment("notify-error", message); }

}  // namespace zelto::desk::ui
