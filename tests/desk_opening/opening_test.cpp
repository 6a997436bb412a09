// Opening through the real desktop layer: GIO resolves the default handlers from temporary XDG
// folders whose handler program records the arguments it was started with; BROWSER is started
// without a shell; revealing asks a file manager on a private session bus.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/desktop/gio_opener.hpp"
#include "command_harness.hpp"
#include "lineage/lineage.hpp"
#include "log_capture.hpp"
#include "peer_process.hpp"
#include "xdg_sandbox.hpp"

namespace zelto::desk::test {
namespace {

namespace fs = std::filesystem;
using testing::error_fragment;
using testing::success_fragment;

// The desktop of the whole test process: set before GIO reads any of it.
class XdgDesktop {
 public:
  // A function-local static is built on first use and shared by every test, so the XDG folders are
  // set up once, before GIO reads them, and last for the whole process.
  static XdgDesktop& get() {
    static XdgDesktop desktop;
    return desktop;
  }
  const fs::path& recorder() const { return recorder_; }

 private:
  // Writes two desktop entries and a mimeapps.list that make the recorder the default handler for
  // http, https, text/plain and inode/directory.
  XdgDesktop() {
    const auto xdg = testing::use_xdg_sandbox(dir_.path());
    const fs::path apps = xdg.applications, config = xdg.config;
    // The script writes to $ZELTO_RECORD, which each test sets to a path of its own, so one shared
    // script serves every test.
    recorder_ = dir_ / "record-args";
    // Each argument on a line, written under a temporary name and renamed, so a reader never sees
    // half a record.
    testing::write_text(recorder_,
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZELTO_RECORD.part\"\n"
                        "mv \"$ZELTO_RECORD.part\" \"$ZELTO_RECORD\"\n");
    // owner_all includes the execute bit, which the recorder needs both as an Exec program and
    // when started directly as BROWSER.
    fs::permissions(recorder_, fs::perms::owner_all);
    // %u hands the handler the URI; the file entry below uses %f, which hands it a local path.
    testing::write_text(apps / "zelto-record-uri.desktop",
                        "[Desktop Entry]\nType=Application\nName=Record URI\nExec=" + recorder_.string() +
                            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    testing::write_text(apps / "zelto-record-file.desktop",
                        "[Desktop Entry]\nType=Application\nName=Record file\nExec=" + recorder_.string() +
                            " %f\nMimeType=text/plain;inode/directory;\n");
    testing::write_text(config / "mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=zelto-record-uri.desktop\n"
                        "x-scheme-handler/https=zelto-record-uri.desktop\ntext/plain=zelto-record-file.desktop\n"
                        "inode/directory=zelto-record-file.desktop\n");
  }
  testing::TempDir dir_{"zelto-xdg-"};
  fs::path recorder_;
};

class GioOpeningTest : public ::testing::Test {
 protected:
  // Each test points ZELTO_RECORD at its own file and clears BROWSER, so the GIO handlers are used
  // unless a test sets BROWSER again; a lineage then marks team/data as installed from `bucket`,
  // and notes.txt gives the working copy a file.
  GioOpeningTest() : desktop_(XdgDesktop::get()) {
    ::setenv("ZELTO_RECORD", record_.c_str(), 1);
    ::unsetenv("BROWSER");
    EXPECT_TRUE(lineage::set_home(storage_, lineage::DomainLineageIo{h.lineage_file()}, h.home));
    const uri::ManifestUri remote{std::nullopt, "bucket", ns, std::string(64, 'a')};
    EXPECT_TRUE(lineage::write_package_lineage(storage_, lineage::DomainLineageIo{h.lineage_file()}.package(ns),
                                               lineage::PackageLineage::create(remote, remote.hash)));
    testing::write_text(working() / "notes.txt", "some text\n");
  }
  fs::path working() const { return h.home / "team" / "data"; }

