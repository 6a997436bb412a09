#pragma once
// The top hash that names a revision: SHA-256 over the header text and then one text per row in
// the table's path order, as 64 lowercase hexadecimal digits.
//
// The hashed bytes are part of the stored format (bucket keys, tags and local file names carry the
// result), so every text is written in the compact JSON form with its exact member order,
// escaping and number layout:
//   header: {"message":<text or null>[,"user_meta":<user metadata, objects sorted by key when it
//            is an object>],"version":<text>[,"workflow":<workflow record rewritten>]}
//   row:    {"hash":{"type":..,"value":..},"logical_key":<path as held>,
//            "meta":{<system metadata members as stored>[,"user_meta":<user metadata>]},"size":<n>}
#include <string>

#include "checksum/sha256.hpp"
#include "core/result.hpp"
#include "manifest/row.hpp"
#include "manifest/table.hpp"

namespace zelto::manifest {

// The compact JSON texts of a row's system and user metadata, made once for the Parquet columns
// and handed to the hasher too; each is the text or the writer's failure for it.
struct RowJson {
  Result<std::string_view> info;  // Row::info_json
  Result<std::string_view> meta;  // Row::meta_json ("null" for none)
};

// The row's metadata texts: the compact texts it holds, or those written into the buffers.
RowJson row_json(const Row& row, std::string& info_buffer, std::string& meta_buffer);

class TopHasher {
 public:
  // A fresh SHA-256 state. Fails (kind Checksum) only when the crypto library cannot give one.
  static Result<TopHasher> create();

  // Feeds the header text. Failures, with nothing fed: ManifestHeader "Version not found" when
  // info's "version" is not a JSON string; Json for a "workflow" member that does not read as a
  // workflow record or a text that cannot be written.
  Result<void> add_header(const Header& header);
  // Feeds one row text. Failures, with nothing fed: InvalidMultihash for a hash with no text
  // form; Json "path contains invalid UTF-8 characters" for a path that is not UTF-8.
  Result<void> add_row(const Row& row);
  // The same from the row's metadata texts, which must be those of `row`: the same bytes are fed
  // and the same failures reported.
  Result<void> add_row(const Row& row, const RowJson& texts);
  // Completes SHA-256; the hasher is used up.
  Result<std::string> finish() &&;

 private:
  static constexpr std::size_t kFeedSize = 64 * 1024;
  explicit TopHasher(checksum::Sha256 sha) : sha_(std::move(sha)) {}
  // Hands the gathered texts to SHA-256 and empties the buffer.
  Result<void> feed();

  checksum::Sha256 sha_;
  std::string buffer_;  // texts not yet hashed, at most about kFeedSize: memory does not grow with the rows
};

// The texts the hasher feeds, appended to `out` (nothing appended on failure).
Result<void> append_header_text(std::string& out, const Header& header);
Result<void> append_row_text(std::string& out, const Row& row);
Result<void> append_row_text(std::string& out, const Row& row, const RowJson& texts);

// The top hash of a header and rows given in table order.
Result<std::string> top_hash(const Table& table);

}  // namespace zelto::manifest
