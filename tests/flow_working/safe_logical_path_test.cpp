// Where a logical path lands in the working folder, with its links resolved through the storage.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "faulty_storage.hpp"
#include "flow/safe_logical_path.hpp"
#include "temp_dir.hpp"

namespace zelto::flow::test {
namespace {

namespace fs = std::filesystem;
using manifest::LogicalPath;
using zelto::testing::FaultyStorage;
using Op = storage::Op;

TEST(WorkingFilePath, JoinsSafePathsAndRefusesTheRest) {
  zelto::testing::TempDir dir;
  const fs::path working = dir / "home/team/data";
  fs::create_directories(working / "sub");
  storage::DiskStorage storage;
  EXPECT_EQ(*working_file_path(storage, working, LogicalPath("sub/a.csv"), ErrorKind::Commit), working / "sub/a.csv");
  // Folders that do not exist yet are fine: nothing below them can lead elsewhere.
  EXPECT_EQ(*working_file_path(storage, working, LogicalPath("new/deeper/b.csv"), ErrorKind::Commit),
            working / "new/deeper/b.csv");
  EXPECT_EQ(*working_file_path(storage, dir / "missing", LogicalPath("c.csv"), ErrorKind::Commit),
            dir / "missing/c.csv");
  for (const char* unsafe : {"", "/etc/passwd", "a//b", "./a", "a/../../b", "..\\b"}) {
    SCOPED_TRACE(unsafe);
    auto refused = working_file_path(storage, working, LogicalPath(unsafe), ErrorKind::Uninstall);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Uninstall);
  }
}

TEST(WorkingFilePath, AFolderLinkLeadingOutIsRefusedAndAFailedResolutionIsReported) {
  zelto::testing::TempDir dir;
  const fs::path working = dir / "home/team/data";
  fs::create_directories(working);
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", working / "out");
  storage::DiskStorage disk;
  auto out = working_file_path(disk, working, LogicalPath("out/x.csv"), ErrorKind::InstallPath);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ErrorKind::InstallPath);
  EXPECT_NE(out.error().message().find("would lie outside the working folder"), std::string::npos);

  // The links cannot be resolved (of the working folder, or of the file's folder): the check is
  // not skipped, the failure is the answer.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    FaultyStorage faulty;
    faulty.fail_nth(Op::Canonical, failing, {}, Error::io_errno(ELOOP));
    auto failed = working_file_path(faulty, working, LogicalPath("out/x.csv"), ErrorKind::InstallPath);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_EQ(failed.error().os_error(), ELOOP);
    EXPECT_EQ(faulty.count(Op::Canonical), failing);
  }
}

}  // namespace
}  // namespace zelto::flow::test
