#include "aws/files.hpp"

#include <cerrno>

namespace zelto::aws {

Result<std::optional<std::string>> StorageFiles::read(const std::filesystem::path& path) const {
  auto bytes = storage_.read_file(path);
  if (!bytes) {
    // A missing file, or a missing folder on its way, is a file that is not there.
    const int err = bytes.error().os_error();
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return fail(std::move(bytes).error());
  }
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

const Files& DiskFiles::instance() {
  static storage::DiskStorage disk;
  static const StorageFiles files(disk);
  return files;
}

}  // namespace zelto::aws
