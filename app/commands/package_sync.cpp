// The synchronisation commands: push, pull, reset to latest and certify latest of one installed
// package. Each looks the package up under the model lock, then runs the handle's operation under
// the package lock once the package is still installed, so a commit, a status run or an uninstall
// of the same package never interleaves with it and has its write undone.
#include <fmt/format.h>

#include "app/commands/answer.hpp"
#include "app/commands/commands.hpp"

namespace zelto::desk::commands {
namespace {

using model::InstalledPackageHandle;

using HandleOperation = Result<api::SyncDone> (InstalledPackageHandle::*)() const;

struct SyncCommand {
  const char* start;    // DEBUG start line, with the argument as received
  HandleOperation operation;
  const char* success;  // with the namespace as prefix/name
  const char* failure;  // with the AppError text
};

AppResult<api::SyncDone> run_on_package(Model& m, const Namespace& ns, HandleOperation operation) {
  auto handle = DESK_TRY(m.get_installed_package(ns));
  if (!handle) return app_fail(AppError::zelto(Error::package_not_installed(ns)));
  return m.with_installed_package(*handle, [&]() -> AppResult<api::SyncDone> { return lift(((*handle).*operation)()); });
}

CommandResult run_sync(Model& m, const std::string& ns_text, const SyncCommand& command) {
  log::debug(kTarget, fmt::runtime(command.start), ns_text);
  auto ns = Namespace::try_from_string(ns_text);
  if (!ns) return std::unexpected(ns.error().message());
  auto done = run_on_package(m, *ns, command.operation);
  if (!done) return notify_error(fmt::format(fmt::runtime(command.failure), done.error().text()));
  std::string text = fmt::format(fmt::runtime(command.success), ns->to_string());
  // What the flow did beyond its success follows, a sentence each.
  if (!done->notes.empty()) text += ".";
  for (const std::string& note : done->notes) text += " " + note;
  return notify_success(text, done->notes.empty() ? ui::SuccessNotice::Fades : ui::SuccessNotice::Stays);
}

}  // namespace

CommandResult package_push(Model& m, const std::string& ns) {
  static const SyncCommand command{"Push package for {} namespace", &InstalledPackageHandle::push,
                                   "Package pushed successfully, {}", "Failed to push package: {}"};
  return run_sync(m, ns, command);
}

CommandResult package_pull(Model& m, const std::string& ns) {
  static const SyncCommand command{"Pull package for {} namespace", &InstalledPackageHandle::pull,
                                   "Package pulled successfully, {}", "Failed to pull package: {}"};
  return run_sync(m, ns, command);
}

CommandResult reset_local(Model& m, const std::string& ns) {
  static const SyncCommand command{"Reset local for {}", &InstalledPackageHandle::reset_to_latest,
                                   "Successfully reset {}", "Failed to reset: {}"};
  return run_sync(m, ns, command);
}

CommandResult certify_latest(Model& m, const std::string& ns) {
  static const SyncCommand command{"Certify latest for {}", &InstalledPackageHandle::certify_latest,
                                   "Successfully certified the remote revision of {} as latest",
                                   "Failed to certify latest: {}"};
  return run_sync(m, ns, command);
}

}  // namespace zelto::desk::commands