  // The arguments the handler was started with, once it has written them.
  std::optional<std::vector<std::string>> recorded(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    // Polls every 20 ms; because the recorder writes a temporary file and renames it, the file
    // existing means the record is complete. On timeout it returns nullopt, which fails any
    // comparison with an argument list.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(record_)) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> one(const fs::path& p) { return {p.string()}; }

  XdgDesktop& desktop_;
  testing::TempDir dir_{"zelto-opening-"};
  // record_ is built from dir_, so dir_ must be declared first.
  fs::path record_ = dir_.path() / "record";
  storage::DiskStorage storage_;
  GioOpener opener;
  testing::LogCapture logs;
  // The harness gets the real GioOpener, declared above it so the pointer is valid when the
  // harness is built.
  testing::CommandHarness h{nullptr, &opener};
  const Namespace ns{"team", "data"};
};

TEST_F(GioOpeningTest, AFileOpensInItsDefaultProgram) {
  auto r = h.call("open_in_default_application", R"({"namespace": "team/data", "path": "notes.txt"})");
  EXPECT_EQ(r.text, success_fragment("Successfully opened " + (working() / "notes.txt").string()));
  EXPECT_EQ(recorded(), one(working() / "notes.txt"));
}

TEST_F(GioOpeningTest, AWebAddressOpensInTheDefaultBrowserAsItsUri) {
  auto r = h.call("open_in_web_browser", R"({"url": "https://catalog.example/b/bucket/packages/team/data"})");
  EXPECT_EQ(r.text, success_fragment("Successfully opened https://catalog.example/b/bucket/packages/team/data"));
  EXPECT_EQ(recorded(), std::vector<std::string>{"https://catalog.example/b/bucket/packages/team/data"});
}

// With BROWSER cleared, the folder goes to the inode/directory handler.
TEST_F(GioOpeningTest, AFolderOpensInTheFileManagerWithoutBrowser) {
  auto r = h.call("open_in_file_browser", R"({"namespace": "team/data"})");
  EXPECT_EQ(r.text, success_fragment("Successfully opened " + working().string()));
  EXPECT_EQ(recorded(), one(working()));
}

// With BROWSER set to the recorder, the recorded arguments show the folder as the one and only
// argument.
TEST_F(GioOpeningTest, BrowserIsStartedWithTheFolderAsItsOnlyArgument) {
  testing::ScopedEnv browser("BROWSER", desktop_.recorder().c_str());
  auto r = h.call("open_in_file_browser", R"({"namespace": "team/data"})");
  EXPECT_EQ(r.text, success_fragment("Successfully opened " + working().string()));
  EXPECT_EQ(recorded(), one(working()));
}

// The recorder gets the current directory joined with "-rf", so the argument reaches the program
// as an absolute path and cannot be read as an option.
TEST_F(GioOpeningTest, AnArgumentThatLooksLikeAnOptionIsPassedAsAPath) {
  ASSERT_TRUE(spawn_detached(desktop_.recorder().string(), "-rf"));
  EXPECT_EQ(recorded(), one(fs::current_path() / "-rf"));
}

// The answer names the value of BROWSER, its quotes escaped as &#39;.
TEST_F(GioOpeningTest, ABrowserThatCannotBeStartedNamesTheVariable) {
  testing::ScopedEnv browser("BROWSER", "no-such-browser-zelto");
  auto r = h.call("open_in_file_browser", R"({"namespace": "team/data"})");
  EXPECT_EQ(r.text, error_fragment("Failed to open file manager: Failed to open: error spawning command(s) "
                                   "&#39;no-such-browser-zelto&#39;"));
  // Through the data-folder command the opener's own text is shown.
  r = h.call("debug_dot_zelto", "{}");
  // The data-folder command shows the same spawn failure without the "Failed to open:" text in
  // front.
  EXPECT_EQ(r.text, error_fragment("Failed to open directory: error spawning command(s) &#39;no-such-browser-zelto&#39;"));
}

TEST_F(GioOpeningTest, AMissingDataFolderCannotBeOpened) {
  // Removing the folder that holds data.json leaves debug_dot_zelto nothing to open.
  ASSERT_TRUE(fs::exists(h.root / ".zelto"));  // data.json lives there in this test
  fs::remove_all(h.root / ".zelto");
  auto r = h.call("debug_dot_zelto", "{}");
  EXPECT_EQ(r.text, error_fragment("Failed to open directory: IO error"));
}

// Without a file manager answering on a session bus, reveal opens the parent folder through the
// inode/directory handler.
TEST_F(GioOpeningTest, WithoutAFileManagerOnTheBusRevealOpensTheParentFolder) {
  auto r = h.call("reveal_in_file_browser", R"({"namespace": "team/data", "path": "notes.txt"})");
  EXPECT_EQ(r.text, success_fragment("Successfully opened " + (working() / "notes.txt").string()));
  EXPECT_EQ(recorded(), one(working()));
}

// A file manager of our own on a private session bus, answering ShowItems.
class FileManagerService {
 public:
  // thread_ is the last member, so the mutex, flags and loop pointer exist before run() starts;
  // the constructor waits up to 20 s for run() to set ready_.
  explicit FileManagerService(const std::string& address) : thread_([this, address] { run(address); }) {
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ready_; });
  }
  ~FileManagerService() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  // Reports whether the bus name was acquired, not merely that run() got through its setup.
  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Introspection data for a single method, ShowItems, which takes an array of URIs and a startup
  // id.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
      "</method></interface></node>";

