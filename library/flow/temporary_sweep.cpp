#include "flow/temporary_sweep.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {

void TemporarySweep::folder(const std::filesystem::path& folder) {
  // A flow writes into a handful of folders: a scan of the short list is enough.
  if (std::find(swept_.begin(), swept_.end(), folder) != swept_.end()) return;
  swept_.push_back(folder);
  auto removed = storage_.remove_stale_temporaries(folder);
  if (!removed) {
    log::warn(log_target_, "❌ Could not remove stale temporary files from {}: {}", folder.string(),
              removed.error().message());
  } else if (*removed > 0) {
    log::debug(log_target_, "🧹 Removed {} stale temporary files from {}", *removed, folder.string());
  }
}

void sweep_domain_temporaries(storage::LocalStorage& storage, const std::filesystem::path& root,
                              std::string_view log_target) {
  TemporarySweep sweep(storage, log_target);
  sweep.folder(root);
  sweep.folder(paths::lineage_file(root).parent_path());
}

}  // namespace zelto::flow
