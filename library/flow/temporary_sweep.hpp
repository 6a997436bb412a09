#pragma once
// What a killed or failed earlier run left in the data root's own folders that a flow writes into
// (the object store): the temporary files of its downloads and copies (storage/local.hpp). A flow
// sweeps each such folder once, before it writes there, so a crash leaks disk space only until the
// next run that writes to the same place. Never a working folder: a file named like a temporary
// there may be anyone's (flow/working_temporaries.hpp takes care of the flows' own).
// Best effort: a sweep that fails is logged and the flow goes on; it is never the flow's failure.
#include <filesystem>
#include <string_view>
#include <vector>

#include "storage/local.hpp"

namespace zelto::flow {

class TemporarySweep {
 public:
  TemporarySweep(storage::LocalStorage& storage, std::string_view log_target)
      : storage_(storage), log_target_(log_target) {}

  // Removes the stale temporary files directly in `folder`, the first time it is named in this run.
  void folder(const std::filesystem::path& folder);
  // The same for the folder that holds `file`.
  void folder_of(const std::filesystem::path& file) { folder(file.parent_path()); }

 private:
  storage::LocalStorage& storage_;
  std::string_view log_target_;
  std::vector<std::filesystem::path> swept_;
};

// What a killed flow leaves in the data root's own folders that no flow sweeps before it writes: the
// temporary files of data.json's replacements (beside it), of the installed manifests' copies (in
// each package's folder of them) and the manifest builds' temporary folders (in the data root, which
// the flows build in). Run at each opening of the data root's packages, so
// that such leftovers last only until the next page load; another window's live save or build is
// locked and stays. Best effort, as `TemporarySweep`.
void sweep_domain_temporaries(storage::LocalStorage& storage, const std::filesystem::path& root,
                              std::string_view log_target);

}  // namespace zelto::flow