  // Records each URI of a ShowItems call under the mutex and replies with no value to every
  // method.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<FileManagerService*>(self);
    if (std::string_view(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // "as" yields a heap-allocated iterator that must be freed; "&s" borrows the string from the
      // parameters without copying it.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(service->mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri)) service->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // A context of this thread's own, pushed as thread default, makes the connection dispatch its
    // calls to the loop run below rather than to the test thread.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE and reply 1 is DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      // in the D-Bus specification, so owned_ is true only if this service holds the name.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;
        g_variant_unref(reply);
      }
      g_dbus_node_info_unref(info);
    }
    // The loop is created before ready_ is set, so the destructor always finds a loop to quit once
    // the constructor has returned.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      owned_ = owned;
      ready_ = true;
    }
    ready_cv_.notify_all();
    // Runs until the destructor calls g_main_loop_quit, then releases the bus and the context in
    // this thread.
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> shown_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

TEST_F(GioOpeningTest, RevealAsksTheFileManagerOnTheSessionBus) {
  const fs::path socket = dir_.path() / "bus";
  std::string error;
  // The daemon prints its address on stdout; the test waits up to 20 s for text starting with
  // "unix:path=".
  auto daemon = testing::PeerProcess::start(
      {{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string(), "--print-address=1"},
       {},
       "unix:path=",
       std::chrono::milliseconds(20'000),
       {}},
      &error);
  ASSERT_TRUE(daemon) << error;
  // The address is rebuilt by putting "unix:path=" back in front of the ready text.
  const std::string address = "unix:path=" + daemon->ready_text();
  // The opener in this process now finds the private bus as its session bus, where the service
  // below owns the file manager name.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  FileManagerService service(address);
  ASSERT_TRUE(service.ready());

  auto r = h.call("reveal_in_file_browser", R"({"namespace": "team/data", "path": "notes.txt"})");
  EXPECT_EQ(r.text, success_fragment("Successfully opened " + (working() / "notes.txt").string()));
  EXPECT_EQ(service.shown(), std::vector<std::string>{"file://" + (working() / "notes.txt").string()});
  // A one-second wait is enough here: the handler was never started, so no record appears.
  EXPECT_FALSE(recorded(std::chrono::seconds(1)));  // nothing else was started
}

}  // namespace
}  // namespace zelto::desk::test
