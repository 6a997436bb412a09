/*
 * Decides which arguments are links of the configured schemes and keeps the latest accepted link,
 * read and written only under the mutex; plan_second_start turns a second start's arguments into
 * an event and a link target.
 */
#include "app/startup/deep_link.hpp"

#include <algorithm>

#include "uri/url.hpp"

namespace zelto::desk::startup {

bool DeepLinks::is_link(std::string_view arg) const {
  auto url = uri::Url::parse(arg);
  if (!url) return false;
  return std::find(schemes_.begin(), schemes_.end(), url->scheme()) != schemes_.end();
}

// A program path followed by two links, or by nothing, leaves the current link as it was.
std::optional<std::vector<std::string>> DeepLinks::take_arguments(const std::vector<std::string>& argv) {
  if (argv.size() != 2 || !is_link(argv[1])) return std::nullopt;
  std::lock_guard lock(mutex_);
  current_ = argv[1];
  return std::vector<std::string>{argv[1]};
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return std::vector<std::string>{*current_};
}

SecondStart plan_second_start(DeepLinks& links, const std::vector<std::string>& argv) {
  SecondStart plan;
  plan.event = links.take_arguments(argv);
  // The link is taken from argv[1] even when it is no link of the schemes, while the event is set
  // only when take_arguments accepts it.
  if (argv.size() > 1) plan.link = argv[1];
  return plan;
}

}  // namespace zelto::desk::startup
