/*
 * Reads files through the local storage, turning a missing file into an empty result, and offers a
 * variant that keeps its storage alive through a shared pointer.
 */
#include "aws/files.hpp"

#include <cerrno>

namespace zelto::aws {

Result<std::optional<std::string>> StorageFiles::read(const std::filesystem::path& path) const {
  auto bytes = storage_.read_file(path);
  if (!bytes) {
    // A missing file, or a missing folder on its way, is a file that is not there.
    const int err = bytes.error().os_error();
    // ENOTDIR covers a path whose folder part is a file; other errors pass through unchanged.
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return fail(std::move(bytes).error());
  }
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

namespace {

class SharedStorageFiles final : public Files {
 public:
  explicit SharedStorageFiles(std::shared_ptr<storage::LocalStorage> storage)
      : storage_(std::move(storage)), files_(*storage_) {}
  Result<std::optional<std::string>> read(const std::filesystem::path& path) const override { return files_.read(path); }

 private:
  // Declared before files_, so the storage exists when files_ takes a reference to it.
  std::shared_ptr<storage::LocalStorage> storage_;
  StorageFiles files_;
};

}  // namespace

std::shared_ptr<const Files> storage_files(std::shared_ptr<storage::LocalStorage> storage) {
  return std::make_shared<const SharedStorageFiles>(std::move(storage));
}

}  // namespace zelto::aws
