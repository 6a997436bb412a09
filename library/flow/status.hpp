#pragma once
// Status of a working copy: every file of the working folder against the installed manifest and
// the lineage's installed paths, and the package against its remote. Only content decides: every
// regular file is hashed on every run. The flow only reads: it removes and writes nothing, and the
// lineage comes back unchanged. No file is skipped for its name (hidden files and other programs'
// temporary files are walked like any other); only the library's own temporary files that the
// caller passes (`ours`: flow/working_temporaries.hpp `noted_temporaries`, full paths) are left out.
//
// Files are not held open from the walk to their hashing (a large package would exhaust the
// open-file limit): the walk checks that each regular file can be opened and closes it, and the
// fingerprinting opens it again. A file that is gone by then counts as not found by the walk.
// The files, and the parts of a large one, are hashed on a bounded pool, so only as many files
// are open at once as it has threads; the outcome is that of hashing them one after the other.
// Entries that are neither folders nor regular files (symbolic links, FIFOs, sockets, devices) are
// never opened, so a FIFO cannot block the run: they are reported as an unsupported file type.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "checksum/multihash.hpp"
#include "core/result.hpp"
#include "core/work_pool.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/table.hpp"
#include "status/status.hpp"

namespace zelto::flow {

inline constexpr std::string_view kStatusTarget = "zelto_core::flow::status";

struct InstalledPackageStatus {
  status::ChangeSet changes;  // every path whose file differs from the installed manifest
  lineage::UpstreamState upstream = lineage::UpstreamState::UpToDate;
  // Each installed file found as the manifest has it, as it was while it was hashed (no write
  // between the looks before and after). A flow that acts on these findings later (a pull) takes a
  // file as found only while it is still this. Not part of what the status reports: statuses
  // compare without it.
  std::map<manifest::LogicalPath, storage::Metadata> seen;

  bool operator==(const InstalledPackageStatus& other) const {
    return changes == other.changes && upstream == other.upstream;
  }
};

Result<std::pair<lineage::PackageLineage, InstalledPackageStatus>> status(lineage::PackageLineage lineage,
                                                                        storage::LocalStorage& storage,
                                                                        const manifest::Table& manifest,
                                                                        const std::filesystem::path& working_dir,
                                                                        const std::set<std::filesystem::path>& ours = {},
                                                                        WorkPool& pool = WorkPool::shared());

// Nothing when the open file's content has the expected hash (chunked for code 0xb510, plain
// SHA-256 for any other code), else its length and its chunked hash, the kind every upload
// reports. The file is closed when the call ends. A chunked hash's parts are hashed on the pool.
Result<std::optional<std::pair<std::uint64_t, checksum::Multihash>>> hash_file(
    std::unique_ptr<storage::ReadableFile> file, const checksum::Multihash& expected,
    WorkPool& pool = WorkPool::shared());

}  // namespace zelto::flow
