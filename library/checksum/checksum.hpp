#pragma once
// Content hashes of package files: plain SHA-256 and sha2-256-chunked, and the part size that
// chunked hashing and multipart uploads share.
#include <cstdint>
#include <filesystem>

#include "checksum/content_hash.hpp"
#include "checksum/multihash.hpp"
#include "checksum/reader.hpp"
#include "checksum/sha256.hpp"
#include "core/result.hpp"
#include "core/work_pool.hpp"

namespace zelto::checksum {

inline constexpr std::uint64_t kMinPartSize = 8ull * 1024 * 1024;  // 8 MiB
inline constexpr std::uint64_t kMaxPartCount = 10'000;
// Bytes asked of the reader at once: large enough that hashing, not reading, sets the pace.
inline constexpr std::size_t kReadBlockSize = 1 << 20;

struct PartSize {
  std::uint64_t size;   // bytes in every part but possibly the last
  std::uint64_t count;  // number of parts
  bool operator==(const PartSize&) const = default;
};

// 8 MiB doubled until at most 10,000 parts cover the length; length 0 gives (8 MiB, 0).
PartSize chunked_part_size(std::uint64_t length);

// SHA-256 of every byte the reader yields until its end, under code 0x16.
// A read failure ends it with that failure (Io for the OS's errors); no partial hash.
Result<Multihash> hash_sha256(Reader& reader);

// sha2-256-chunked under code 0xb510: SHA-256 over the SHA-256 digests of the parts that
// chunked_part_size(length) gives. The stream is consumed in order; `length` decides only the
// part size and count: each part reads up to its limit or the end of the stream, so missing
// bytes leave empty parts and surplus bytes count up to part count x part size.
// Equals S3's composite SHA-256 checksum of a multipart upload with the same parts.
Result<Multihash> hash_sha256_chunked(Reader& reader, std::uint64_t length);

// The same over a file read through the storage, whose current length is the chunked hash's
// length. Opening and read failures arrive unchanged (Io with the operating system's error).
// The chunked hash reads each part once at its own offset and hashes the parts on the pool
// (every part of a large file at once); the result is the one the stream gives.
Result<Multihash> hash_file_sha256(storage::LocalStorage& storage, const std::filesystem::path& path);
Result<Multihash> hash_file_sha256_chunked(storage::LocalStorage& storage, const std::filesystem::path& path,
                                           WorkPool& pool = WorkPool::shared());

// sha2-256-chunked of an open file whose parts are those of `length`, as hash_sha256_chunked
// reads the file from its start: part i is read at offset i x part size, up to its limit or the
// end of the file. The parts are hashed on the pool, each read once into a buffer its thread
// keeps; the first part to fail, in file order, gives the error. With `plain`, every byte is
// also fed into it in order, so the parts are then read one after the other on this thread.
Result<Multihash> hash_open_file_sha256_chunked(storage::ReadableFile& file, std::uint64_t length, WorkPool& pool,
                                                Sha256* plain = nullptr);

}  // namespace zelto::checksum
