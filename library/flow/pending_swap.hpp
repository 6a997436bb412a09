#pragma once
// The record of a pull or reset that is swapping a package's working files.
//
// A swap copies every file it brings in beside its working file first, under a temporary name
// (staged), and only then writes this record under the data root (`paths::pending_swap_path`),
// moves the files and writes data.json, and removes the record last. A record that is still there
// names a swap that did not finish: the next opening of the package finishes it (flow/reinstall.hpp)
// before anything reads the package's files. So the record names, for every working file that the
// swap changes, what the swap found there when it began, the staged copy of the new content and the
// name that the old file is moved to while it is replaced. A file that is neither what was found nor
// the new content was written by the user after the stop, and is kept.
//
// The file, pretty JSON:
//   {"flow": "pull" or "reset", "namespace": "prefix/name", "working_folder": the folder swapped,
//    "began_from": {"remote": hash, "base_hash": hash, "commit": hash or null},
//    "lineage": the package's entry as data.json gets it,
//    "files": [{"path": logical path,
//               "found": {"size": n, "modified": RFC 3339, "hash": multihash hex or null} or null,
//               "staged": temporary file name beside it, or null where the revision drops the path,
//               "aside": temporary file name that the found file moves to, or null where none was found}]}
// data.json keeps its form: other programs read it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/multihash.hpp"
#include "core/clock.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "lineage/package.hpp"
#include "manifest/path.hpp"
#include "storage/local.hpp"

namespace zelto::flow {

enum class SwapFlow : std::uint8_t { Pull, Reset };

// "pull" or "reset".
std::string_view swap_flow_name(SwapFlow flow);

// A regular file as a swap saw it.
struct FoundFile {
  std::uint64_t size = 0;
  UtcTime modified;
  // Of its content; none for a file that the swap replaces or drops whatever it holds (a reset's),
  // which is known by its stamps alone.
  std::optional<checksum::Multihash> hash;

  bool operator==(const FoundFile&) const = default;
};

// One working file that a swap changes.
struct SwapFile {
  manifest::LogicalPath path;
  std::optional<FoundFile> found;    // none: there was no file
  std::optional<std::string> staged;  // none: the revision drops the path and the file goes
  std::optional<std::string> aside;   // set exactly when `found` is

  bool operator==(const SwapFile&) const = default;
};

struct PendingSwap {
  SwapFlow flow = SwapFlow::Pull;
  Namespace namespace_;
  std::filesystem::path working_folder;
  // The lineage's when the swap began. Not `latest_hash`: a status run refreshes it meanwhile.
  std::string remote_hash;
  std::string base_hash;
  std::optional<std::string> commit_hash;
  lineage::PackageLineage lineage;  // what data.json holds once the swap is done
  std::vector<SwapFile> files;

  // `lineage` is still the one the swap began from: data.json was not written yet.
  bool began_from(const lineage::PackageLineage& lineage) const;

  bool operator==(const PendingSwap&) const = default;
};

// None when the package has no record (a namespace that names no safe file has none). A record
// that cannot be read, or that names a file outside its folders, is Json (its file is left).
Result<std::optional<PendingSwap>> read_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                                     const Namespace& ns);
// Written in one step (temporary file, flush, rename), its folder made when missing. A failure
// left no record; a record in place whose folder could not be flushed comes back as `Placed`.
Result<storage::Placed> write_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                           const PendingSwap& swap);
// Removes the record; none is no failure.
Result<void> clear_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                const Namespace& ns);

}  // namespace zelto::flow
