#pragma once
// The page loader end to end: the moto server and the catalog test server on loopback, the real
// dispatcher, runtime and model on a temporary data root, the GIO opener with a recording default
// program, and packages seeded with boto3 (tests/support/package_seed.py). Pages are read back
// with an HTML5 parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/gio_opener.hpp"
#include "app/pages/catalog_host.hpp"
#include "app/routes/paths.hpp"
#include "catalog_fixture.hpp"
#include "command_harness.hpp"
#include "gio_recorder.hpp"
#include "html_doc.hpp"
#include "lineage/lineage.hpp"
#include "log_capture.hpp"
#include "moto_fixture.hpp"
#include "package_seed.hpp"
#include "paths/paths.hpp"
#include "storage/local.hpp"
#include "temp_dir.hpp"

namespace zelto::desk::pages::test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HtmlDoc;
using testing::HtmlNode;
using testing::Reply;
using Files = std::map<std::string, std::string>;  // logical path -> content

inline constexpr std::string_view kCommands = "zelto_desk::commands";
inline constexpr std::string_view kOrigin = "zeltodesk://localhost/pages/";

inline Namespace ns_of(std::string_view text) { return *Namespace::parse(text); }

// The location of a page shell: "zeltodesk://localhost/pages/<file>", "#" and the fragment.
inline std::string page_location(std::string_view file, std::optional<std::string_view> fragment = std::nullopt) {
  std::string out = std::string(kOrigin) + std::string(file);
  if (fragment) out += "#" + std::string(*fragment);
  return out;
}
inline std::string deep_link(const uri::S3PackageUri& uri) {
  return page_location("remote-package.html", "uri=" + routes::percent_encode_package_uri(uri.to_string()));
}
inline std::string package_location(std::string_view file, const Namespace& ns) {
  return page_location(file, "namespace=" + ns.to_string());
}

class PagesTest : public zelto::testing::MotoTest {
 public:
  static void SetUpTestSuite() {
    // Before any thread and any GIO lookup of the process.
    recorder_ = new GioRecorder();
    catalog_ = new zelto::testing::CatalogServer();
    MotoTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    MotoTest::TearDownTestSuite();
    delete catalog_;
    catalog_ = nullptr;
    delete recorder_;
    recorder_ = nullptr;
  }

 protected:
  void SetUp() override {
    MotoTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    catalog().reset();
    h.globals.version = Version{0, 9, 3, {}, {}};
    recorder().clear();
    set_default_catalog_host_text(catalog().host().to_string());
  }
  void TearDown() override { set_default_catalog_host_text(std::string(kBuiltInCatalogHost)); }

  static zelto::testing::CatalogServer& catalog() { return *catalog_; }
  static GioRecorder& recorder() { return *recorder_; }

  // --- Calls -------------------------------------------------------------------------------------

  Reply call(const std::string& command, const json& args) { return h.call(command, args.dump()); }
  Reply load(const std::string& location) { return call("load_page", {{"location", location}}); }
  // The page's HTML; fails the test when the call was rejected.
  std::string page(const std::string& location) {
    Reply r = load(location);
    EXPECT_TRUE(r.ok) << location << ": " << r.text;
    return r.text;
  }

  // --- Local state ---------------------------------------------------------------------------------

  lineage::DomainLineageIo lineage_io() const { return lineage::DomainLineageIo{paths::lineage_file(root)}; }
  void set_home() { ASSERT_TRUE(lineage::set_home(storage, lineage_io(), home)); }
  fs::path working(const Namespace& ns) const { return home / ns.prefix / ns.name; }
  lineage::PackageLineage lineage_of(const Namespace& ns) {
    auto r = lineage::read_package_lineage(storage, lineage_io().package(ns));
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->second : lineage::PackageLineage{};
  }

  // --- The bucket ------------------------------------------------------------------------------------

  std::string make_bucket() {
    const std::string name = unique_bucket("pages");
    auto r = moto().peer(json::array({{{"op", "create_bucket"}, {"bucket", name}, {"versioned", true}}}))[0];
    EXPECT_FALSE(r.contains("error")) << r.dump();
    return name;
  }
  void put_object(const std::string& bucket, const std::string& key, const std::string& body) {
    auto r = moto().peer(json::array({{{"op", "put_object"}, {"bucket", bucket}, {"key", key}, {"body", body}}}))[0];
    EXPECT_FALSE(r.contains("error")) << r.dump();
  }
  void delete_object(const std::string& bucket, const std::string& key) {
    auto r = moto().peer(json::array({{{"op", "delete_object"}, {"bucket", bucket}, {"key", key}}}))[0];
    EXPECT_FALSE(r.contains("error")) << r.dump();
  }
  // A revision written by another client, with `latest` naming it unless told; gives its top hash.
  std::string seed(const std::string& bucket, const Namespace& ns, const Files& files, bool latest = true,
                   const std::string& message = "seed") {
    std::string error;
    const auto seeded = zelto::testing::seed_package(moto(), {bucket, ns.to_string(), files, latest, message}, &error);
    EXPECT_TRUE(seeded.is_object()) << error;
    return seeded.is_object() ? seeded.value("top_hash", std::string()) : std::string();
  }

