#pragma once
// Reads a Parquet manifest back into a Table: the header from the file's first row, an entry
// from every further row (keyed by logical path; a later row under the same path replaces an
// earlier one). Columns are found by name and checked for their columnar type; their position
// and any further columns do not matter.
//
// Failures: `Io` when the file cannot be opened; `Parquet` for anything the Parquet reader
// refuses; `Arrow` "Schema error: ..." for the reader's own checks:
//   "missing '<column>'", "invalid '<column>'" (first failing column in the order name, place,
//   size, multihash, info.json, meta.json; "invalid" also for a NULL cell of an entry or in the
//   header row's metadata), the JSON reader's message for a metadata text that
//   is not one JSON value, the multihash decoder's message, "missing header row".
#include <filesystem>

#include "core/result.hpp"
#include "parquet/io.hpp"
#include "parquet/reader.hpp"
#include "storage/local.hpp"
#include "manifest/table.hpp"

namespace zelto::manifest_io {

Result<zelto::manifest::Table> read_parquet_manifest(std::unique_ptr<parquet::InputSource> source,
                                                     parquet::ReaderOptions options = {});
// Opens the file through the storage (its failure is `Io`) and reads it.
Result<zelto::manifest::Table> read_parquet_manifest(storage::LocalStorage& storage, const std::filesystem::path& path);

// The `Arrow` error of the reader's own checks: "Arrow error: Schema error: <message>".
Error schema_error(std::string message);

}  // namespace zelto::manifest_io
