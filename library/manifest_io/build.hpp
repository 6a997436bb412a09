#pragma once
// The build procedure of every manifest file the library writes from rows: the header and the
// rows stream into "manifest.pq" in a fresh temporary folder while the top hash is computed, and
// the finished file is renamed into the destination folder under its top hash. A file found at
// the destination is therefore complete and named by its own top hash; a failed build leaves
// nothing there, and the temporary folder is removed in every case.
//
// The temporary folder is made inside `temp_parent`, which the flows set to the data root: the
// destination folders lie under it too, so the final rename never crosses file systems (the
// system's temporary folder may be another mount). It is a storage temporary folder, locked by its
// builder: what a killed build leaves there is taken by `LocalStorage::remove_stale_temporaries`
// of `temp_parent`, and a live build's folder never is.
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "storage/local.hpp"
#include "manifest/row.hpp"
#include "manifest/table.hpp"

namespace zelto::manifest_io {

struct BuiltManifest {
  std::filesystem::path path;  // destination folder joined with the top hash
  std::string top_hash;        // 64 lowercase hexadecimal digits
};

// Failures: `Io` (temporary folder, file, destination folder, rename); `Parquet`, `Json`,
// `ManifestHeader`, `InvalidMultihash` from the writer and the top hash; `Table` with the
// message text of a failure found in the row stream.
Result<BuiltManifest> build_manifest(storage::LocalStorage& storage, const std::filesystem::path& temp_parent,
                                     const std::filesystem::path& destination, zelto::manifest::Header header,
                                     zelto::manifest::RowStream rows);

}  // namespace zelto::manifest_io
