#pragma once
// The headless command harness with a log capture, and a package entry written by hand into
// data.json (no bucket needed) for the commands that stop before any request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "storage/local.hpp"
#include "lineage/lineage.hpp"
#include "log_capture.hpp"

namespace zelto::desk::test {

namespace fs = std::filesystem;
using testing::error_fragment;
using testing::success_fragment;
using Level = log::Level;

inline constexpr std::string_view kCommands = "zelto_desk::commands";
inline constexpr std::string_view kModel = "zelto_desk::model";
inline const std::string kHash(64, 'a');

// A JSON string literal of a text (for building argument objects).
inline std::string q(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

class CommandTest : public ::testing::Test {
 protected:
  void set_home() { ASSERT_TRUE(lineage::set_home(storage, io(), h.home)); }
  lineage::DomainLineageIo io() const { return lineage::DomainLineageIo{h.lineage_file()}; }
  fs::path working(const Namespace& ns) const { return h.home / ns.prefix / ns.name; }

  // data.json lists the package, its working folder holds `files`; nothing is in any bucket.
  void add_package(const Namespace& ns, const std::vector<std::string>& files = {}) {
    auto entry = lineage::PackageLineage::create(uri::ManifestUri{std::nullopt, "bucket", ns, kHash}, kHash);
    ASSERT_TRUE(lineage::write_package_lineage(storage, io().package(ns), entry));
    fs::create_directories(working(ns));
    for (const auto& f : files) testing::write_text(working(ns) / f, "content of " + f);
  }

  // Every entry under the test's folder, for "nothing was written" checks.
  std::vector<std::string> tree() const { return h.dir.tree(); }

  testing::LogCapture logs;
  testing::CommandHarness h;
  storage::DiskStorage storage;
};

}  // namespace zelto::desk::test
