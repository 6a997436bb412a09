/*
 * Builds one manifest file. It creates a unique temporary folder under `temp_parent` and writes
 * the header row and then each batch of rows into a Parquet writer, feeding the same header and
 * rows to a `TopHasher`. It then closes the writer and moves the finished file into `destination`,
 * named by the resulting top hash. `TempDirGuard` deletes the temporary folder on every return, so
 * a failed build leaves no partial file behind.
 */
#include "io/manifest/build.hpp"

#include <stdlib.h>

#include <cerrno>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "io/manifest/parquet_writer.hpp"
#include "manifest/top_hash.hpp"

namespace zelto::io::manifest {
namespace {

constexpr std::string_view kLogTarget = "zelto_core::io::manifest";

// Removes the temporary folder on every way out; a failure to remove it is ignored.
class TempDirGuard {
 public:
  TempDirGuard(storage::LocalStorage& storage, std::filesystem::path dir) : storage_(storage), dir_(std::move(dir)) {}
  ~TempDirGuard() { (void)storage_.remove_dir_all(dir_); }
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;

 private:
  storage::LocalStorage& storage_;
  std::filesystem::path dir_;
};

Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X with random characters and creates the folder exclusively.
  std::string pattern = (parent / (std::string(kTempDirPrefix) + "XXXXXX")).string();
  // `mkdtemp` rewrites the X's in `pattern` in place, which is why the folder's path is taken from
  // `pattern` afterwards; `errno` is read right after the failing call.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::io_errno(errno));
  return std::filesystem::path(pattern);
}

}  // namespace

Result<BuiltManifest> build_manifest(storage::LocalStorage& storage, const std::filesystem::path& temp_parent,
                                     const std::filesystem::path& destination, zelto::manifest::Header header,
                                     zelto::manifest::RowStream rows) {
  auto temp_dir = ZELTO_TRY(make_temp_dir(temp_parent));
  // The guard's destructor runs after the rename on success too, so by then the manifest has
  // already been moved out of the folder it removes.
  TempDirGuard guard(storage, temp_dir);
  auto temp_path = temp_dir / "manifest.pq";
  log::info(kLogTarget, "Temp path for creating manifest {}", debug_quote(temp_path.string()));

  auto file = ZELTO_TRY(storage.create_file(temp_path));
  auto writer = ZELTO_TRY(create_manifest_writer(std::move(file)));
  auto hasher = ZELTO_TRY(zelto::manifest::TopHasher::create());
  // The header is hashed before any row, the same order in which it is written.
  ZELTO_TRY_VOID(hasher.add_header(header));
  ZELTO_TRY_VOID(write_header_row(writer, std::move(header)));

  while (auto batch = rows.next()) {
    for (const auto& item : *batch) {
      // A failed item aborts the whole build with a `Table` error, before its batch is written;
      // rows already written stay only in the temporary file, which the guard deletes.
      if (!item) return fail(Error::text(ErrorKind::Table, item.error().message()));
      ZELTO_TRY_VOID(hasher.add_row(*item));
    }
    // Each batch is written whole, only after every item in it has been checked and hashed.
    ZELTO_TRY_VOID(parquet::write_rows(writer, *batch));
  }
  // The writer is closed before the hash is finished and the file is renamed, so the renamed file
  // is complete.
  ZELTO_TRY_VOID(close_manifest_writer(std::move(writer)));
  auto top_hash = ZELTO_TRY(std::move(hasher).finish());

  ZELTO_TRY_VOID(storage.create_dir_all(destination));
  // Naming the file by its top hash gives manifests with the same header and rows the same path.
  auto target = destination / top_hash;
  ZELTO_TRY_VOID(storage.rename(temp_path, target));
  return BuiltManifest{std::move(target), std::move(top_hash)};
}

}  // namespace zelto::io::manifest
