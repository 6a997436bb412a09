#pragma once
// The lineage file, `data.json` under R/.zelto: the home folder and one entry per installed
// package. The file is the only store: nothing is cached, every operation reads it anew or writes
// it whole.
//
// Safety:
// - every write replaces the file in one step (temporary file in the same folder, flushed,
//   renamed), so a failed or cut-off write leaves the old file or the new one, never a torn one;
// - every read-modify-write (write_package_lineage, set_home, DomainLineageIo::update,
//   PackageLineageIo::update) runs under one lock per lineage file: a lock in this process and an
//   flock on "data.json.lock" beside the file, which other processes on the same data root (a
//   second program window) honour too, so two commands that change different packages never drop
//   each other's entries. Callers that read the whole lineage, change it and write it back
//   (uninstalling) use `DomainLineageIo::update` rather than a read followed by a write; a flow
//   that read a package's entry at its start and writes the entry it built from it uses
//   `replace_package_lineage`, which refuses to write over an entry that another command changed
//   meanwhile; one that changed the bucket before its write merges its entry with
//   `merge_package_lineage`, by the flow's rule of what can stand on top of what;
// - nothing runs a request or a long read while it holds the lock (nor inside an update): every
//   page load of the other window writes the file and would wait. The network and the hashing come
//   first; under the lock there is only the re-read, the check that the entry is still what the flow
//   began from, and the write.
//
// Failure texts (the library error's message):
//   no file                          LineageMissing  "Domain lineage missing, including missing Home directory"
//   content breaks the reading rules LineageParse    "Failed to parse lineage file: <reader's text at line L column C>"
//                                    (after an ERROR event that lists the file's bytes)
//   empty or relative home           LineageMissingHome "Domain lineage missing Home directory"
//   namespace not in the file        PackageNotInstalled "The given package is not installed: prefix/name"
//   a paths key not valid UTF-8      Json            "JSON error: path contains invalid UTF-8 characters"
//   set_home on a malformed file     Json            "JSON error: <reader's text>" (no event, file untouched)
//   set_home with a non-UTF-8 path   Utf8            "UTF-8 error: the home folder path is not valid UTF-8: <path>"
//   other disk failures              Io / MissingParentPath
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"

namespace zelto::lineage {

using Path = std::filesystem::path;
// Installed packages in Namespace order (prefix, then name, each byte by byte).
using PackageMap = std::map<Namespace, PackageLineage>;

// The content of the file.
struct DomainLineage {
  PackageMap packages;
  // The home folder; the working folder of a package is <home>/<prefix>/<name>. Never empty nor
  // relative in a lineage returned by a read.
  Path home;

  bool operator==(const DomainLineage&) const = default;
};

struct DomainLineageIo;

// The access record of one package's entry. Names the file; holds none of its content.
struct PackageLineageIo {
  Path path;  // of data.json
  Namespace namespace_;

  // Reads the file, applies `change` to this package's entry and writes the file back, under the
  // file's lock. A missing entry is PackageNotInstalled; a failure of `change` writes nothing.
  // Gives the entry as written.
  Result<PackageLineage> update(storage::LocalStorage& storage,
                                const std::function<Result<void>(PackageLineage&)>& change) const;
};

// The access record of the whole file.
struct DomainLineageIo {
  Path path;  // of data.json

