/*
 * Routes a named call to its runner. match finds the table entry by length and then by bytes.
 * invoke_handler wraps the call in a shared PendingCall and spawns a task on the runtime that runs
 * the runner. Each runner decodes its arguments through DECODE, stopping at the first failure,
 * then calls the body and answers through answer or answer_path, which encode the text as a JSON
 * string. reject_current turns an exception from a runner or from spawning into a rejection, and
 * PendingCall's destructor rejects a call that still holds its responder.
 */
#include "app/commands/dispatch.hpp"

#include <cstring>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/commands/commands.hpp"
#include "core/utf8.hpp"
#include "json/write.hpp"

namespace zelto::desk::commands {
namespace {

// The result is the quoted JSON string itself, ready to be the answer's payload.
std::string json_string(std::string_view text) {
  std::string out;
  // Texts reach the page as JSON strings; bytes that are not UTF-8 (a path from the disk) become U+FFFD.
  json::append_string(out, is_valid_utf8(text) ? std::string(text) : utf8_decode_lossy(text));
  return out;
}

void reject(CommandCall& call, std::string_view text) { call.respond(Answer{false, json_string(text)}); }

void answer(CommandCall& call, const CommandResult& result) {
  if (result) {
    call.respond(Answer{true, json_string(*result)});
  } else {
    reject(call, result.error());
  }
}

void answer_path(CommandCall& call, const Outcome<std::filesystem::path>& result) {
  if (!result) return reject(call, result.error());
  // An invalid path is rejected rather than given to json_string's lossy repair, which would hand
  // the page a different path.
  if (!is_valid_utf8(result->native())) return reject(call, "path contains invalid UTF-8 characters");
  call.respond(Answer{true, json_string(result->native())});
}

// Decodes one argument into `var`; the first that fails rejects the call and ends the task.
#define DECODE(var, expr)                                  \
  auto var = (expr);                                       \
  if (!var) return reject(call, std::move(var).error())

void run_load_page(CommandCall& call) {
  Args args(call);
  // The decode order decides which failure a bad call reports: the three state lookups come before
  // the location text.
  DECODE(m, args.state<Model>("m"));
  DECODE(app, args.state<Globals>("app"));
  DECODE(handle, args.state<AppHandleLock>("appHandle"));
  DECODE(location, args.text("location"));
  // `**` unwraps the Outcome and then the state pointer.
  answer(call, load_page(**m, **app, **handle, *location));
}

void run_load_empty(CommandCall& call) { answer(call, load_empty()); }

void run_package_install_paths(CommandCall& call) {
  Args args(call);
  DECODE(m, args.state<Model>("m"));
  DECODE(uri, args.text("uri"));
  DECODE(paths, args.text_list("paths"));
  answer(call, package_install_paths(**m, *uri, *paths));
}

void run_package_commit(CommandCall& call) {
  Args args(call);
  DECODE(m, args.state<Model>("m"));
  DECODE(ns, args.text("namespace"));
  DECODE(message, args.text("message"));
  DECODE(metadata, args.text("metadata"));
  DECODE(workflow, args.optional_text("workflow"));
  // `*workflow` is a std::optional that may be empty, and it is passed on as it is.
  answer(call, package_commit(**m, *ns, *message, *metadata, *workflow));
}

// The commands whose arguments are the model and a namespace.
template <CommandResult (*Body)(Model&, const std::string&)>
void run_on_namespace(CommandCall& call) {
  Args args(call);
  DECODE(m, args.state<Model>("m"));
  DECODE(ns, args.text("namespace"));
  answer(call, Body(**m, *ns));
}

void run_login(CommandCall& call) {
  Args args(call);
  DECODE(m, args.state<Model>("m"));
  DECODE(host, args.text("host"));
  DECODE(code, args.text("code"));
  DECODE(location, args.optional_text("location"));
  // The handle is decoded last, so a missing host, code or malformed location is reported before
  // missing handle state.
  DECODE(handle, args.state<AppHandleLock>("appHandle"));
  answer(call, login(**m, *host, *code, *location, **handle));
}

void run_setup(CommandCall& call) {
  Args args(call);
  DECODE(m, args.state<Model>("m"));
  DECODE(directory, args.text("directory"));
  answer(call, setup(**m, *directory));
}

void run_open_in_web_browser(CommandCall& call) {
  Args args(call);
  // The url is decoded before the model, so a bad url is reported even when no model is
  // registered.
  DECODE(url, args.text("url"));
  // The desktop's opener is reached through the model, which the shell always registers.
  DECODE(m, args.state<Model>("m"));
  answer(call, open_in_web_browser((*m)->opener(), *url));
}

// The package commands whose arguments are the model, a namespace and a logical path.
template <CommandResult (*Body)(Model&, const std::string&, const std::string&)>
void run_on_package_path(CommandCall& call) {
  Args args(call);
  DECODE(m, args.state<Model>("m"));
  DECODE(ns, args.text("namespace"));
  DECODE(path, args.text("path"));
  answer(call, Body(**m, *ns, *path));
}

void run_open_directory_picker(CommandCall& call) {
  Args args(call);
  DECODE(handle, args.state<AppHandleLock>("appHandle"));
  answer_path(call, open_directory_picker(**handle));
}

void run_debug_dot_zelto(CommandCall& call) {
  Args args(call);
  DECODE(handle, args.state<AppHandleLock>("appHandle"));
  answer(call, debug_dot_zelto(**handle));
}

#undef DECODE

using Runner = void (*)(CommandCall&);

// A table entry pairs the exact command name with the runner that decodes its arguments.
struct Command {
  std::string_view name;
  Runner run;
};

// By name length; four lengths are shared by two names each.
constexpr Command kLoadPage{"load_page", run_load_page};
constexpr Command kLoadEmpty{"load_empty", run_load_empty};
constexpr Command kPackageInstallPaths{"package_install_paths", run_package_install_paths};
constexpr Command kPackageCommit{"package_commit", run_package_commit};
constexpr Command kPackageUninstall{"package_uninstall", run_on_namespace<package_uninstall>};
constexpr Command kPackagePush{"package_push", run_on_namespace<package_push>};
constexpr Command kPackagePull{"package_pull", run_on_namespace<package_pull>};
constexpr Command kResetLocal{"reset_local", run_on_namespace<reset_local>};
constexpr Command kCertifyLatest{"certify_latest", run_on_namespace<certify_latest>};
constexpr Command kLogin{"login", run_login};
constexpr Command kSetup{"setup", run_setup};
constexpr Command kOpenInWebBrowser{"open_in_web_browser", run_open_in_web_browser};
constexpr Command kOpenInFileBrowser{"open_in_file_browser", run_on_namespace<open_in_file_browser>};
constexpr Command kRevealInFileBrowser{"reveal_in_file_browser", run_on_package_path<reveal_in_file_browser>};
constexpr Command kOpenInDefaultApplication{"open_in_default_application",
                                            run_on_package_path<open_in_default_application>};
constexpr Command kOpenDirectoryPicker{"open_directory_picker", run_open_directory_picker};
constexpr Command kDebugDotZelto{"debug_dot_zelto", run_debug_dot_zelto};

// Compares only name.size() bytes, so the caller must already know that the lengths are equal;
// match's switch ensures this.
bool same(std::string_view name, const Command& c) { return std::memcmp(name.data(), c.name.data(), name.size()) == 0; }

// The length decides, then at most two byte comparisons; nothing is allocated.
const Command* match(std::string_view name) {
  auto one = [&](const Command& c) { return same(name, c) ? &c : nullptr; };
  auto two = [&](const Command& a, const Command& b) { return same(name, a) ? &a : same(name, b) ? &b : nullptr; };
  // For example, "setup" has length 5: it is compared with login first and then matches setup.
  switch (name.size()) {
    case 5: return two(kLogin, kSetup);
    case 9: return one(kLoadPage);
    case 10: return one(kLoadEmpty);
    case 11: return one(kResetLocal);
    case 12: return two(kPackagePull, kPackagePush);
    case 14: return two(kCertifyLatest, kPackageCommit);
    case 15: return one(kDebugDotZelto);
    case 17: return one(kPackageUninstall);
    case 19: return one(kOpenInWebBrowser);
    case 20: return one(kOpenInFileBrowser);
    // "open_directory_picker" and "package_install_paths" both have 21 characters.
    case 21: return two(kOpenDirectoryPicker, kPackageInstallPaths);
    case 22: return one(kRevealInFileBrowser);
    case 27: return one(kOpenInDefaultApplication);
    // Any other length, including 0, means no command, without comparing any bytes.
    default: return nullptr;
  }
}

// Answers the call with the failure of the exception being handled.
void reject_current(CommandCall& call) {
  // This function may only be called inside a catch handler, because the bare throw rethrows the
  // exception being handled there.
  try {
    throw;
  } catch (const std::exception& e) {
    reject(call, fmt::format("Command {} failed: {}", call.command, e.what()));
  } catch (...) {
    reject(call, fmt::format("Command {} failed", call.command));
  }
}

// The call as its task owns it: answered exactly once, also when the task ends without answering
// or never runs.
struct PendingCall {
  explicit PendingCall(CommandCall c) : call(std::move(c)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  CommandCall call;
  ~PendingCall() {
    // A responder that is still present is taken as unanswered. This also covers a task that is
    // destroyed before it runs, which drops the last reference.
    if (call.responder) reject(call, fmt::format("Command {} ended without an answer", call.command));
  }
};

}  // namespace

bool is_command(std::string_view name) { return match(name) != nullptr; }

bool invoke_handler(CommandCall&& call, Runtime& runtime) {
  const Command* command = match(call.command);
  if (!command) {
    // Moving the call into a local that dies here releases it unanswered and leaves the rejection
    // to the shell.
    CommandCall released = std::move(call);
    return false;
  }
  // Whatever body arrived for load_empty is dropped and replaced with a default JSON value.
  if (command == &kLoadEmpty) call.args = json::Value();  // reads no argument
  // The call is shared so that the task and this frame both reach it. If spawn throws, the
  // lambda's copy is gone and this frame still answers.
  auto pending = std::make_shared<PendingCall>(std::move(call));
  try {
    runtime.spawn([pending, run = command->run] {
      try {
        run(pending->call);
      } catch (...) {
        reject_current(pending->call);
      }
    });
  } catch (...) {
    // No worker could start, and the task was dropped: the call is answered here.
    reject_current(pending->call);
  }
  // Returns true even when spawning failed, because the call was answered above.
  return true;
}

}  // namespace zelto::desk::commands
