/*
 * Reads and writes the lineage file and keeps changes to it apart with one lock per file. Each
 * change runs in the same order while the lock is held: take the lock from lock_file, read and
 * parse the whole file through read_domain_lineage, alter the domain or one package entry, then
 * lay it out as pretty JSON and replace the file. The lock pairs an in-process recursive mutex
 * with a file lock on a sibling .lock file, so one thread may nest locks while other threads wait.
 * A replaced file that may not be durable is either turned into a failure or handed back to the
 * caller.
 */
#include "lineage/lineage.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/log.hpp"
#include "json/write.hpp"
#include "lineage/json_form.hpp"
#include "paths/paths.hpp"

namespace zelto::lineage {
namespace {

constexpr std::string_view kTarget = "zelto_core::lineage";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// "[123, 125]": the bytes in decimal, as the parse failure event lists them.
std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  out += "]";
  return out;
}

// Only an I/O error with ENOENT counts as not found; every other error is passed on.
bool is_not_found(const Error& e) { return e.kind() == ErrorKind::Io && e.os_error() == ENOENT; }

}  // namespace

// One slot per lineage file for the whole process. Entries are never removed: a process knows one
// or two lineage files. `depth` and `held` change only under `mutex`.
struct LineageLock::Slot {
  // Recursive so that a thread already holding the lock can take it again, as
  // write_package_lineage does around write_domain_lineage.
  std::recursive_mutex mutex;
  // The number of this thread's live holds. The file lock is taken when the count goes from 0 to 1
  // and dropped when it returns to 0.
  int depth = 0;
  std::unique_ptr<storage::FileLock> held;  // the flock, while depth > 0
};

namespace {

LineageLock::Slot& slot_for(storage::LocalStorage& storage, const Path& path) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::unique_ptr<LineageLock::Slot>> registry;
  // Without the current folder, the path as given is the best key there is.
  auto absolute = storage.absolute(path);
  const Path key = absolute ? std::move(*absolute) : path;
  // The registry mutex guards only the map. The returned slot stays valid after the mutex is
  // released, because slots live behind unique_ptr and are never erased.
  std::lock_guard guard(registry_mutex);
  // Keyed by the lexically normal absolute path, so data.json and ./data.json share one slot.
  // Links are not resolved, so two link spellings of one file get two slots.
  auto& slot = registry[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<LineageLock::Slot>();
  return *slot;
}

Path lock_path_of(const Path& path) {
  Path out = path;
  // Appends to the whole name, so data.json gets data.json.lock beside it.
  out += ".lock";
  return out;
}

}  // namespace

LineageLock::LineageLock(LineageLock&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), guard_(std::move(other.guard_)) {}

LineageLock& LineageLock::operator=(LineageLock&& other) noexcept {
  if (this != &other) {
    // Releases the hold this lock already has before taking over the other's.
    unlock();
    slot_ = std::exchange(other.slot_, nullptr);
    guard_ = std::move(other.guard_);
  }
  return *this;
}

LineageLock::~LineageLock() { unlock(); }

void LineageLock::unlock() {
  if (slot_ == nullptr) return;
  // The depth and the file lock change before the mutex is released, so no other thread sees them
  // half done. Clearing slot_ makes a second unlock a no-op.
  if (--slot_->depth == 0) slot_->held.reset();
  slot_ = nullptr;
  guard_.unlock();
}

Result<LineageLock> lock_file(storage::LocalStorage& storage, const Path& path) {
  LineageLock::Slot& slot = slot_for(storage, path);
  // The returned LineageLock holds this until it unlocks. Other threads block here, while the
  // holding thread passes straight through.
  std::unique_lock guard(slot.mutex);
  // Only the outermost hold opens the file lock; nested holds only raise the depth.
  if (slot.depth == 0) {
    const Path lock_path = lock_path_of(path);
    auto held = storage.lock_file(lock_path);
    if (!held && held.error().os_error() == ENOENT) {
      // A data root whose folder is not made yet: the first write makes it anyway.
      ZELTO_TRY_VOID(storage.create_parent_dirs(lock_path));
      held = storage.lock_file(lock_path);
    }
    // On failure the depth stays unchanged, and the guard releases the mutex as the function
    // returns.
    if (!held) return fail(std::move(held).error());
    slot.held = std::move(*held);
  }
  ++slot.depth;
  return LineageLock(slot, std::move(guard));
}

Result<DomainLineage> parse_domain_lineage(std::string_view bytes) {
  auto read = json::read_slice(bytes, domain_lineage_record().reader());
  // The log lists every input byte, so its length grows with the file.
  if (!read) {
    log::error(kTarget, "Failed to parse `Vec<u8>` for `DomainLineage` in `{}`", byte_list(bytes));
    return fail(Error::lineage_parse(read.error().cause()));
  }
  // A relative home would resolve against whatever folder the program runs in.
  if (read->home.empty() || read->home.is_relative()) return fail(Error(ErrorKind::LineageMissingHome));
  return std::move(*read);
}

