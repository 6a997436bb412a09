// The dispatcher: which names it takes, the rejection texts of the argument decoding, and that
// every call gets exactly one answer.
#include <atomic>

#include "app/commands/dispatch.hpp"
#include "fixture.hpp"

namespace zelto::desk::test {
namespace {

// Adds nothing to CommandTest; each test gets its own harness `h`, log capture `logs` and disk
// storage from that fixture.
class DispatchTest : public CommandTest {};

TEST_F(DispatchTest, TheSeventeenNamesAreTakenAndNothingElse) {
  // The full set of command names, seventeen entries; is_command must accept each one exactly as
  // spelled here.
  const std::vector<std::string> names = {
      "load_page", "load_empty", "package_install_paths", "package_commit", "package_uninstall", "package_push",
      "package_pull", "reset_local", "certify_latest", "login", "setup", "open_in_web_browser",
      "open_in_file_browser", "reveal_in_file_browser", "open_in_default_application", "open_directory_picker",
      "debug_dot_zelto"};
  for (const auto& n : names) EXPECT_TRUE(commands::is_command(n)) << n;
  // Near misses: another case, a trailing blank, a prefix, the hook the page still sends, the
  // partner of a shared length with one letter changed, nothing at all.
  for (const std::string& n : std::vector<std::string>{"Package_push", "package_push ", "package_pus", "package_install", "load_pagE", "",
                              "logi", "setuq", "package_pulk", "certify_latesT", "open_directory_pickers",
                              "package_install_paths_", std::string(300, 'a')}) {
    // A name outside the set is refused twice over: is_command says no, and a real call through
    // the harness comes back unhandled, with the text "Command <name> not found". The 300-letter
    // name shows that length alone does not get a name accepted.
    EXPECT_FALSE(commands::is_command(n)) << n;
    auto r = h.call(n, "{}");
    EXPECT_FALSE(r.handled) << n;
    EXPECT_EQ(r.text, "Command " + n + " not found");
  }
}

// load_empty never decodes its arguments, so even text that is not JSON, an array or null gets the
// JSON empty string `""` and ok.
TEST_F(DispatchTest, LoadEmptyAnswersAnEmptyTextWhateverItIsSent) {
  for (std::string_view args : {"{}", R"({"a": 1, "b": [2]})", "raw bytes, not JSON", "[1,2]", "null"}) {
    auto r = h.call("load_empty", args);
    EXPECT_TRUE(r.ok) << args;
    EXPECT_EQ(r.json, R"("")") << args;
  }
}

// With "{}" the required key is absent, so the reply has the same shape the `missing` helper below
// builds.
TEST_F(DispatchTest, LoadPageDecodesItsLocationFirst) {
  // Its arguments are decoded first, like any command's.
  EXPECT_EQ(h.call("load_page", "{}").text,
            "invalid args `location` for command `load_page`: command load_page missing required key location");
}

// One rejected call: the command name, the raw argument text as the page would send it, and the
// exact reply text expected.
struct BadInput {
  std::string command;
  std::string args;
  std::string rejection;  // the text of the rejected call
};

// Builds the shared wrapper of every decoding rejection, e.g. invalid("namespace", "package_push",
// "x") gives "invalid args `namespace` for command `package_push`: x".
std::string invalid(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}
// Rejection for an absent key. The table uses it when the arguments are "{}", when the key differs
// only in case ("Namespace"), and when they are a JSON array rather than an object.
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}
// Rejection for argument text that is not JSON at all: the decoder reports that it expected a
// value for the first key it looks for.
std::string raw(std::string_view key, std::string_view command) {
  return invalid(key, command, "command " + std::string(command) + " expected a value for key " + std::string(key));
}
// Rejection for a key of the wrong JSON type. `found` shows the kind and, for scalars, the literal
// (e.g. "integer `5`", "floating point `1.5`"); `expected` is "a string" or "a sequence".
std::string type(std::string_view key, std::string_view command, std::string_view found, std::string_view expected) {
  return invalid(key, command, "invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

// Every rejection comes before any work: nothing is written, opened or moved, and the rejected
// call logs nothing but the start line of the commands that log one before parsing.
TEST_F(DispatchTest, BadArgumentsAreRejectedWithTheDecodingTextAndChangeNothing) {
  // A home is written first, so a command that wrongly got past decoding would find a lineage to
  // act on, and the tree() comparison would catch it.
  set_home();
  // Decoding rejections are mixed here with rejections made just after decoding: a namespace
  // without a slash, an empty one, or a bad host is also refused as the call's own text, not as a
  // fragment.
  const std::vector<BadInput> table = {
      {"package_push", "{}", missing("namespace", "package_push")},
      {"package_push", R"({"Namespace": "a/b"})", missing("namespace", "package_push")},
      {"package_push", R"(["a/b"])", missing("namespace", "package_push")},
      {"package_push", "not json at all", raw("namespace", "package_push")},
      {"package_push", R"({"namespace": 5})", type("namespace", "package_push", "integer `5`", "a string")},
      {"package_push", R"({"namespace": -3})", type("namespace", "package_push", "integer `-3`", "a string")},
      {"package_push", R"({"namespace": 1.5})", type("namespace", "package_push", "floating point `1.5`", "a string")},
      {"package_push", R"({"namespace": true})", type("namespace", "package_push", "boolean `true`", "a string")},
      {"package_push", R"({"namespace": null})", type("namespace", "package_push", "null", "a string")},
      {"package_push", R"({"namespace": ["a/b"]})", type("namespace", "package_push", "sequence", "a string")},
      {"package_push", R"({"namespace": {"a": "b"}})", type("namespace", "package_push", "map", "a string")},
      {"package_pull", R"({"namespace": "abc"})", "Invalid namespace: Failed to parse namespace"},
      {"reset_local", R"({"namespace": "abc", "extra": 1})", "Invalid namespace: Failed to parse namespace"},
      {"certify_latest", R"({"namespace": ""})", "Invalid namespace: Failed to parse namespace"},
      {"package_uninstall", R"({"namespace": "no-slash"})", "Invalid namespace: Failed to parse namespace"},
      {"open_in_file_browser", R"({"namespace": "abc"})", "Invalid namespace: Failed to parse namespace"},
      {"reveal_in_file_browser", R"({"namespace": "a/b"})", missing("path", "reveal_in_file_browser")},
      {"reveal_in_file_browser", R"({"namespace": "abc", "path": "x"})", "Invalid namespace: Failed to parse namespace"},
      {"open_in_default_application", R"({"namespace": "a/b", "path": 0})",
       type("path", "open_in_default_application", "integer `0`", "a string")},
      {"login", "{}", missing("host", "login")},
      {"login", R"({"host": "catalog.example"})", missing("code", "login")},
      {"login", R"({"host": "catalog.example", "code": "c", "location": 5})",
       type("location", "login", "integer `5`", "a string")},
      {"login", "raw", raw("host", "login")},
      {"login", R"({"host": "", "code": "c"})", "Invalid host: empty host"},
      {"login", R"({"host": "bad host", "code": "c"})", "Invalid host: invalid international domain name"},
      {"setup", R"({"directory": 5})", type("directory", "setup", "integer `5`", "a string")},
      {"setup", R"({"directory": null})", type("directory", "setup", "null", "a string")},
      {"package_commit", R"({"namespace": "a/b", "message": "m", "metadata": ""})" /* no workflow: fine */,
       "Failed to commit"},
      {"package_commit", R"({"namespace": "a/b", "message": "m"})", missing("metadata", "package_commit")},
      {"package_commit", R"({"namespace": "a/b", "message": "m", "metadata": "", "workflow": 7})",
       type("workflow", "package_commit", "integer `7`", "a string")},
      {"package_commit", R"({"namespace": "abc", "message": "", "metadata": "{"})",
       "Invalid namespace: Failed to parse namespace"},
      {"package_install_paths", R"({"uri": "x"})", missing("paths", "package_install_paths")},
      {"package_install_paths", R"({"uri": "x", "paths": "a.csv"})",
       type("paths", "package_install_paths", "string \"a.csv\"", "a sequence")},
      {"package_install_paths", R"({"uri": "x", "paths": {"0": "a"}})",
       type("paths", "package_install_paths", "map", "a sequence")},
      {"package_install_paths", R"({"uri": "x", "paths": ["a", 1]})",
       type("paths", "package_install_paths", "integer `1`", "a string")},
      {"package_install_paths", R"({"uri": "x", "paths": [null]})",
       type("paths", "package_install_paths", "null", "a string")},
      {"package_install_paths", R"({"uri": 3, "paths": []})", type("uri", "package_install_paths", "integer `3`", "a string")},
      {"open_in_web_browser", R"({})", missing("url", "open_in_web_browser")},
  };
  for (const auto& row : table) {
    // Only the package_commit row whose metadata is "" carries this marker; decoding accepts it,
    // so it cannot be checked as a rejection here.
    if (row.rejection == "Failed to commit") continue;  // a fragment case, below
    SCOPED_TRACE(row.command + " " + row.args);
    // Snapshot of every entry under the test folder, compared after the call to show nothing was
    // written or removed.
    const auto before = tree();
    auto r = h.call(row.command, row.args);
    // handled but not ok: the name was found and the call itself was refused, with the rejection
    // as its text.
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, row.rejection);
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(h.opener.calls().empty());
    EXPECT_TRUE(h.window->navigations().empty());
    // A command may still have logged its Debug start line before decoding failed; that line has
    // no fields, and nothing is logged at Error level.
    for (const auto& e : logs.records(kCommands)) {
      EXPECT_NE(e.level, Level::Error) << e.message;
      EXPECT_TRUE(e.fields.empty()) << e.message;
    }
  }
}

// The cases that fail after decoding answer with the command's failure fragment and still change
// nothing.
TEST_F(DispatchTest, BadValuesGetTheFailureFragmentAndChangeNothing) {
  // Needed because these calls get past decoding and reach the lineage, where "not installed" and
  // the commit checks are made.
  set_home();
  struct Row {
    std::string command, args, fragment;
  };
  // Each expected text goes through error_fragment, which escapes quotes as &#34; (see the
  // install-paths row), so the row holds the unescaped message.
  const std::vector<Row> table = {
      {"package_commit", R"({"namespace": "a/b", "message": "", "metadata": "{"})",
       error_fragment("Message is required")},
      {"package_commit", R"({"namespace": "a/b", "message": "m", "metadata": "{\"a\": 1} x"})",
       error_fragment("Failed to commit: Failed to parse JSON: trailing characters at line 1 column 10")},
      {"package_commit", R"({"namespace": "a/b", "message": "m", "metadata": "  "})",
       error_fragment("Failed to commit: Failed to parse JSON: EOF while parsing a value at line 1 column 2")},
      {"package_commit", R"({"namespace": "a/b", "message": "m", "metadata": ""})",
       error_fragment("Failed to commit: Zelto error: The given package is not installed: a/b")},
      {"package_push", R"({"namespace": "a/b"})",
       error_fragment("Failed to push package: Zelto error: The given package is not installed: a/b")},
      // A namespace that is not installed is refused before any of its folders is built or removed.
      {"package_uninstall", R"({"namespace": "../x"})",
       error_fragment("Failed to uninstall package: Zelto error: The given package is not installed: ../x")},
      {"package_install_paths", R"({"uri": "not a uri", "paths": []})",
       error_fragment("Failed to parse uri to install path: not a uri, Error parsing URL: relative URL without a base")},
      {"package_install_paths", R"({"uri": "zelto+s3://bucket#package=a/b&path=../../x", "paths": []})",
       error_fragment("Failed to install paths. Uri: S3PackageUri { catalog: None, bucket: &#34;bucket&#34;, namespace: "
                      "Namespace { prefix: &#34;a&#34;, name: &#34;b&#34; }, revision: Tag(&#34;latest&#34;), path: "
                      "Some(&#34;../../x&#34;) }, paths: [], Error: Zelto error: Invalid package URI: Hash is required "
                      "for that conversion")},
      {"open_in_web_browser", R"({"url": "file:///etc/passwd"})",
       error_fragment("Failed to open URL: Failed to open: only http and https addresses are opened, not file")},
      {"open_in_web_browser", R"x({"url": "javascript:alert(1)"})x",
       error_fragment("Failed to open URL: Failed to open: only http and https addresses are opened, not javascript")},
      {"open_in_web_browser", R"({"url": "zeltodesk://localhost/index.html"})",
       error_fragment("Failed to open URL: Failed to open: only http and https addresses are opened, not zeltodesk")},
      {"open_in_web_browser", R"({"url": "--new-window=evil"})",
       error_fragment("Failed to open URL: Failed to open: not a web address: relative URL without a base")},
      {"open_in_web_browser", R"({"url": "https://"})",
       error_fragment("Failed to open URL: Failed to open: not a web address: empty host")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.command + " " + row.args);
    const auto before = tree();
    auto r = h.call(row.command, row.args);
    // ok is true although the work failed: a failure after decoding is delivered as an error
    // fragment in a successful reply.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, row.fragment);
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(h.opener.calls().empty());
  }
}

// Calls invoke_handler directly with a state registry that has nothing in it, bypassing the
// harness's own registry.
TEST_F(DispatchTest, StateThatWasNeverRegisteredRejectsTheCallNamingKeyAndCommand) {
  StateRegistry empty;
  testing::Inbox inbox;
  // A call built by hand: command name, parsed arguments, a pointer to the empty registry, and a
  // responder that posts the answer into the inbox.
  CommandCall call{"package_push", json::Value::parse(R"({"namespace": "a/b"})"), &empty, inbox.responder()};
  // invoke_handler must report the call as taken; its answer arrives only through the inbox.
  ASSERT_TRUE(invoke_handler(std::move(call), *h.runtime));
  auto a = inbox.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  // The reply names the state field `m` the package_push body needs, and the command.
  EXPECT_EQ(testing::reply_of(*a).text,
            "state not managed for field `m` on command `package_push`. It must be registered before the first call");
}

// A body that throws still answers its call once, with a failure, and leaves no lock held.
TEST_F(DispatchTest, ABodyThatThrowsIsAnsweredOnceWithAFailure) {
  // The folder dialog throws from inside the command body.
  h.desktop.chooser = [](Window&, const fs::path&) -> std::optional<fs::path> { throw std::runtime_error("boom"); };
  testing::Inbox inbox;
  // start runs the command without waiting; the answer is collected from the inbox.
  ASSERT_TRUE(h.start("open_directory_picker", "{}", inbox));
  auto a = inbox.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(testing::reply_of(*a).text, "Command open_directory_picker failed: boom");
  // A second answer is waited for 200 ms and must not come; count() confirms exactly one arrived.
  EXPECT_FALSE(inbox.wait(std::chrono::milliseconds(200)));
  EXPECT_EQ(inbox.count(), 1u);
  // The application-handle lock was released on the way out.
  h.desktop.chooser = nullptr;
  // That this call returns at all, rather than blocking on the lock, is what the check rests on;
  // "No directory selected" is the cancelled-dialog answer the picker tests also see.
  EXPECT_EQ(h.call("open_directory_picker", "{}").text, "No directory selected");
}

}  // namespace
}  // namespace zelto::desk::test
