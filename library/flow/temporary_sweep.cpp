#include "flow/temporary_sweep.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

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

namespace {

// The folders directly in `dir`, none when it cannot be listed (a missing one holds none).
std::vector<std::filesystem::path> folders_in(storage::LocalStorage& storage, const std::filesystem::path& dir,
                                              std::string_view log_target) {
  std::vector<std::filesystem::path> out;
  auto listing = storage.read_dir(dir);
  if (!listing) {
    if (listing.error().os_error() != ENOENT) {
      log::warn(log_target, "❌ Could not list {}: {}", dir.string(), listing.error().message());
    }
    return out;
  }
  for (;;) {
    auto entry = (*listing)->next();
    if (!entry) {
      log::warn(log_target, "❌ Could not list {}: {}", dir.string(), entry.error().message());
      break;
    }
    if (!*entry) break;
    if ((*entry)->type == std::filesystem::file_type::directory) out.push_back(std::move((*entry)->path));
  }
  return out;
}

}  // namespace

void sweep_domain_temporaries(storage::LocalStorage& storage, const std::filesystem::path& root,
                              std::string_view log_target) {
  TemporarySweep sweep(storage, log_target);
  sweep.folder(root);
  sweep.folder(paths::lineage_file(root).parent_path());
  // Each package's installed manifests, <prefix>/<name>: also those of an install that was killed
  // before data.json named it, which no later flow of the package would sweep.
  for (const auto& prefix : folders_in(storage, paths::installed_dir(root), log_target)) {
    for (const auto& name : folders_in(storage, prefix, log_target)) sweep.folder(name);
  }
}

}  // namespace zelto::flow
