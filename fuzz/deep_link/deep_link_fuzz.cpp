// A second start's command line on any bytes (arguments split at NUL bytes): the deep-link facility
// takes a link only as the single argument after the program path, and the window's move to a link
// lands on the remote-package route of exactly that package URI.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/routes/paths.hpp"
#include "app/startup/deep_link.hpp"
#include "app/startup/remote_route.hpp"
#include "uri/package.hpp"
#include "support/fuzz_input.hpp"

using namespace zelto;

namespace {

constexpr std::string_view kCurrent = "zeltodesk://localhost/pages/installed-packages-list.html";

std::vector<std::string> arguments(std::string_view bytes) {
  std::vector<std::string> argv{"/usr/bin/zelto-desk"};
  std::size_t start = 0;
  while (start <= bytes.size()) {
    const auto end = std::min(bytes.find('\0', start), bytes.size());
    argv.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto argv = arguments(fuzz::input_text(data, size));
  desk::startup::DeepLinks links({"zelto+s3"});
  const bool single_link = argv.size() == 2 && links.is_link(argv[1]);
  const auto plan = desk::startup::plan_second_start(links, argv);
  if (plan.event.has_value() != single_link) std::abort();
  if (plan.event && *plan.event != std::vector<std::string>{argv[1]}) std::abort();
  if (links.current() != plan.event) std::abort();
  if (plan.link && (argv.size() < 2 || *plan.link != argv[1])) std::abort();
  if (!plan.link) return 0;

  auto target = desk::startup::remote_package_url(*plan.link, kCurrent);
  if (!target) {
    if (target.error().text().empty()) std::abort();
    return 0;
  }
  auto uri = uri::S3PackageUri::parse(*plan.link);
  if (!uri) std::abort();  // a move is planned only to a package URI
  if (!target->starts_with("zeltodesk://localhost/pages/remote-package.html#")) std::abort();
  auto route = desk::routes::url_to_paths(*target);
  if (!route) std::abort();
  const auto* remote = route->get_if<desk::routes::Paths::RemotePackage>();
  if (remote == nullptr || !(remote->uri == *uri)) std::abort();
  return 0;
}
