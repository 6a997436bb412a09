#pragma once
// The deep-link facility: which command-line arguments are links of the registered schemes, the current
// link (the one the process started with, or the latest from a second start), and what a second start
// asks of the running instance.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::desk::startup {

class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // True when `arg` is a URL of one of the schemes.
  bool is_link(std::string_view arg) const;

  // Applies the facility's test to an argument list (program path first): exactly one argument after
  // the program path, and that argument a link. Such a link becomes the current link, and the open-URL
  // event's list is returned; anything else changes nothing and returns none.
  std::optional<std::vector<std::string>> take_arguments(const std::vector<std::string>& argv);

  // The current link as the open-URL list, or none.
  std::optional<std::vector<std::string>> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// What the running instance does with the argument list of a second start.
struct SecondStart {
  // The open-URL event to deliver to the page, when the facility raises one.
  std::optional<std::vector<std::string>> event;
  // The argument at index 1, the link to move the window to; none without one.
  std::optional<std::string> link;
};

SecondStart plan_second_start(DeepLinks& links, const std::vector<std::string>& argv);

}  // namespace zelto::desk::startup
