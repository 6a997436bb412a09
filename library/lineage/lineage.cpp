#include "lineage/lineage.hpp"

#include <cerrno>
#include <memory>
#include <unordered_map>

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

bool is_not_found(const Error& e) { return e.kind() == ErrorKind::Io && e.os_error() == ENOENT; }

// One lock per lineage file for the whole process. Entries are never removed: a process knows
// one or two lineage files.
std::recursive_mutex& mutex_for(storage::LocalStorage& storage, const Path& path) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  // Without the current folder, the path as given is the best key there is.
  auto absolute = storage.absolute(path);
  const Path key = absolute ? std::move(*absolute) : path;
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_file(storage::LocalStorage& storage, const Path& path) {
  return std::unique_lock<std::recursive_mutex>(mutex_for(storage, path));
}

Result<DomainLineage> parse_domain_lineage(std::string_view bytes) {
  auto read = json::read_slice(bytes, domain_lineage_record().reader());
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
    if (is_not_found(bytes.error())) return fail(Error(ErrorKind::LineageMissing));
    return fail(std::move(bytes).error());
  }
  return parse_domain_lineage(std::span<const std::uint8_t>(*bytes));
}

Result<std::string> to_text(const DomainLineage& lineage) {
  const json::Value value = ZELTO_TRY(to_json(lineage));
  return json::to_pretty(value);
}

Result<void> write_domain_lineage(storage::LocalStorage& storage, const DomainLineageIo& io,
                                  DomainLineage lineage) {
  // Laid out before the lock: a layout failure touches nothing.
  const std::string text = ZELTO_TRY(to_text(lineage));
  auto lock = lock_file(storage, io.path);
  return storage.write_file(io.path, std::string_view(text));
}

Result<Path> read_home(storage::LocalStorage& storage, const DomainLineageIo& io) {
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, io));
  return std::move(lineage.home);
}

Result<std::pair<Path, PackageLineage>> read_package_lineage(storage::LocalStorage& storage,
                                                             const PackageLineageIo& io) {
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
  auto lock = lock_file(storage, io.path);
  DomainLineage current = ZELTO_TRY(read_domain_lineage(storage, domain));
  current.packages.insert_or_assign(io.namespace_, lineage);
  ZELTO_TRY_VOID(write_domain_lineage(storage, domain, std::move(current)));
  return lineage;
}

Result<Path> set_home(storage::LocalStorage& storage, const DomainLineageIo& io, const Path& given) {
  // Stored absolute: a relative home would be read against another current folder later.
  const Path home = ZELTO_TRY(storage.absolute(given));
  if (!json::is_valid_utf8(home.native())) {
    return fail(Error::wrap(
        ErrorKind::Utf8,
        Cause{"the home folder path is not valid UTF-8: " + manifest::LogicalPath(home.native()).display(),
              {}, 0}));
  }
  auto lock = lock_file(storage, io.path);
  DomainLineage lineage;
  auto bytes = storage.read_file(io.path);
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
  auto lock = lock_file(storage, path);
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, *this));
  ZELTO_TRY_VOID(change(lineage));
  return write_domain_lineage(storage, *this, std::move(lineage));
}

Result<PackageLineage> PackageLineageIo::update(
    storage::LocalStorage& storage, const std::function<Result<void>(PackageLineage&)>& change) const {
  const DomainLineageIo domain{path};
  auto lock = lock_file(storage, path);
  DomainLineage lineage = ZELTO_TRY(read_domain_lineage(storage, domain));
  auto entry = lineage.packages.find(namespace_);
  if (entry == lineage.packages.end()) return fail(Error::package_not_installed(namespace_));
  ZELTO_TRY_VOID(change(entry->second));
  PackageLineage written = entry->second;
  ZELTO_TRY_VOID(write_domain_lineage(storage, domain, std::move(lineage)));
  return written;
}

}  // namespace zelto::lineage
