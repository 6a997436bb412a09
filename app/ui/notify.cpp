#include "app/ui/notify.hpp"

#include "app/ui/template.hpp"

namespace zelto::desk::ui {
namespace {

AppResult<std::string> render_fragment(std::string_view component, const mstch::map& data) {
  const Template* tmpl = DESK_TRY(component_template(component));
  std::string html = DESK_TRY(tmpl->render(data));
  // The carriage return is part of the fragment, outside the template, whose own line ends the
  // compaction drops.
  html.push_back('\r');
  return html;
}

}  // namespace

AppResult<std::string> render_notify_success(std::string_view message, SuccessNotice kind) {
  return render_fragment("notify-success",
                         mstch::map{{"message", std::string(message)}, {"stays", kind == SuccessNotice::Stays}});
}

AppResult<std::string> render_notify_error(std::string_view message) {
  return render_fragment("notify-error", mstch::map{{"message", std::string(message)}});
}

}  // namespace zelto::desk::ui
