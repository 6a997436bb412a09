#pragma once
// The swap of working files that pull and reset to latest share once they know the revision they
// move to, in an order that leaves the package as it was when a step fails, and that the next
// opening of the package finishes when the process is killed part-way:
//   1. what is at each installed path is looked at, before any request (a folder or a link where the
//      package has a file is refused); for a pull each must still be as the caller's status run
//      hashed it;
//   2. the revision's manifest is cached and installed (debug "⏳ Caching remote manifest",
//      "⏳ Installing cached manifest"), the paths it still lists are chosen (those it no longer
//      lists are reported) and every path is checked to stay inside the working folder; a reset
//      hashes (once, on the work pool) each file that the revision keeps as installed, and takes
//      each one that it replaces or drops by its stamps, whatever it holds;
//   3. every working file that the revision changes gets a checked copy of its new content beside
//      it, under a temporary name, in the working folder's own file system; each folder from which a
//      file will only go is tried for writing. Files whose content stays are not touched;
//   4. under the swap lock and the lock of data.json (held against other processes too), and only
//      while the package's entry is still the one the flow began from, the swap is recorded
//      (flow/pending_swap.hpp); each changing working file moves aside and its copy takes its name,
//      never over a file that took the name since the look (debug "⏳ Uninstalling <n> paths",
//      "⏳ Updating lineage hashes", info "⏳ Reinstalling <n> paths"); data.json is written; then the
//      files moved aside and the record are removed.
// A working file or a file moved aside is removed or replaced only once it is shown to be what the
// swap made or found. One that cannot be (the user wrote to it, or a check or a rename failed) is
// the user's and is kept: under its own name where that is free, else beside it as
// "<name> (kept copy)<extension>", else where it is, out of every note so that no cleanup takes
// it; the notice says where (`SwapRequest::notes`, or the error's summary).
// A failure in steps 1 to 3 removes the copies: the working files and data.json are as they were and
// no record is left. A failure in step 4 before data.json is written moves every file back and
// removes the record; where that cannot be done, the notice says that the next opening finishes
// the flow. Once data.json names the revision the flow has taken effect: a failure to flush it is
// reported, with the files the revision's. Step 4 needs neither the network nor space beyond the
// record and data.json. A file that changed while the flow ran fails it the same way ("... changed
// while the pull was running"), and another command's change of the package's entry meanwhile
// fails it with "the package changed while the pull was running", so nothing the user writes
// meanwhile is overwritten.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "flow/pending_swap.hpp"
#include "lineage/lineage.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

inline constexpr std::string_view kReinstallTarget = "zelto_core::flow::reinstall";

// The logical paths of the lineage's installed paths, in path order.
std::vector<manifest::LogicalPath> installed_paths(const lineage::PackageLineage& lineage);

struct SwapRequest {
  SwapFlow flow = SwapFlow::Pull;
  std::string_view log_target;  // the calling flow's
  uri::ManifestUri target;      // the revision moved to
  // A pull's: each installed file as its status run hashed it unchanged. The swap takes those files
  // as found without reading them again, while nothing has written to them since; without it
  // (a reset) every installed file is hashed as it is.
  const std::map<manifest::LogicalPath, storage::Metadata>* seen = nullptr;
  // Gets what the user must be told beyond the success: where files of theirs were kept.
  std::vector<std::string>* notes = nullptr;
};

// Moves the package of `io` to the request's revision as described above, writes data.json and
// gives the lineage written: `remote`, `base_hash` and `latest_hash` name the target, a reset's local
// commit is erased, and `paths` hold the reinstalled paths. `current` is the installed manifest of
// the lineage's current revision; `working_dir` is the package's working folder.
Result<lineage::PackageLineage> swap_to_revision(const SwapRequest& request, lineage::PackageLineage lineage,
                                                 const std::filesystem::path& working_dir,
                                                 const manifest::Table& current, const lineage::PackageLineageIo& io,
                                                 const std::filesystem::path& root, storage::LocalStorage& storage,
                                                 const remote::S3Remote& remote);

// Finishes the swap that the package of `io` left recorded, if any: every working file that is
// still what the swap found moves to the revision's content, the lineage is written and the record
// removed. A file that is neither what was found nor the revision's was written by the user after
// the stop: it is kept as it is (info "ℹ️ Keeping ..."), and the status then reports it. Needs the
// network only when a copy and the object store both lost a file's content. A record whose package
// was since uninstalled or changed otherwise is dropped, and so is one that cannot be read. A
// failure leaves the record for the next try.
Result<void> finish_stopped_swap(const lineage::PackageLineageIo& io, const std::filesystem::path& root,
                                 storage::LocalStorage& storage, const remote::S3Remote& remote);

}  // namespace zelto::flow
