// The built-in configuration, the capability of the shell's own commands, the navigation policy, the
// deep-link facility's argument test, the known folders and the desktop entry's Exec quoting.
#include <gtest/gtest.h>

#include "app/startup/capability.hpp"
#include "app/startup/config.hpp"
#include "app/startup/deep_link.hpp"
#include "app/startup/desktop_entry.hpp"
#include "app/startup/known_folders.hpp"
#include "app/startup/navigation.hpp"
#include "app/startup/remote_route.hpp"
#include "peer_process.hpp"

namespace zelto::desk::startup {
namespace {

using zelto::testing::ScopedEnv;

// Builds the startup context once and shares it across every test in this file through a
// function-local static. If the build fails, that is recorded as a test failure and a default
// context is used instead, so later tests fail on their own expectations rather than on an empty
// result.
const BuiltinContext& context() {
  static const BuiltinContext c = [] {
    auto built = build_context_on_startup_thread();
    EXPECT_TRUE(built);
    return built ? *built : BuiltinContext{};
  }();
  return c;
}

// Pins the built-in values: the three numeric version parts must agree with the version text, the
// window's size and flags are fixed, there is a single deep-link scheme, and there is no content
// security policy.
TEST(BuiltinContext, IdentityWindowAndDeepLinks) {
  const auto& c = context();
  EXPECT_EQ(c.identity.identifier, "com.oxbrindle.zelto-desk");
  EXPECT_EQ(c.identity.product_name, "Zeltodesk");
  EXPECT_EQ(c.package.version.text(), "0.9.3");
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 9u);
  EXPECT_EQ(c.package.version.patch, 3u);
  EXPECT_EQ(c.package.description, "Cross-platform desktop application for editing Zelto data packages");
  EXPECT_EQ(c.package.package_name, "zelto-desk");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Zeltodesk");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 900);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_FALSE(c.window.maximized);
  EXPECT_FALSE(c.window.fullscreen);
  EXPECT_TRUE(c.window.file_drop_handled);
  // The window's start URL is resolved through the origin's url_of. The result shows the app
  // scheme with localhost as the host.
  EXPECT_EQ(c.origin.url_of(c.window.start_url), "zeltodesk://localhost/index.html");
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"zelto+s3"});
  EXPECT_TRUE(c.content_security_policy.empty());
  EXPECT_EQ(c.capability.window, "main");
  EXPECT_EQ(c.capability.commands.size(), 5u);
}

// check_shell_command returns nullopt to allow a command and a refusal text otherwise. Each
// allowed command must pass for the main window on a page of the app origin.
TEST(Capability, OnlyTheFiveShellCommandsForMainOnTheAppOrigin) {
  const auto& c = context();
  const std::string page = "zeltodesk://localhost/pages/installed-packages-list.html";
  for (auto command : kAllowedShellCommands) {
    EXPECT_EQ(check_shell_command(c.capability, c.origin, "main", page, command), std::nullopt) << command;
  }
  // Each case has a single fault. A name that is not allowed gives "not allowed", a wrong window
  // adds "on window" and its label, and a wrong origin adds "from this origin".
  struct Case {
    const char* window;
    const char* page;
    const char* command;
    const char* refusal;
  } refused[] = {
      // The shell's other commands: window, web view, registration of the scheme, paths, app info.
      {"main", page.c_str(), "window.close", "shell command window.close not allowed"},
      {"main", page.c_str(), "window.set_size", "shell command window.set_size not allowed"},
      {"main", page.c_str(), "webview.print", "shell command webview.print not allowed"},
      {"main", page.c_str(), "deep_link.register", "shell command deep_link.register not allowed"},
      {"main", page.c_str(), "deep_link.is_registered", "shell command deep_link.is_registered not allowed"},
      {"main", page.c_str(), "app.version", "shell command app.version not allowed"},
      // Exact names only.
      {"main", page.c_str(), "Event.listen", "shell command Event.listen not allowed"},
      {"main", page.c_str(), "event.listen ", "shell command event.listen  not allowed"},
      {"main", page.c_str(), "", "shell command  not allowed"},
      // Another window, another origin: nothing.
      {"other", page.c_str(), "event.listen", "shell command event.listen not allowed on window other"},
      {"main", "https://localhost/pages/x.html", "event.listen",
       "shell command event.listen not allowed from this origin"},
      {"main", "zeltodesk://evil/pages/x.html", "deep_link.get_current",
       "shell command deep_link.get_current not allowed from this origin"},
      {"main", "file:///tmp/x.html", "event.emit", "shell command event.emit not allowed from this origin"},
  };
  // Names are compared exactly: a capital letter, a trailing space or an empty name is refused,
  // and the empty name still leaves two spaces in the text.
  for (const auto& r : refused) {
    EXPECT_EQ(check_shell_command(c.capability, c.origin, r.window, r.page, r.command), std::string(r.refusal))
        << r.window << " " << r.page << " " << r.command;
  }
}

