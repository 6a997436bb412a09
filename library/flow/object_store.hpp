#pragma once
// Filling the local object store (<data root>/.zelto/objects) with content that is checked first.
//
// An object is named by the digest of its content and any file under that name counts as the
// complete object, so nothing may ever appear there that is partial or has other content: the
// bytes go to a temporary file in the objects folder, are hashed on the way with the kind of the
// expected hash and counted, and the file is renamed into place only when the size and the hash
// are the expected ones. Otherwise the temporary file is removed and the store is as it was.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "checksum/multihash.hpp"
#include "checksum/reader.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::flow {

// The hash of the reader's bytes of the kind `like` has (plain SHA-256 for code 0x16, chunked for
// 0xb510 with `length` deciding the parts). Another code cannot be computed: Checksum
// "cannot compute a content hash with code 0x<code>".
Result<checksum::Multihash> hash_like(const checksum::Multihash& like, checksum::Reader& reader, std::uint64_t length);

// Stores the bytes of `source` as the object `object_path` (whose folder must exist), checked
// against `expected_size` and `expected_hash`. A mismatch is an error of kind `mismatch_kind`:
// "<what>: expected <n> bytes with hash <hex>, got <m> bytes with hash <hex>". Read and write
// failures are returned unchanged; in every failure the object is not created. With `syncs`
// the objects folder is left to it to flush, once for every object of the flow.
Result<void> store_checked_object(storage::LocalStorage& storage, const std::filesystem::path& object_path,
                                  checksum::Reader& source, std::uint64_t expected_size,
                                  const checksum::Multihash& expected_hash, ErrorKind mismatch_kind,
                                  std::string_view what, storage::FolderSyncs* syncs = nullptr);

// A copy of the stored object `object_path` in the temporary file `temporary` beside `destination`
// (a name of `storage::temporary_path_for(destination)`, chosen, and noted where that matters, by the
// caller; the folder must exist), not yet in place, but only when its bytes are `expected_size` bytes with
// `expected_hash`, hashed with that hash's own kind: an object is named by its digest alone, so a
// damaged object, or one stored for a row of the other hash kind with the same digest, must not
// pass for the row's content. None, with nothing left behind, when they are not; read and write
// failures are returned unchanged. The object is read once.
Result<std::optional<storage::PendingFile>> checked_copy_of_object(storage::LocalStorage& storage,
                                                                   const std::filesystem::path& object_path,
                                                                   const std::filesystem::path& destination,
                                                                   const std::filesystem::path& temporary,
                                                                   std::uint64_t expected_size,
                                                                   const checksum::Multihash& expected_hash);

// Whether the stored object holds `expected_size` bytes with `expected_hash` (hashed with that
// hash's kind). Writes nothing.
Result<bool> object_holds(storage::LocalStorage& storage, const std::filesystem::path& object_path,
                          std::uint64_t expected_size, const checksum::Multihash& expected_hash);

// Hashes the reader's bytes like `expected_hash` and counts them; the same mismatch error as
// store_checked_object when they differ from the expected ones. Writes nothing.
Result<void> check_content(checksum::Reader& source, std::uint64_t expected_size,
                           const checksum::Multihash& expected_hash, ErrorKind mismatch_kind, std::string_view what);

}  // namespace zelto::flow
