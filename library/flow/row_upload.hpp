#pragma once
// The row upload of a push: every local row ends up in the new revision with a place in the
// package's bucket. A row equal to its twin in the base revision's manifest (equality ignores the
// place) keeps the remote place and costs no request; any other row has its file uploaded.
//
// Uploads run strictly one at a time, in row order. A failed upload does not stop the batch: its
// error takes the row's entry and the remaining rows go on as usual, so the caller sees, per
// batch, exactly one entry per input row in input order.
#include <optional>

#include "core/host.hpp"
#include "io/remote/s3.hpp"
#include "manifest/table.hpp"
#include "uri/package.hpp"

namespace zelto::flow {

// One batch: the entry of each row, in order.
manifest::RowBatch upload_row_batch(const manifest::Table& remote_table, const io::remote::s3::S3Remote& remote,
                                    const std::optional<Host>& host, const uri::S3PackageHandle& package,
                                    manifest::RowBatch local_rows);

// A stream that yields, for each batch of `local_rows`, the batch's entries (upload_row_batch),
// and ends when `local_rows` ends. A batch is worked on only when the caller asks for it.
// `remote_table` and `remote` must outlive the stream.
manifest::RowStream upload_rows(const manifest::Table& remote_table, const io::remote::s3::S3Remote& remote,
                                std::optional<Host> host, uri::S3PackageHandle package,
                                manifest::RowStream local_rows);

}  // namespace zelto::flow