// Both functions are checked on every URL and must agree, so any page the view may show can also
// send commands. The host match ignores case, the path may be absent, and query and fragment are
// ignored. A port, user information, a longer host, a missing authority, any other scheme (the
// deep-link scheme and a blob URL built on the origin included), empty text and text that is not a
// URL are all refused.
TEST(NavigationPolicy, TheViewStaysOnTheAppOrigin) {
  const auto& origin = context().origin;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"zeltodesk://localhost/index.html", true},
      {"zeltodesk://localhost/pages/remote-package.html#uri=zelto%2Bs3%3A%2F%2Fb", true},
      {"zeltodesk://localhost/pages/installed-package.html?x=1#namespace=a/b", true},
      {"zeltodesk://LOCALHOST/pages/x.html", true},
      {"zeltodesk://localhost", true},
      // A dropped file, the web, other hosts, ports, user information, other schemes.
      {"file:///home/user/data.csv", false},
      {"https://localhost/index.html", false},
      {"http://example.com/", false},
      {"zeltodesk://localhost.evil/index.html", false},
      {"zeltodesk://evil.com/index.html", false},
      {"zeltodesk://localhost:8080/index.html", false},
      {"zeltodesk://user@localhost/index.html", false},
      {"zeltodesk:/index.html", false},
      {"zeltodesk:index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"blob:zeltodesk://localhost/0b1d", false},
      {"zelto+s3://bucket#package=a/b", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.url, origin), c.allowed ? NavigationDecision::Allow : NavigationDecision::Refuse)
        << c.url;
    EXPECT_EQ(may_serve_commands(c.url, origin), c.allowed) << c.url;
  }
}

// take_arguments gives an event only when argv holds exactly one argument after the program path
// and that argument is a URL of a configured scheme. The scheme match ignores case. A bare scheme
// name, other schemes, flags, and a link followed by another argument give no event.
TEST(DeepLinks, OnlyASingleLinkOfTheSchemeBecomesTheCurrentLink) {
  DeepLinks links(context().deep_link_schemes);
  EXPECT_EQ(links.current(), std::nullopt);
  const std::string link = "zelto+s3://bucket#package=a/b&path=c.txt";
  struct Case {
    std::vector<std::string> argv;
    bool event;
  } cases[] = {
      {{"/usr/bin/zelto-desk"}, false},
      {{"/usr/bin/zelto-desk", "s3://bucket/key"}, false},
      {{"/usr/bin/zelto-desk", "https://example.com/"}, false},
      {{"/usr/bin/zelto-desk", "--help"}, false},
      {{"/usr/bin/zelto-desk", "zelto+s3"}, false},
      {{"/usr/bin/zelto-desk", link, "extra"}, false},
      {{"/usr/bin/zelto-desk", "ZELTO+S3://bucket#package=a/b"}, true},
      {{"/usr/bin/zelto-desk", link}, true},
  };
  for (const auto& c : cases) {
    auto event = links.take_arguments(c.argv);
    EXPECT_EQ(event.has_value(), c.event) << c.argv.back();
    if (event) {
      // The event carries the argument exactly as given; the upper-case link comes back unchanged.
      EXPECT_EQ(*event, std::vector<std::string>{c.argv[1]});
    }
  }
  // current() keeps the last link that was accepted: the lower-case link came after the upper-case
  // one and replaced it.
  EXPECT_EQ(links.current(), std::vector<std::string>{link});
  // Later arguments that are not links leave the current link as it was.
  links.take_arguments({"/usr/bin/zelto-desk", "s3://other"});
  EXPECT_EQ(links.current(), std::vector<std::string>{link});
}

// plan_second_start decides two things separately. The event follows take_arguments' rule of a
// single argument, while the link is argv[1] whenever it exists, even if more arguments follow.
// With only the program path, or an empty argv, there is neither.
TEST(DeepLinks, SecondStartTakesTheFirstArgumentAsTheLink) {
  DeepLinks links(context().deep_link_schemes);
  auto with_link = plan_second_start(links, {"/p", "zelto+s3://b#package=a/b"});
  EXPECT_EQ(with_link.event, std::vector<std::string>{"zelto+s3://b#package=a/b"});
  EXPECT_EQ(with_link.link, "zelto+s3://b#package=a/b");
  // Two arguments: no event, but the first is still the link the window moves to.
  auto two = plan_second_start(links, {"/p", "zelto+s3://c#package=a/b", "x"});
  EXPECT_EQ(two.event, std::nullopt);
  EXPECT_EQ(two.link, "zelto+s3://c#package=a/b");
  auto none = plan_second_start(links, {"/p"});
  EXPECT_EQ(none.event, std::nullopt);
  EXPECT_EQ(none.link, std::nullopt);
  auto empty = plan_second_start(links, {});
  EXPECT_EQ(empty.link, std::nullopt);
}

