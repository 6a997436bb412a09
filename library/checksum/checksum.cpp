#include "checksum/checksum.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "checksum/sha256.hpp"

namespace zelto::checksum {
namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Feeds at most `limit` bytes of the reader into `sha`, stopping early at the end of the stream.
Result<void> feed(Reader& reader, Sha256& sha, std::span<std::uint8_t> buffer, std::uint64_t limit) {
  while (limit > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit));
    std::size_t got = ZELTO_TRY(reader.read(buffer.first(want)));
    if (got == 0) return {};
    ZELTO_TRY_VOID(sha.update(buffer.first(got)));
    limit -= got;
  }
  return {};
}

std::vector<std::uint8_t> read_buffer() { return std::vector<std::uint8_t>(kReadBlockSize); }

// What a thread keeps between the parts it hashes: the read buffer and a SHA-256 state, made
// once, since small files would otherwise spend more on making them than on hashing.
struct PartScratch {
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlockSize);
  std::optional<Sha256> sha;
};

Result<PartScratch*> part_scratch() {
  thread_local PartScratch scratch;
  if (!scratch.sha) scratch.sha = ZELTO_TRY(Sha256::create());
  return &scratch;
}

// Feeds the part of at most `limit` bytes at `offset`, read with read_at, into `sha` (and `plain`).
Result<void> feed_part(storage::ReadableFile& file, std::uint64_t offset, std::uint64_t limit,
                       std::span<std::uint8_t> buffer, Sha256& sha, Sha256* plain) {
  while (limit > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit));
    const std::size_t got = ZELTO_TRY(file.read_at(offset, buffer.first(want)));
    if (got == 0) return {};
    ZELTO_TRY_VOID(sha.update(buffer.first(got)));
    if (plain != nullptr) ZELTO_TRY_VOID(plain->update(buffer.first(got)));
    offset += got;
    limit -= got;
  }
  return {};
}

// The digest of one part, hashed with the thread's scratch.
Result<Sha256Digest> hash_part(storage::ReadableFile& file, std::uint64_t offset, std::uint64_t limit, Sha256* plain) {
  PartScratch* scratch = ZELTO_TRY(part_scratch());
  Sha256& sha = *scratch->sha;
  auto fed = feed_part(file, offset, limit, std::span(scratch->buffer.get(), kReadBlockSize), sha, plain);
  auto digest = sha.finish();  // also after a failure: the thread's next part starts from empty
  if (!fed) return fail(std::move(fed).error());
  return digest;
}

}  // namespace

PartSize chunked_part_size(std::uint64_t length) {
  std::uint64_t size = kMinPartSize;
  std::uint64_t count = ceil_div(length, size);
  while (count > kMaxPartCount) {
    size *= 2;
    count = ceil_div(length, size);
  }
  return {size, count};
}

Result<Multihash> hash_sha256(Reader& reader) {
  auto buffer = read_buffer();
  auto sha = ZELTO_TRY(Sha256::create());
  ZELTO_TRY_VOID(feed(reader, sha, buffer, UINT64_MAX));
  auto digest = ZELTO_TRY(sha.finish());
  return *Multihash::wrap(kSha256Code, digest);
}

Result<Multihash> hash_sha256_chunked(Reader& reader, std::uint64_t length) {
  const PartSize parts = chunked_part_size(length);
  auto buffer = read_buffer();
  auto outer = ZELTO_TRY(Sha256::create());
  auto part = ZELTO_TRY(Sha256::create());
  for (std::uint64_t i = 0; i < parts.count; ++i) {
    // Every part asks the stream again, even after it ended once: the stream alone says
    // where its end is.
    ZELTO_TRY_VOID(feed(reader, part, buffer, parts.size));
    auto part_digest = ZELTO_TRY(part.finish());
    ZELTO_TRY_VOID(outer.update(part_digest));
  }
  auto digest = ZELTO_TRY(outer.finish());
  return *Multihash::wrap(kSha256ChunkedCode, digest);
}

Result<Multihash> hash_file_sha256(storage::LocalStorage& storage, const std::filesystem::path& path) {
  auto file = ZELTO_TRY(storage.open_file(path));
  FileReader reader(*file);
  return hash_sha256(reader);
}

Result<Multihash> hash_file_sha256_chunked(storage::LocalStorage& storage, const std::filesystem::path& path,
                                           WorkPool& pool) {
  auto file = ZELTO_TRY(storage.open_file(path));
  const std::uint64_t length = ZELTO_TRY(file->size());
  return hash_open_file_sha256_chunked(*file, length, pool);
}

Result<Multihash> hash_open_file_sha256_chunked(storage::ReadableFile& file, std::uint64_t length, WorkPool& pool,
                                                Sha256* plain) {
  const PartSize parts = chunked_part_size(length);
  const auto count = static_cast<std::size_t>(parts.count);
  std::vector<Result<Sha256Digest>> digests(count, Sha256Digest{});
  if (plain != nullptr || count < 2) {
    for (std::size_t i = 0; i < count; ++i) {
      digests[i] = hash_part(file, i * parts.size, parts.size, plain);
      if (!digests[i]) return fail(std::move(digests[i]).error());
    }
  } else {
    // Only the first failure in file order is reported.
    pool.for_each_until_failure(count, [&](std::size_t i) {
      digests[i] = hash_part(file, i * parts.size, parts.size, nullptr);
      return digests[i].has_value();
    });
  }
  auto outer = ZELTO_TRY(Sha256::create());
  for (auto& digest : digests) {
    if (!digest) return fail(std::move(digest).error());
    ZELTO_TRY_VOID(outer.update(*digest));
  }
  auto digest = ZELTO_TRY(outer.finish());
  return *Multihash::wrap(kSha256ChunkedCode, digest);
}

}  // namespace zelto::checksum
