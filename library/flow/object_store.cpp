/*
 * Hashes and counts bytes on their way out of a reader. It either only checks them, or tees them
 * into a pending file that is committed, or handed back, only when size and hash match. TeeReader
 * and CountingReader wrap the source so that hash_like, which picks the hash by the expected
 * hash's code, sees exactly the bytes that are written or counted. drain then reads whatever the
 * hash left, so the count covers the whole source and trailing bytes show up as a size mismatch.
 * measure serves the read-only checks; the two writing functions repeat its steps around a
 * PendingFile.
 */
#include "flow/object_store.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "checksum/checksum.hpp"

namespace zelto::flow {
namespace {

// Passes every byte read from the source on into the temporary file, counting them.
class TeeReader final : public checksum::Reader {
 public:
  TeeReader(checksum::Reader& source, storage::PendingFile& sink) : source_(source), sink_(sink) {}

  // Bytes are written before they are counted, so count() covers only what the sink accepted. A
  // failed write returns its error, and the hash sees nothing more.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t got = ZELTO_TRY(source_.read(buffer));
    // A zero-length read marks the end of input, so nothing is written for it.
    if (got > 0) ZELTO_TRY_VOID(sink_.write_all(buffer.first(got)));
    count_ += got;
    return got;
  }
  std::uint64_t count() const { return count_; }

 private:
  checksum::Reader& source_;
  storage::PendingFile& sink_;
  std::uint64_t count_ = 0;
};

// Counts the bytes read through it.
class CountingReader final : public checksum::Reader {
 public:
  explicit CountingReader(checksum::Reader& source) : source_(source) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t got = ZELTO_TRY(source_.read(buffer));
    count_ += got;
    return got;
  }
  std::uint64_t count() const { return count_; }

 private:
  checksum::Reader& source_;
  std::uint64_t count_ = 0;
};

// Both sizes and both digests go into one message, so a size-only or hash-only difference reads
// the same way.
Error mismatch(ErrorKind kind, std::string_view what, std::uint64_t expected_size,
               const checksum::Multihash& expected_hash, std::uint64_t size, const checksum::Multihash& hash) {
  return Error::text(kind, fmt::format("{}: expected {} bytes with hash {}, got {} bytes with hash {}", what,
                                       expected_size, expected_hash.digest_hex(), size, hash.digest_hex()));
}

// Reads what the hash left unread (the chunked hash stops where its parts end).
Result<void> drain(checksum::Reader& reader) {
  // One buffer of the hash's block size is reused. The loop stops at the first zero-length read,
  // or with the error of a failed read.
  std::vector<std::uint8_t> rest(checksum::kReadBlockSize);
  while (ZELTO_TRY(reader.read(rest)) > 0) {
  }
  return {};
}

// The size and the hash (of the kind `like` has) of everything the reader yields.
Result<std::pair<std::uint64_t, checksum::Multihash>> measure(checksum::Reader& source, const checksum::Multihash& like,
                                                              std::uint64_t length) {
  CountingReader counting(source);
  // `length` is the expected size, which the chunked hash needs to lay out its parts. The real
  // count may differ, which is why it is taken separately.
  auto hash = ZELTO_TRY(hash_like(like, counting, length));
  ZELTO_TRY_VOID(drain(counting));
  return std::pair<std::uint64_t, checksum::Multihash>(counting.count(), std::move(hash));
}

}  // namespace

Result<void> check_content(checksum::Reader& source, std::uint64_t expected_size,
                           const checksum::Multihash& expected_hash, ErrorKind mismatch_kind, std::string_view what) {
  // A size or hash that differs fails on its own; each is checked.
  const auto [size, hash] = ZELTO_TRY(measure(source, expected_hash, expected_size));
  if (size != expected_size || hash != expected_hash) {
    return fail(mismatch(mismatch_kind, what, expected_size, expected_hash, size, hash));
  }
  return {};
}

Result<bool> object_holds(storage::LocalStorage& storage, const std::filesystem::path& object_path,
                          std::uint64_t expected_size, const checksum::Multihash& expected_hash) {
  // An object that cannot be opened comes back as that error, not as false.
  auto object = ZELTO_TRY(storage.open_file(object_path));
  checksum::FileReader reader(*object);
  const auto [size, hash] = ZELTO_TRY(measure(reader, expected_hash, expected_size));
  return size == expected_size && hash == expected_hash;
}

Result<std::optional<storage::PendingFile>> checked_copy_of_object(storage::LocalStorage& storage,
                                                                   const std::filesystem::path& object_path,
                                                                   const std::filesystem::path& destination,
                                                                   const std::filesystem::path& temporary,
                                                                   std::uint64_t expected_size,
                                                                   const checksum::Multihash& expected_hash) {
  auto object = ZELTO_TRY(storage.open_file(object_path));
  checksum::FileReader reader(*object);
  // The pending file exists before any byte is read. On any later failure it is dropped
  // uncommitted and nothing appears at `destination`.
  auto pending = ZELTO_TRY(storage.create_pending_as(destination, temporary));
  TeeReader tee(reader, pending);
  auto hash = ZELTO_TRY(hash_like(expected_hash, tee, expected_size));
  ZELTO_TRY_VOID(drain(tee));
  // A mismatch is not an error here: it gives an empty optional, and the dropped pending file
  // leaves nothing in place.
  if (tee.count() != expected_size || hash != expected_hash) return std::optional<storage::PendingFile>();
  return std::optional<storage::PendingFile>(std::move(pending));
}

Result<checksum::Multihash> hash_like(const checksum::Multihash& like, checksum::Reader& reader, std::uint64_t length) {
  // Only the two SHA-256 kinds can be computed; the chunked one also needs the length.
  switch (like.code()) {
    case checksum::kSha256Code:
      return checksum::hash_sha256(reader);
    case checksum::kSha256ChunkedCode:
      return checksum::hash_sha256_chunked(reader, length);
    default:
      // The code is shown as four hex digits, so a code of 0x1 prints as 0x0001.
      return fail(Error::text(ErrorKind::Checksum,
                              fmt::format("cannot compute a content hash with code 0x{:04x}", like.code())));
  }
}

Result<void> store_checked_object(storage::LocalStorage& storage, const std::filesystem::path& object_path,
                                  checksum::Reader& source, std::uint64_t expected_size,
                                  const checksum::Multihash& expected_hash, ErrorKind mismatch_kind,
                                  std::string_view what, storage::FolderSyncs* syncs) {
  // The temporary file sits beside the object, so the commit's rename stays within the objects
  // folder.
  auto pending = ZELTO_TRY(storage.create_pending(object_path));
  TeeReader tee(source, pending);
  auto hash = ZELTO_TRY(hash_like(expected_hash, tee, expected_size));
  ZELTO_TRY_VOID(drain(tee));
  if (tee.count() != expected_size || hash != expected_hash) {
    return fail(mismatch(mismatch_kind, what, expected_size, expected_hash, tee.count(), hash));
  }
  // With `syncs`, the folder flush is left to that collector instead of being done for this one
  // object.
  return syncs ? pending.commit(*syncs) : pending.commit();
}

}  // namespace zelto::flow