  // Reads the file, applies `change` and writes the result back, under the file's lock. A failure
  // of the read or of `change` writes nothing.
  Result<void> update(storage::LocalStorage& storage,
                      const std::function<Result<void>(DomainLineage&)>& change) const;
  PackageLineageIo package(Namespace ns) const { return PackageLineageIo{path, std::move(ns)}; }
};

// --- File operations -------------------------------------------------------------------------

// The file's bytes read by the reading rules; an empty or relative home is LineageMissingHome.
Result<DomainLineage> parse_domain_lineage(std::string_view bytes);
Result<DomainLineage> parse_domain_lineage(std::span<const std::uint8_t> bytes);
Result<DomainLineage> read_domain_lineage(storage::LocalStorage& storage, const DomainLineageIo& io);
// Writes the whole file (under the file's lock).
Result<void> write_domain_lineage(storage::LocalStorage& storage, const DomainLineageIo& io,
                                  DomainLineage lineage);
Result<Path> read_home(storage::LocalStorage& storage, const DomainLineageIo& io);
// The package's working folder (<home>/<prefix>/<name>) and a copy of its entry. A working folder
// with a symbolic link on its way below the home folder is refused (Package, see
// paths::check_working_folder_links), so no flow writes or removes through one.
Result<std::pair<Path, PackageLineage>> read_package_lineage(storage::LocalStorage& storage,
                                                             const PackageLineageIo& io);
// Reads the file afresh, stores `lineage` as the entry of the record's namespace (added or
// replaced; whether the package is installed is not checked) and writes the file, all under the
// file's lock. Gives `lineage` back unchanged.
Result<PackageLineage> write_package_lineage(storage::LocalStorage& storage,
                                             const PackageLineageIo& io, PackageLineage lineage);

// Whether two entries stand at the same revision with the same files: the same remote, base, commit
// and installed paths with their hashes. `latest_hash` (which every status run refreshes) and the
// paths' time stamps are not compared.
bool same_revision(const PackageLineage& a, const PackageLineage& b);

// The "changed meanwhile" refusal: Package "the package changed while the <flow> was running".
Error changed_meanwhile(std::string_view flow);
bool is_changed_meanwhile(const Error& error);

// What a replacement of the package's entry did.
struct Replaced {
  PackageLineage lineage;                 // as written
  std::optional<Error> not_durable;       // the new file is in place, but its flush failed
};

// Under the file's lock: reads the file afresh and, only while the package's entry is still at the
// revision of `began` (same_revision), stores `lineage` as the entry and writes the file. A package
// that is no longer installed is PackageNotInstalled; an entry that another command changed
// meanwhile is `changed_meanwhile(flow)`; neither writes anything. A new file in place whose folder
// could not be flushed is no failure here: it is reported in `not_durable`.
Result<Replaced> replace_package_lineage(storage::LocalStorage& storage, const PackageLineageIo& io,
                                         const PackageLineage& began, PackageLineage lineage,
                                         std::string_view flow);
// The same, with a failed flush as the failure (for flows that need not tell it apart).
Result<PackageLineage> write_package_lineage_from(storage::LocalStorage& storage, const PackageLineageIo& io,
                                                  const PackageLineage& began, PackageLineage lineage,
                                                  std::string_view flow);

// A flow that has already changed the bucket (a push, a certification) cannot refuse to record it:
// the change stands whatever another command wrote meanwhile. Its rule tells what of the two can
// stand together: given the entry `found` in data.json now, the entry the flow `began` from and the
// one it `made` from that, the entry to store, or none when `found` cannot take the flow's change.
using OnTopRule = std::optional<PackageLineage> (*)(const PackageLineage& found, const PackageLineage& began,
                                                    const PackageLineage& made);

// What a merge of a flow's entry into data.json came to.
struct Merged {
  enum class Outcome : std::uint8_t {
    Stored,   // data.json holds the flow's change, on top of what another command did meanwhile
    Kept,     // the entry found cannot take the change: data.json keeps that entry as it is
    Removed,  // the package was uninstalled meanwhile: nothing written
  };
  Outcome outcome = Outcome::Stored;
  PackageLineage lineage;            // the entry now in data.json; for Removed, the flow's own
  std::optional<Error> not_durable;  // Stored: the new file is in place, but its flush failed
};

// Under the file's lock, held for the re-read, the rule and the write only: reads the file afresh
// and stores the entry that `rule` gives for the package's entry found there. The rule sees every
// entry found, one still at `began`'s revision too, so that what another command changed beside the
// revision (a refreshed latest hash, the timestamps of files downloaded again) is its to keep or
// replace. An entry equal to the one found is not written again. Failures are those of the lock,
// the read and the write; the caller's change of the bucket stands after any of them.
Result<Merged> merge_package_lineage(storage::LocalStorage& storage, const PackageLineageIo& io,
                                     const PackageLineage& began, PackageLineage made, OnTopRule rule);

// Records the home folder, creating the file when there is none; the packages are kept. A relative
// path is made absolute against the current folder first; the path is not checked for a folder
// nor created, but must be valid UTF-8. Gives the folder as stored.
Result<Path> set_home(storage::LocalStorage& storage, const DomainLineageIo& io, const Path& home);

// The file's text: pretty JSON with a two-blank indent, no line break at the end. Fails with
// Json ("path contains invalid UTF-8 characters") for a paths key that is not UTF-8; a home that
// is not UTF-8 is written with U+FFFD in place of the bad bytes.
Result<std::string> to_text(const DomainLineage& lineage);

// The lock of one lineage file, whatever the path's spelling (the storage makes it absolute):
// recursive within a thread, so an update may call the file operations, and held against other
// processes through the flock of "<file>.lock" (its folder made when missing), which the outermost
// holder takes and drops. Every writing operation above takes it; hold it to make a longer sequence
// of them one step.
class LineageLock {
 public:
  struct Slot;
  LineageLock(LineageLock&& other) noexcept;
  LineageLock& operator=(LineageLock&& other) noexcept;
  LineageLock(const LineageLock&) = delete;
  LineageLock& operator=(const LineageLock&) = delete;
  ~LineageLock();
  // Gives the lock up before the end of its scope.
  void unlock();

 private:
  friend Result<LineageLock> lock_file(storage::LocalStorage& storage, const Path& path);
  LineageLock(Slot& slot, std::unique_lock<std::recursive_mutex> guard) : slot_(&slot), guard_(std::move(guard)) {}
  Slot* slot_ = nullptr;
  std::unique_lock<std::recursive_mutex> guard_;
};
Result<LineageLock> lock_file(storage::LocalStorage& storage, const Path& path);

}  // namespace zelto::lineage