Result<DomainLineage> parse_domain_lineage(std::span<const std::uint8_t> bytes) {
  return parse_domain_lineage(as_text(bytes));
}

Result<DomainLineage> read_domain_lineage(storage::LocalStorage& storage, const DomainLineageIo& io) {
  auto bytes = storage.read_file(io.path);
  if (!bytes) {
    // A missing file gets its own kind, LineageMissing; any other read error is passed on
    // unchanged.
    if (is_not_found(bytes.error())) return fail(Error(ErrorKind::LineageMissing));
    return fail(std::move(bytes).error());
  }
  return parse_domain_lineage(std::span<const std::uint8_t>(*bytes));
}

Result<std::string> to_text(const DomainLineage& lineage) {
  const json::Value value = ZELTO_TRY(to_json(lineage));
  return json::to_pretty(value);
}

namespace {

Result<storage::Placed> replace_domain_lineage(storage::LocalStorage& storage, const DomainLineageIo& io,
                                               const DomainLineage& lineage) {
  // Laid out before the lock: a layout failure touches nothing.
  const std::string text = ZELTO_TRY(to_text(lineage));
  // Callers that already hold the lock take it again here, which only raises the depth.
  auto lock = ZELTO_TRY(lock_file(storage, io.path));
  return storage.replace_file(io.path, std::string_view(text));
}

}  // namespace

Result<void> write_domain_lineage(storage::LocalStorage& storage, const DomainLineageIo& io,
                                  DomainLineage lineage) {
  const storage::Placed placed = ZELTO_TRY(replace_domain_lineage(storage, io, lineage));
  // The file has already been replaced, but a doubt about its durability still fails the write.
  if (placed.not_durable) return fail(*placed.not_durable);
  return {};
}

Result<Path> read_home(storage::LocalStorage& storage, const DomainLineageIo& io) {
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, io));
  return std::move(lineage.home);
}

Result<std::pair<Path, PackageLineage>> read_package_lineage(storage::LocalStorage& storage,
                                                             const PackageLineageIo& io) {
  // Reads the whole file without taking the lock; a namespace absent from it gives
  // package_not_installed.
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, DomainLineageIo{io.path}));
  auto entry = lineage.packages.find(io.namespace_);
  if (entry == lineage.packages.end()) return fail(Error::package_not_installed(io.namespace_));
  Path working = ZELTO_TRY(paths::working_folder(lineage.home, io.namespace_));
  // Every flow of the package reads, writes and removes below this folder.
  ZELTO_TRY_VOID(paths::check_working_folder_links(storage, lineage.home, io.namespace_));
  return std::pair<Path, PackageLineage>(std::move(working), std::move(entry->second));
}

Result<PackageLineage> write_package_lineage(storage::LocalStorage& storage,
                                             const PackageLineageIo& io, PackageLineage lineage) {
  const DomainLineageIo domain{io.path};
  // One lock spans the read and the write, so no other change can slip in between.
  // write_domain_lineage locks again inside it.
  auto lock = ZELTO_TRY(lock_file(storage, io.path));
  DomainLineage current = ZELTO_TRY(read_domain_lineage(storage, domain));
  // Adds the entry or replaces it. The map gets a copy, and the given lineage is returned
  // unchanged.
  current.packages.insert_or_assign(io.namespace_, lineage);
  ZELTO_TRY_VOID(write_domain_lineage(storage, domain, std::move(current)));
  return lineage;
}

bool same_revision(const PackageLineage& a, const PackageLineage& b) {
  // latest_hash and the path timestamps are left out. The paths are compared pairwise in iteration
  // order, by key and hash.
  if (a.remote != b.remote || a.base_hash != b.base_hash || a.commit != b.commit || a.paths.size() != b.paths.size()) {
    return false;
  }
  return std::equal(a.paths.begin(), a.paths.end(), b.paths.begin(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.hash == y.second.hash;
  });
}

// With flow push this gives "the package changed while the push was running". is_changed_meanwhile
// recognizes the error by this prefix, so the two wordings must stay the same.
Error changed_meanwhile(std::string_view flow) {
  return Error::text(ErrorKind::Package, "the package changed while the " + std::string(flow) + " was running");
}

bool is_changed_meanwhile(const Error& error) {
  return error.kind() == ErrorKind::Package && error.payload_text().starts_with("the package changed while the ");
}