// Each block sets HOME and XDG_DATA_HOME through ScopedEnv and restores them when the block ends,
// so no block sees another's values.
TEST(KnownFolders, FromTheEnvironment) {
  {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv data("XDG_DATA_HOME", "/data/x");
    EXPECT_EQ(profile_folder(), std::filesystem::path("/home/u"));
    // An absolute XDG_DATA_HOME gives the data root as the application identifier joined below it.
    EXPECT_EQ(local_data_root(), std::filesystem::path("/data/x/com.oxbrindle.zelto-desk"));
  }
  {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    // A relative XDG_DATA_HOME is ignored, and the root falls back to .local/share under HOME.
    EXPECT_EQ(local_data_root(), std::filesystem::path("/home/u/.local/share/com.oxbrindle.zelto-desk"));
  }
  {
    // A null value unsets the variable; with neither variable set, both lookups fail with the same
    // error text.
    ScopedEnv home("HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(profile_folder().error(), "unknown path");
    EXPECT_EQ(local_data_root().error(), "unknown path");
  }
}

TEST(DesktopEntry, ExecArgumentQuoting) {
  struct Case {
    const char* path;
    const char* value;  // as written in the file
  } cases[] = {
      {"/usr/bin/zelto-desk", R"("/usr/bin/zelto-desk")"},
      {"/opt/my apps/zelto-desk", R"("/opt/my apps/zelto-desk")"},
      {"/opt/it's \"here\"/z", R"("/opt/it's \\"here\\"/z")"},
      {"/opt/$HOME/`x`/z", R"("/opt/\\$HOME/\\`x\\`/z")"},
      {"/opt/back\\slash/z", R"("/opt/back\\\\slash/z")"},
      {"/opt/100%/z", R"("/opt/100%%/z")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), std::string(c.value)) << c.path;
  // A newline, or the byte 0xFF, gives no argument at all instead of an escaped one.
  EXPECT_FALSE(desktop_exec_argument("/opt/new\nline"));
  EXPECT_FALSE(desktop_exec_argument("/opt/\xff"));
  // A relative executable path gives no desktop entry.
  EXPECT_FALSE(desktop_entry_text("relative/zelto-desk"));
  auto text = desktop_entry_text("/usr/bin/zelto-desk");
  ASSERT_TRUE(text);
  // The Exec line puts %u after the quoted path, and MimeType registers the deep-link scheme as a
  // scheme handler.
  EXPECT_NE(text->find("\nExec=\"/usr/bin/zelto-desk\" %u\n"), std::string::npos);
  EXPECT_NE(text->find("\nMimeType=x-scheme-handler/zelto+s3;\n"), std::string::npos);
}

}  // namespace
}  // namespace zelto::desk::startup

namespace zelto::desk::startup {
namespace {

// The result is the remote-package page with the whole link percent-encoded into a uri= fragment.
// For example, '+' becomes %2B, ':' becomes %3A, '/' becomes %2F, '#' becomes %23, '=' becomes %3D
// and '&' becomes %26. A link of another scheme, one without a package fragment, or empty text
// gives an error instead of a URL.
TEST(RemoteRoute, ALinkMovesTheWindowToItsRemotePackagePage) {
  auto url = remote_package_url("zelto+s3://bucket#package=a/b&path=c.txt",
                                "zeltodesk://localhost/pages/installed-packages-list.html");
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url, "zeltodesk://localhost/pages/remote-package.html#uri=zelto%2Bs3%3A%2F%2Fbucket%23package%3Da%2Fb%26path%3Dc.txt");
  // Not a package link: no route.
  EXPECT_FALSE(remote_package_url("s3://bucket/key", "zeltodesk://localhost/pages/x.html"));
  EXPECT_FALSE(remote_package_url("zelto+s3://bucket", "zeltodesk://localhost/pages/x.html"));
  EXPECT_FALSE(remote_package_url("", "zeltodesk://localhost/pages/x.html"));
}

// same_document compares everything before '#'. Two URLs that differ only in the fragment, or
// where one has no fragment, are the same document; a different path or an added query makes them
// different documents.
TEST(SameDocument, OnlyTheFragmentDiffers) {
  const std::string page = "zeltodesk://localhost/pages/remote-package.html";
  EXPECT_TRUE(same_document(page + "#uri=a", page + "#uri=b"));
  EXPECT_TRUE(same_document(page + "#uri=a", page + "#uri=a"));
  EXPECT_TRUE(same_document(page, page + "#uri=b"));
  EXPECT_FALSE(same_document(page + "#uri=a", "zeltodesk://localhost/pages/setup.html#uri=a"));
  EXPECT_FALSE(same_document(page + "?x=1#uri=a", page + "#uri=a"));
}

}  // namespace
}  // namespace zelto::desk::startup