  static uri::S3PackageUri package_uri(const std::string& bucket, const Namespace& ns, const std::string& hash,
                                       std::optional<std::string> path = std::nullopt,
                                       std::optional<Host> catalog_host = std::nullopt) {
    uri::S3PackageUri u;
    u.catalog = std::move(catalog_host);
    u.bucket = bucket;
    u.namespace_ = ns;
    u.revision = uri::Revision::hash(hash);
    if (path) u.path = fs::path(*path);
    return u;
  }

  // Installs the revision through the model, then the given files; nothing is opened.
  void install(const uri::S3PackageUri& uri, const std::vector<std::string>& files) {
    uri::S3PackageUri bare = uri;
    bare.path.reset();
    auto handle = model.install_package(bare, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().text();
    std::vector<fs::path> list(files.begin(), files.end());
    auto installed = model.install_paths(*handle, list);
    ASSERT_TRUE(installed) << installed.error().text();
  }
  // A local commit of the working folder's changes, through the command.
  void commit(const Namespace& ns, const std::string& message, const std::optional<std::string>& workflow = {}) {
    json args = {{"namespace", ns.to_string()}, {"message", message}, {"metadata", ""}};
    if (workflow) args["workflow"] = *workflow;
    Reply r = call("package_commit", args);
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_NE(r.text.find("js-success"), std::string::npos) << r.text;
  }
  void push(const Namespace& ns) {
    Reply r = call("package_push", {{"namespace", ns.to_string()}});
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_NE(r.text.find("js-success"), std::string::npos) << r.text;
  }

  // Logs in to the catalog test server, whose credentials are moto's session keys.
  void login_to_catalog() {
    const auto& keys = moto().session_keys();
    catalog().set_credentials(keys.access_key, keys.secret_key, keys.token);
    Reply r = call("login", {{"host", catalog().host().to_string()}, {"code", "login-code"}});
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_NE(r.text.find("js-success"), std::string::npos) << r.text;
  }
  fs::path auth_dir() const { return root / ".auth" / catalog().host().to_string(); }

  GioOpener opener;  // before the harness, whose model opens through it
  zelto::testing::CommandHarness h{nullptr, &opener};
  Model& model = *h.model;
  const fs::path& root = h.root;
  const fs::path& home = h.home;
  const fs::path& profile = h.profile;
  storage::DiskStorage storage;
  zelto::testing::LogCapture logs;

 private:
  static inline GioRecorder* recorder_ = nullptr;
  static inline zelto::testing::CatalogServer* catalog_ = nullptr;
};

// --- Reading folders -------------------------------------------------------------------------------

// Every file below `dir` (hidden ones included) by its "/"-separated path, with its content.
inline Files files_below(const fs::path& dir) {
  Files out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = testing::read_text(e.path());
  }
  return out;
}
// The library's temporary files below `dir`, by their full paths.
inline std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (storage::is_temporary_name(e.path().filename().string())) out.push_back(e.path().string());
  }
  return out;
}
// The library's temporary files directly beside data.json, in the data root's ".zelto", by their full
// paths.
inline std::vector<std::string> temporaries_beside_data_json(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root / ".zelto")) return out;
  for (const auto& e : fs::directory_iterator(root / ".zelto")) {
    if (storage::is_temporary_name(e.path().filename().string())) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}
// The folders of manifest builds (".tmp" and 6 random characters) directly in `dir`, the data root
// they are made in, by their full paths.
inline std::vector<std::string> build_folders_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.size() == 10 && name.starts_with(".tmp")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// --- Reading pages ---------------------------------------------------------------------------------

// The classes of an element as one text, for compact expectations.
inline std::string class_text(const HtmlNode& n) { return n.attr("class").value_or(""); }

// Every entry of a page: its name, its state class, and its status line.
struct EntryView {
  std::string name;
  std::string state;
  std::string line;
  std::optional<std::string> checkbox_value;
  bool checkbox_disabled = false;
  bool checkbox_checked = false;
  bool operator==(const EntryView&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const EntryView& e) {
  return os << "{" << e.name << " " << e.state << " '" << e.line << "'}";
}
inline std::vector<EntryView> entries_of(const HtmlNode& root) {
  std::vector<EntryView> out;
  for (const auto& div : root.all("div", "zel-entry")) {
    EntryView e;
    e.name = div.first("p", "text-primary")->text();
    for (const auto& c : div.classes()) {
      if (c != "zel-entry") e.state = c;
    }
    e.line = div.first("p", "text-secondary")->text();
    if (auto box = div.first("input", "js-entries-checkbox")) {
      e.checkbox_value = box->attr("value");
      e.checkbox_disabled = box->has_attr("disabled");
      e.checkbox_checked = box->has_attr("checked");
    }
    out.push_back(std::move(e));
  }
  return out;
}
inline std::vector<std::string> entry_names(const HtmlNode& root) {
  std::vector<std::string> out;
  for (const auto& e : entries_of(root)) out.push_back(e.name);
  return out;
}
// The labels of the buttons below a node, in order.
inline std::vector<std::string> button_labels(const HtmlNode& root) {
  std::vector<std::string> out;
  for (const auto& b : root.all("button")) out.push_back(b.first("span")->text());
  return out;
}

}  // namespace zelto::desk::pages::test