Result<Replaced> replace_package_lineage(storage::LocalStorage& storage, const PackageLineageIo& io,
                                         const PackageLineage& began, PackageLineage lineage, std::string_view flow) {
  const DomainLineageIo domain{io.path};
  auto lock = ZELTO_TRY(lock_file(storage, io.path));
  DomainLineage current = ZELTO_TRY(read_domain_lineage(storage, domain));
  auto entry = current.packages.find(io.namespace_);
  if (entry == current.packages.end()) return fail(Error::package_not_installed(io.namespace_));
  // began is the entry the flow started from. Any revision change since then refuses the
  // replacement instead of overwriting it.
  if (!same_revision(entry->second, began)) return fail(changed_meanwhile(flow));
  entry->second = lineage;
  storage::Placed placed = ZELTO_TRY(replace_domain_lineage(storage, domain, current));
  // not_durable is handed back rather than failed, so the caller decides;
  // write_package_lineage_from turns it into a failure.
  return Replaced{std::move(lineage), std::move(placed.not_durable)};
}

Result<PackageLineage> write_package_lineage_from(storage::LocalStorage& storage, const PackageLineageIo& io,
                                                  const PackageLineage& began, PackageLineage lineage,
                                                  std::string_view flow) {
  Replaced replaced = ZELTO_TRY(replace_package_lineage(storage, io, began, std::move(lineage), flow));
  if (replaced.not_durable) return fail(std::move(*replaced.not_durable));
  return std::move(replaced.lineage);
}

Result<Merged> merge_package_lineage(storage::LocalStorage& storage, const PackageLineageIo& io,
                                     const PackageLineage& began, PackageLineage made, OnTopRule rule) {
  const DomainLineageIo domain{io.path};
  auto lock = ZELTO_TRY(lock_file(storage, io.path));
  DomainLineage current = ZELTO_TRY(read_domain_lineage(storage, domain));
  auto entry = current.packages.find(io.namespace_);
  // The package was removed in the meantime: nothing is written, and the made lineage is returned
  // as it is.
  if (entry == current.packages.end()) return Merged{Merged::Outcome::Removed, std::move(made), {}};
  // rule gets the stored entry, the entry the flow began from, and the one the flow made. A result
  // of none keeps the stored entry and writes nothing.
  std::optional<PackageLineage> merged = rule(entry->second, began, made);
  if (!merged) return Merged{Merged::Outcome::Kept, entry->second, {}};
  // A merge equal to the stored entry counts as stored without rewriting the file.
  if (*merged == entry->second) return Merged{Merged::Outcome::Stored, std::move(*merged), {}};
  entry->second = *merged;
  storage::Placed placed = ZELTO_TRY(replace_domain_lineage(storage, domain, current));
  return Merged{Merged::Outcome::Stored, std::move(*merged), std::move(placed.not_durable)};
}

Result<Path> set_home(storage::LocalStorage& storage, const DomainLineageIo& io, const Path& given) {
  // Stored absolute: a relative home would be read against another current folder later.
  const Path home = ZELTO_TRY(storage.absolute(given));
  // Checked before locking, so a path that cannot be stored as Unicode text touches nothing. The
  // message shows the path with its bad bytes replaced.
  if (!json::is_valid_utf8(home.native())) {
    return fail(Error::wrap(
        ErrorKind::Utf8,
        Cause{"the home folder path is not valid UTF-8: " + manifest::LogicalPath(home.native()).display(),
              {}, 0}));
  }
  auto lock = ZELTO_TRY(lock_file(storage, io.path));
  DomainLineage lineage;
  auto bytes = storage.read_file(io.path);
  // A missing file starts from a default DomainLineage; any other read error fails.
  if (!bytes) {
    if (!is_not_found(bytes.error())) return fail(std::move(bytes).error());
  } else {
    // The reading rules, but an empty home is accepted (it is about to be replaced) and a
    // malformed file is a plain Json failure.
    auto read = json::read_slice(as_text(*bytes), domain_lineage_record().reader());
    if (!read) return fail(read.error().to_error());
    lineage = std::move(*read);
  }
  lineage.home = home;
  ZELTO_TRY_VOID(write_domain_lineage(storage, io, std::move(lineage)));
  return home;
}

Result<void> DomainLineageIo::update(storage::LocalStorage& storage,
                                     const std::function<Result<void>(DomainLineage&)>& change) const {
  // If change fails, nothing is written and the file stays as it was.
  auto lock = ZELTO_TRY(lock_file(storage, path));
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, *this));
  ZELTO_TRY_VOID(change(lineage));
  return write_domain_lineage(storage, *this, std::move(lineage));
}

Result<PackageLineage> PackageLineageIo::update(
    storage::LocalStorage& storage, const std::function<Result<void>(PackageLineage&)>& change) const {
  const DomainLineageIo domain{path};
  auto lock = ZELTO_TRY(lock_file(storage, path));
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, domain));
  auto entry = lineage.packages.find(namespace_);
  if (entry == lineage.packages.end()) return fail(Error::package_not_installed(namespace_));
  ZELTO_TRY_VOID(change(entry->second));
  // Copied before the domain is moved into the writer, after which the entry can no longer be
  // reached.
  PackageLineage written = entry->second;
  ZELTO_TRY_VOID(write_domain_lineage(storage, domain, std::move(lineage)));
  return written;
}

}  // namespace zelto::lineage
