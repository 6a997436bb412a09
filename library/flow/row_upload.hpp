#pragma once
// The row upload of a push: every local row ends up in the new revision with a place in the
// package's bucket. A row equal to its twin in the base revision's manifest (equality ignores the
// place) keeps the remote place and costs no request; any other row has its file uploaded.
//
// Uploads run strictly one at a time, in row order. A failed upload does not stop the batch: its
// error takes the row's entry and the remaining rows go on as usual, so the caller sees, per
// batch, exactly one entry per input row in input order.
//
// Only files inside `uploadable` (the data root's object store, which the commit fills) are
// uploaded: a row whose file: place names a file elsewhere (links resolved) gets the error
// ManifestPath "the row \"<path>\" would upload \"<file>\", which lies outside the local object
// store \"<folder>\"" and nothing is sent for it.
#include <filesystem>
#include <optional>

#include "core/host.hpp"
#include "remote/s3.hpp"
#include "manifest/table.hpp"
#include "storage/local.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

// A row that differs from its twin but whose place already names an object version in the
// package's own bucket is kept with that place and needs no upload: every row ends up with a place
// in that bucket either way, and no local file exists for it.

// Checks, before the push sends anything, that each stored object the row upload would send holds
// its row's size and hash: a damaged object must not be uploaded and then fail the push at every
// retry. Failure: Push "the stored object \"<file>\" of \"<path>\" no longer holds the committed
// content, so nothing was sent" (also for a missing object); read failures unchanged.
Result<void> check_stored_objects(const manifest::Table& remote_table, const uri::S3PackageHandle& package,
                                  const std::filesystem::path& uploadable, storage::LocalStorage& storage,
                                  const manifest::Table& local);

// One batch: the entry of each row, in order.
manifest::RowBatch upload_row_batch(const manifest::Table& remote_table, const remote::S3Remote& remote,
                                    const std::optional<Host>& host, const uri::S3PackageHandle& package,
                                    const std::filesystem::path& uploadable, manifest::RowBatch local_rows);

// A stream that yields, for each batch of `local_rows`, the batch's entries (upload_row_batch),
// and ends when `local_rows` ends. A batch is worked on only when the caller asks for it.
// `remote_table` and `remote` must outlive the stream.
manifest::RowStream upload_rows(const manifest::Table& remote_table, const remote::S3Remote& remote,
                                std::optional<Host> host, uri::S3PackageHandle package,
                                std::filesystem::path uploadable, manifest::RowStream local_rows);

}  // namespace zelto::flow
