// The credential sources' view of the disk, read through the local storage.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "faulty_storage.hpp"
#include "aws/files.hpp"
#include "temp_dir.hpp"

namespace zelto::aws {
namespace {

using zelto::testing::FaultyStorage;

TEST(StorageFiles, AMissingFileIsNoneAndOtherFailuresArriveUnchanged) {
  zelto::testing::TempDir dir;
  zelto::testing::write_text(dir / "config", "[default]\nregion = eu-west-1\n");
  zelto::testing::write_text(dir / "plain", "x");
  FaultyStorage storage;
  const StorageFiles files(storage);

  auto read = files.read(dir / "config");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value(), "[default]\nregion = eu-west-1\n");
  // Neither a missing file nor a path through a file is an error: the file is not there.
  EXPECT_EQ(files.read(dir / "missing").value(), std::nullopt);
  EXPECT_EQ(files.read(dir / "plain" / "below").value(), std::nullopt);

  // A folder, a file that cannot be opened, and one whose read fails are the system's errors.
  auto folder = files.read(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
  EXPECT_EQ(folder.error().os_error(), EISDIR);
  storage.fail_nth(storage::Op::OpenFile, 1, FaultyStorage::file(dir / "config"), Error::io_errno(EACCES));
  auto denied = files.read(dir / "config");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().os_error(), EACCES);
  storage.fail_nth(storage::Op::Read, 1, FaultyStorage::file(dir / "config"));
  auto broken = files.read(dir / "config");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Io);
  EXPECT_EQ(broken.error().os_error(), EIO);
  EXPECT_EQ(storage.failures(), 2);

  // The real disk reads the same way, through a view that keeps its storage alive.
  const std::shared_ptr<const Files> disk = storage_files(std::make_shared<storage::DiskStorage>());
  EXPECT_EQ(disk->read(dir / "config")->value(), "[default]\nregion = eu-west-1\n");
  EXPECT_EQ(disk->read(dir / "missing").value(), std::nullopt);
}

}  // namespace
}  // namespace zelto::aws
