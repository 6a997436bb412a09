/*
 * Checks the status value types through their accessors and their debug() text. PathStatus pairs a
 * kind with an open file, a manifest row, both or neither. ChangeSet keeps Change values ordered
 * by path. InstalledPackage and url_debug print nested values with Some/None for optional parts.
 * The row() helper builds every manifest row, so the expected strings can reuse row(...).debug()
 * instead of spelling each row out.
 */
#include "status/status.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace zelto::status {
namespace {

// Only the name varies; place, size and an empty object as info are fixed, so two rows with the
// same name give the same debug text.
manifest::Row row(std::string name) {
  manifest::Row r;
  r.name = std::move(name);
  r.place = "s3://b/k?versionId=v";
  r.size = 3;
  r.info = json::Value::object();
  return r;
}

TEST(PathStatusKinds, PayloadsAndDebugForms) {
  testing::TempDir dir;
  testing::write_text(dir / "f.csv", "abc");
  storage::DiskStorage storage;
  // The debug form of the open file, which every status that carries a file embeds in its own
  // debug text.
  const std::string file = "File { path: \"" + (dir / "f.csv").string() + "\" }";

  // tracked and not_tracked take both a file and a row, added takes only a file, removed only a
  // row, and unsupported takes neither.
  PathStatus tracked = PathStatus::tracked(*storage.open_file(dir / "f.csv"), row("f.csv"));
  EXPECT_EQ(tracked.kind(), PathStatus::Kind::Tracked);
  ASSERT_NE(tracked.file(), nullptr);
  ASSERT_NE(tracked.row(), nullptr);
  EXPECT_EQ(tracked.debug(), "Tracked(" + file + ", " + row("f.csv").debug() + ")");

  PathStatus not_tracked = PathStatus::not_tracked(*storage.open_file(dir / "f.csv"), row("f.csv"));
  EXPECT_EQ(not_tracked.debug(), "NotTracked(" + file + ", " + row("f.csv").debug() + ")");

  PathStatus added = PathStatus::added(*storage.open_file(dir / "f.csv"));
  EXPECT_EQ(added.row(), nullptr);
  EXPECT_EQ(added.debug(), "New(" + file + ")");
  // The value owns the open file.
  auto taken = added.take_file();
  std::array<std::uint8_t, 3> buffer{};
  EXPECT_EQ(*taken->read(buffer), 3u);

  PathStatus removed = PathStatus::removed(row("gone"));
  EXPECT_EQ(removed.file(), nullptr);
  EXPECT_EQ(removed.debug(), "Removed(" + row("gone").debug() + ")");
  EXPECT_EQ(PathStatus::unsupported().debug(), "UnSupported");
  EXPECT_EQ(path_status_kind_name(PathStatus::Kind::NotTracked), "NotTracked");
}

TEST(ChangeSets, InPathOrderWithTheirDebugForms) {
  ChangeSet changes;
  changes.emplace("b", Change::removed(row("b")));
  changes.emplace("a-c", Change::added(row("a-c")));
  changes.emplace("a/c", Change::modified(row("a/c")));
  // The backslash form is the same key as "a/c", so this replaces the Modified entry with an Added
  // one, and the size stays 3.
  changes.insert_or_assign("a\\c", Change::added(row("a/c")));  // the same path: replaces
  ASSERT_EQ(changes.size(), 3u);
  std::vector<std::string> order;
  for (const auto& [path, change] : changes) order.push_back(path.text());
  // Keys compare by path component: "a" sorts before "a-c", so "a/c" comes first even though '-'
  // (0x2D) is below '/' (0x2F) byte by byte.
  EXPECT_EQ(order, (std::vector<std::string>{"a/c", "a-c", "b"}));
  EXPECT_EQ(changes.begin()->second.kind, Change::Kind::Added);
  EXPECT_EQ(Change::modified(row("x")).debug(), "Modified(" + row("x").debug() + ")");
  EXPECT_EQ(debug(changes), "{\"a/c\": Added(" + row("a/c").debug() + "), \"a-c\": Added(" + row("a-c").debug() +
                                "), \"b\": Removed(" + row("b").debug() + ")}");
}

// The debug text nests Namespace, Url and ManifestUri, and prints a missing catalog, password,
// port, query or fragment as None.
TEST(InstalledPackages, DebugForm) {
  InstalledPackage p{Namespace{"a", "b"}, *uri::Url::parse("https://catalog.example.com/b/bkt"),
                     uri::ManifestUri{std::nullopt, "bkt", Namespace{"a", "b"}, "h"}, UpstreamState::Behind};
  EXPECT_EQ(p.debug(),
            "InstalledPackage { namespace: Namespace { prefix: \"a\", name: \"b\" }, origin: Url { scheme: "
            "\"https\", cannot_be_a_base: false, username: \"\", password: None, host: "
            "Some(Domain(\"catalog.example.com\")), port: None, path: \"/b/bkt\", query: None, fragment: None "
            "}, remote: ManifestUri { catalog: None, bucket: \"bkt\", namespace: Namespace { prefix: \"a\", "
            "name: \"b\" }, hash: \"h\" }, status: Behind }");
  // User name, password, IPv4 host, port, query and fragment each show up in their own field, with
  // the optional ones wrapped in Some.
  EXPECT_EQ(url_debug(*uri::Url::parse("http://u:p@127.0.0.1:8080/x?q#f")),
            "Url { scheme: \"http\", cannot_be_a_base: false, username: \"u\", password: Some(\"p\"), host: "
            "Some(Ipv4(127.0.0.1)), port: Some(8080), path: \"/x\", query: Some(\"q\"), fragment: Some(\"f\") }");
  // Only the host field is checked here, to show that an address in brackets is printed as an Ipv6
  // host.
  EXPECT_EQ(url_debug(*uri::Url::parse("http://[::1]/")).find("host: Some(Ipv6(::1))") != std::string::npos, true);
}

}  // namespace
}  // namespace zelto::status
