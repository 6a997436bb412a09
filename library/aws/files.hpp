#pragma once
// The narrow view of the local disk through which the credential sources read the shared AWS
// files, token files and the single sign-on token cache, so tests can inject a failure.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::aws {

class Files {
 public:
  virtual ~Files() = default;
  // The whole file; none when it does not exist. Any other failure is Io with the OS's error.
  virtual Result<std::optional<std::string>> read(const std::filesystem::path& path) const = 0;
};

// The files as the local storage reads them. The storage must outlive this view.
class StorageFiles final : public Files {
 public:
  explicit StorageFiles(storage::LocalStorage& storage) : storage_(storage) {}
  Result<std::optional<std::string>> read(const std::filesystem::path& path) const override;

 private:
  storage::LocalStorage& storage_;
};

// The files as the storage reads them, keeping the storage alive for as long as the view.
std::shared_ptr<const Files> storage_files(std::shared_ptr<storage::LocalStorage> storage);

}  // namespace zelto::aws
